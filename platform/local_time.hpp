#pragma once
// Local calendar time, as log lines and file names print it.
#include <ctime>

namespace platform {

// Converts seconds since 1970 to local calendar fields; false when the time cannot be converted.
bool toLocalCalendar(std::time_t seconds, std::tm& out);

}  // namespace platform
