#include "frame_timing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zemb {
namespace {

TEST(Deadline, AfterClampsNegativeDelaysAndRejectsNonFiniteTimes) {
    Deadline d;
    d.after(10.0, -3.0);
    ASSERT_TRUE(d.remainingCapped(10.0));
    EXPECT_DOUBLE_EQ(*d.remainingCapped(10.0), 0.0);
    d.after(std::numeric_limits<double>::infinity(), 1.0);
    EXPECT_FALSE(d.engaged());
}

TEST(Deadline, RemainingTimeIsCappedAtOneTenthAndClearsWhenReached) {
    Deadline d;
    d.after(0.0, 0.5);
    EXPECT_DOUBLE_EQ(*d.remainingCapped(0.0), 0.1);
    EXPECT_NEAR(*d.remainingCapped(0.45), 0.05, 1e-12);
    d.clearIfReached(0.49);
    EXPECT_TRUE(d.engaged());
    d.clearIfReached(0.5);
    EXPECT_FALSE(d.engaged());
    EXPECT_FALSE(d.remainingCapped(0.5));
}

TEST(FrameCap, DefersAFrameInsideThePeriodOnly) {
    FrameCap cap;
    EXPECT_FALSE(cap.timeUntilNextFrame(1.0, 1.0 / 30.0));  // no frame yet
    cap.markFrame(1.0);
    const auto wait = cap.timeUntilNextFrame(1.010, 1.0 / 30.0);
    ASSERT_TRUE(wait);
    EXPECT_NEAR(*wait, 1.0 / 30.0 - 0.010, 1e-9);  // about 23 ms
    EXPECT_FALSE(cap.timeUntilNextFrame(1.0 + 1.0 / 30.0, 1.0 / 30.0));
    EXPECT_FALSE(cap.timeUntilNextFrame(0.5, 1.0 / 30.0));  // clock went back: allow
    EXPECT_FALSE(cap.timeUntilNextFrame(1.01, 0.0));        // no cap
    cap.markFrame(std::nan(""));                            // ignored
    EXPECT_TRUE(cap.timeUntilNextFrame(1.01, 1.0 / 30.0));
}

}  // namespace
}  // namespace zemb
