#include "platform/local_time.hpp"

namespace platform {

bool toLocalCalendar(std::time_t seconds, std::tm& out) { return ::localtime_r(&seconds, &out) != nullptr; }

}  // namespace platform
