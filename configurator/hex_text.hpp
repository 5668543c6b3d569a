#pragma once
// Bytes as hexadecimal text, the way the configurator's documents record registry values and
// whole files: two digits per byte, high digit first, written in lower case, read in either case.
//
// Threads: pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::windows {

std::string hexText(const std::vector<std::uint8_t>& bytes);
std::string hexText(std::string_view bytes);
// Nothing for an odd length or a character that is no hexadecimal digit.
std::optional<std::vector<std::uint8_t>> parseHexText(std::string_view text);

}  // namespace tallomir::windows
