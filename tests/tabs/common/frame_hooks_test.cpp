// The frame hooks every tab holds: what a missing hook does, and what a given one is told.
#include <gtest/gtest.h>

#include <vector>

#include "tabs/common/frame_hooks.hpp"

namespace zemb {
namespace {

TEST(TabFrameHooks, WithoutHooksTheSteadyClockRunsAndRequestsDoNothing) {
    const TabFrameHooks hooks({}, {}, {});
    const double first = hooks.now();
    hooks.requestFrameAfter(0.5);
    hooks.wake();
    EXPECT_GE(first, 0.0);
    EXPECT_GE(hooks.now(), first);
    EXPECT_TRUE(static_cast<bool>(hooks.clock()));  // a part given the clock can always read it
    EXPECT_FALSE(static_cast<bool>(hooks.waker()));
}

TEST(TabFrameHooks, GivenHooksAreToldEveryRequestAndAnOverdueOneAsAtOnce) {
    std::vector<double> requests;
    int wakes = 0;
    TabFrameHooks hooks([] { return 42.0; }, [&](double seconds) { requests.push_back(seconds); }, [&] { ++wakes; });
    hooks.requestFrameAfter(0.25);
    hooks.requestFrameAfter(0.0);
    hooks.requestFrameAfter(-3.0);
    hooks.wake();
    hooks.waker()();
    EXPECT_EQ(hooks.now(), 42.0);
    EXPECT_EQ(requests, (std::vector<double>{0.25, 0.0, 0.0}));
    EXPECT_EQ(wakes, 2);

    int laterWakes = 0;
    hooks.setWake([&] { ++laterWakes; });
    hooks.wake();
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(laterWakes, 1);
}

}  // namespace
}  // namespace zemb
