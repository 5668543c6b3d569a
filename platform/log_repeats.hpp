#pragma once
// Keeps a log readable when one line comes again and again (a client sending the same bad
// message in a loop, a stream opened and closed many times a second): the first few of a line in
// a window are written, the rest only counted, and the count is written as one line once the
// window has ended (at the next line of that log, or at a flush).
//
// Threads: one object serves one log and is used under its owner's lock.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

class LogRepeats {
public:
    using Clock = std::chrono::steady_clock;

    LogRepeats(std::uint32_t burst, Clock::duration window) : burst_(burst), window_(window) {}

    // A line left out of a window: its text and how many times it came beyond the burst.
    struct Untold {
        std::string line;
        std::uint64_t times = 0;
    };

    // Whether `line` (without its time) is written now. Windows that have ended by `now` are
    // forgotten and their left-out counts added to `untold`.
    bool admit(const std::string& line, Clock::time_point now, std::vector<Untold>& untold);
    // Every left-out count so far, and all windows forgotten.
    std::vector<Untold> flush();

private:
    struct Window {
        Clock::time_point start;
        std::uint32_t written = 0;
        std::uint64_t leftOut = 0;
    };
    std::uint32_t burst_;
    Clock::duration window_;
    std::map<std::string, Window> windows_;
};

}  // namespace platform
