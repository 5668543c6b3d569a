#include "platform/log_repeats.hpp"

namespace platform {

bool LogRepeats::admit(const std::string& line, Clock::time_point now, std::vector<Untold>& untold) {
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (now - it->second.start < window_) {
            ++it;
            continue;
        }
        if (it->second.leftOut > 0) untold.push_back({it->first, it->second.leftOut});
        it = windows_.erase(it);
    }
    auto [window, added] = windows_.try_emplace(line, Window{now, 0, 0});
    if (window->second.written < burst_) {
        ++window->second.written;
        return true;
    }
    ++window->second.leftOut;
    return false;
}

std::vector<LogRepeats::Untold> LogRepeats::flush() {
    std::vector<Untold> untold;
    for (const auto& [line, window] : windows_)
        if (window.leftOut > 0) untold.push_back({line, window.leftOut});
    windows_.clear();
    return untold;
}

}  // namespace platform
