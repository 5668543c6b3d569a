#pragma once
// Identity of the calling thread and local calendar time, as the log lines print them.
#include <cstdint>
#include <ctime>

namespace platform {

// The operating system's id of the calling thread (the kernel thread id here).
std::uint32_t currentThreadId();

// Converts seconds since 1970 to local calendar fields; false when the time cannot be converted.
bool toLocalCalendar(std::time_t seconds, std::tm& out);

} // namespace platform
