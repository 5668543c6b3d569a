#pragma once
// Colour texts of the colour editor: a packed colour (red in bits 0-7, green 8-15, blue 16-23,
// alpha 24-31, as the immediate-mode UI packs it) written as hexadecimal or decimal text, and
// read back from whatever a user types or pastes (#RGB, 0xRRGGBBAA, rgb()/rgba(), lists).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemb {

// "#RRGGBB", or "#RRGGBBAA" when alpha is edited and not opaque.
std::string formatColorHex(std::uint32_t colour, bool withAlpha);
// "r, g, b" or "r, g, b, a".
std::string formatColorDecimal(std::uint32_t colour, bool withAlpha);
// The colour a text names (alpha 255 unless given), or nothing.
std::optional<std::uint32_t> parseColorText(std::string_view text);

}  // namespace zemb
