#pragma once
// Time-stamped identities for new presets, profiles, targets and temporary files.
#include <string>
#include <string_view>

namespace zemb {

// The prefix, "_", and the current time as whole microseconds since 1970-01-01 UTC in decimal
// (for example "preset_1765541234567890"). Never returns the same id twice within one process:
// a call within the same microsecond as an earlier one takes the next free microsecond.
std::string makeTimestampedId(std::string_view prefix);

}  // namespace zemb
