#pragma once
// The text forms of a packed colour (0xAABBGGRR) that the colour editor shows, and the parser of
// what a user types or pastes: hexadecimal with "#" or "0x", bare hexadecimal, rgb()/rgba(), and
// lists of three or four numbers or percentages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemb {

// "#RRGGBBAA" when `withAlpha` and the colour is translucent, else "#RRGGBB"; upper case.
std::string formatColorHex(std::uint32_t color, bool withAlpha);
// "r, g, b, a" with `withAlpha`, else "r, g, b".
std::string formatColorDecimal(std::uint32_t color, bool withAlpha);
// The packed colour the text names (alpha 255 unless given); nothing for any other text.
std::optional<std::uint32_t> parseColorText(std::string_view text);

} // namespace zemb
