#pragma once
// Reading the Equalizer state document leniently: a value of the wrong kind keeps its default
// and is logged once per key, so one damaged entry never stops the rest from loading.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zemb::equalizer {

// The member as T, or `fallback` (logged when the member exists with another kind).
template <typename T>
T readMember(const nlohmann::json& object, std::string_view key, T fallback);

// A float member: a number outside float range or not finite reads as `fallback`.
float readFiniteFloat(const nlohmann::json& object, std::string_view key, float fallback);

// An array of numbers; `ok` is false (and the result empty) for anything else.
std::vector<float> readFloatArray(const nlohmann::json& object, std::string_view key, bool& ok);

// Text that is valid UTF-8 as is; invalid bytes become U+FFFD, so a save can always write it.
std::string validUtf8(std::string_view text);

void logUnreadable(std::string_view what);

}  // namespace zemb::equalizer
