/*
 * Writes a row index behind its list's prefix and reads it back strictly, so that a file path or
 * damaged text is not taken for a row.
 */
#include "tabs/equalizer/drag/row_drag_text.hpp"

#include <charconv>
#include <limits>

namespace zemb::equalizer {

std::string measurementDragText(std::int32_t row) { return std::string(kMeasurementDragPrefix) + std::to_string(row); }
std::string targetDragText(std::int32_t row) { return std::string(kTargetDragPrefix) + std::to_string(row); }

std::optional<std::int32_t> parseRowDragText(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return std::nullopt;
    const std::string_view number = text.substr(prefix.size());
    // from_chars accepts a leading minus, so the first character is tested here; the parsed value
    // then cannot be negative.
    if (number.empty() || number.front() < '0' || number.front() > '9') return std::nullopt;
    std::int64_t parsed = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), parsed);
    // 2147483648 fits the 64-bit value and fails the range test; a number too long for 64 bits
    // already fails in from_chars.
    if (ec != std::errc() || end != number.data() + number.size() || parsed > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(parsed);
}

std::optional<std::int32_t> parseAnyRowDragText(std::string_view text) {
    if (auto row = parseRowDragText(text, kMeasurementDragPrefix)) return row;
    return parseRowDragText(text, kTargetDragPrefix);
}

}  // namespace zemb::equalizer
