// The repeat filter of the engine's log: a line is written a few times per window and then
// counted; the count comes out when its window has ended, or at a flush.
#include "platform/log_repeats.hpp"

#include <gtest/gtest.h>

namespace log_repeats_cases {

using platform::LogRepeats;
using namespace std::chrono_literals;

TEST(LogRepeats, ALineIsWrittenAFewTimesPerWindowAndThenCounted) {
    LogRepeats repeats(3, 60s);
    const LogRepeats::Clock::time_point start{};
    std::vector<LogRepeats::Untold> untold;
    int written = 0;
    for (int i = 0; i < 10; ++i) written += repeats.admit("refused", start + std::chrono::seconds(i), untold);
    // Another line has a window of its own.
    EXPECT_TRUE(repeats.admit("opened", start + 10s, untold));
    EXPECT_EQ(written, 3);
    EXPECT_TRUE(untold.empty());

    // The next line after the window ends brings the count, and the line is written again.
    EXPECT_TRUE(repeats.admit("refused", start + 61s, untold));
    ASSERT_EQ(untold.size(), 1u);
    EXPECT_EQ(untold[0].line, "refused");
    EXPECT_EQ(untold[0].times, 7u);

    // A flush gives what is still counted and forgets every window.
    for (int i = 0; i < 5; ++i) repeats.admit("refused", start + 62s, untold);
    const auto flushed = repeats.flush();
    ASSERT_EQ(flushed.size(), 1u);
    EXPECT_EQ(flushed[0].times, 3u);
    EXPECT_TRUE(repeats.flush().empty());
    EXPECT_TRUE(repeats.admit("refused", start + 63s, untold));
}

}  // namespace log_repeats_cases
