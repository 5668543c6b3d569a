// The feed writer runs inside the player's mixing loop: writing frames into the shared ring takes
// no lock, allocates nothing and makes no system call (run under strict seccomp, counted).
#include "soundboard/feed_transport.hpp"
#include "strict_seccomp_runner.hpp"
#include "temporary_folder.hpp"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SoundboardFeedWriterRealtime, WritingFramesIsLockAllocationAndCallFree) {
    zemb::test::TemporaryFolder folder("soundboard");
    ::setenv("ZEMB_PLATFORM_ROOT", (folder.path() / "machine").c_str(), 1);
    auto transport = system_audio::SoundboardFileTransport::open(folder.path() / "mic.soundboard-v1.bin", 48000);
    ASSERT_NE(transport, nullptr);
    const std::uint32_t rates[3] = {48000, 44100, 0};
    transport->start(1, 10'000'000, rates);
    std::vector<float> frames(2 * 480, 0.25f);
    const auto counts = zemb::realtime_counters::runUnderStrictSeccomp([&] {
        for (int period = 0; period < 1000; ++period) {
            transport->writeFrames(0, frames.data(), 480);
            transport->writeFrames(1, frames.data(), 441);
        }
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
}

}  // namespace
