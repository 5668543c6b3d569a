#pragma once
// The in-app drag texts of the Equalizer's rows: "eq-meas:" or "eq-target:" and the row index in
// decimal. The one parser every reader uses: digits only, the whole rest of the text, 0..2^31-1
// ("7x", "-1", "+1" and an empty number are refused).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemb::equalizer {

inline constexpr std::string_view kMeasurementDragPrefix = "eq-meas:";
inline constexpr std::string_view kTargetDragPrefix = "eq-target:";

std::string measurementDragText(std::int32_t row);
std::string targetDragText(std::int32_t row);

// The index after `prefix`, or nothing when the text has another prefix or a malformed number.
std::optional<std::int32_t> parseRowDragText(std::string_view text, std::string_view prefix);
// Either prefix.
std::optional<std::int32_t> parseAnyRowDragText(std::string_view text);

}  // namespace zemb::equalizer
