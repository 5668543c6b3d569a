#pragma once
// The processing object's own log, logs/apo.log under the machine data folder: silent unless
// debugging is switched on for the machine (the environment value TALLOMIR_APO_DEBUG, else a file
// or folder "apo-debug.flag" in the data folder), except for forced lines (refusals and failures
// people need to see). Lines start with the local time and "pid="; the file moves to apo.log.1 once
// it reaches 16 MiB.
//
// Threads: any non-real-time thread; no lock, each line is one append on its own handle.

#include <cstdint>
#include <string_view>

namespace tallomir::apo {

inline constexpr std::uint64_t kApoLogRotateBytes = 0x1000000;

void apoLog(std::string_view message, bool forced = false);

// Whether an unforced line would be written now.
bool apoDebugEnabled();

}  // namespace tallomir::apo
