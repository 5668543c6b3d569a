// The convolver's control-thread operations against a running real-time thread.
#include "dsp/partitioned_convolver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <xmmintrin.h>

namespace zemb {
namespace {

TEST(ConvolverConcurrency, GroupWeightsAreNeverDroppedWhileProcessing) {
    // One channel, a unit impulse: output A is the input delayed by B, times the group weight.
    ConvolverChannels channels(1);
    channels[0].push_back({0, {1.0f}, {1.0f}, 0});
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.configure(channels, 16));
    const std::vector<float> ones(16, 1.0f);
    std::atomic<long> blocks{0};
    std::atomic<float> lastA{0.0f};
    std::atomic<bool> stop{false};
    std::thread realtime([&] {
        std::vector<float> a(16), b(16);
        const float* inputs[] = {ones.data()};
        while (!stop.load()) {
            conv.process(inputs, 1, a.data(), b.data(), 16);
            lastA.store(a[15]);
            blocks.fetch_add(1);
        }
    });
    for (int i = 1; i <= 300; ++i) {
        const float weight = static_cast<float>(i) / 300.0f;
        ASSERT_TRUE(conv.setGroupWeights(0, weight, 1.0f));
        // Two full blocks after the call, the weight must be in effect, busy lock or not.
        const long seen = blocks.load();
        while (blocks.load() < seen + 3) std::this_thread::yield();
        ASSERT_FLOAT_EQ(weight, lastA.load()) << i;
    }
    stop = true;
    realtime.join();
}

TEST(ConvolverConcurrency, ProcessRestoresTheCallersFloatingPointMode) {
#if defined(__SSE__) || defined(__x86_64__)
    ConvolverChannels channels(1);
    channels[0].push_back({0, {0.5f}, {}, 0});
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.configure(channels, 8));
    const unsigned before = _mm_getcsr();
    std::vector<float> in(8, 1e-39f), a(8), b(8);
    const float* inputs[] = {in.data()};
    conv.process(inputs, 1, a.data(), b.data(), 8);
    EXPECT_EQ(before, _mm_getcsr());
#endif
}

}  // namespace
}  // namespace zemb

namespace zemb {
namespace {

TEST(ConvolverSources, ChainsOfSharedInputsResolveToTheirRoot) {
    // Channel 2 shares channel 1's input, which shares channel 0's; only channel 2 has taps.
    // Its spectrum must come from a channel transformed in this very block.
    ConvolverChannels channels(3);
    channels[2].push_back({0, {1.0f}, {}, 0});
    const std::uint32_t sources[] = {0, 0, 1};
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.configure(channels, 8, sources));
    std::vector<float> in(64);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 7) - 3.0f;
    const float* inputs[] = {in.data(), in.data(), in.data()};
    std::vector<float> a(64), b(64);
    conv.process(inputs, 3, a.data(), b.data(), 64);
    for (std::size_t i = 8; i < 64; ++i) ASSERT_NEAR(in[i - 8], a[i], 1e-5) << i;
}

}  // namespace
}  // namespace zemb

namespace zemb {
namespace {

TEST(ConvolverConcurrencyDeathTest, ReconfiguringWhileProcessingStopsInsteadOfFreeingLiveState) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the race is the point of this test; ThreadSanitizer reports it before the check";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ConvolverChannels channels(1);
            channels[0].push_back({0, std::vector<float>(4000, 0.01f), {}, 0});
            PartitionedConvolver conv;
            conv.configure(channels, 64);
            std::thread realtime([&] {
                std::vector<float> in(1 << 16, 0.5f), a(in.size()), b(in.size());
                const float* inputs[] = {in.data()};
                for (;;) conv.process(inputs, 1, a.data(), b.data(), static_cast<std::uint32_t>(in.size()));
            });
            for (;;) conv.configure(channels, 64);
        },
        "reconfigured while process");
}

}  // namespace
}  // namespace zemb
