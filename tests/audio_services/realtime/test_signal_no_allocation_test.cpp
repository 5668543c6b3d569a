// The test-signal player's pull function allocates nothing: every allocation of the thread that
// renders is counted (the global allocation functions are replaced; other threads of the player
// are not counted), while the settings change between pulls in every way the tab changes them.
#include "audio_services/test_signal_player.hpp"
#include "platform/folders.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {
thread_local bool countingThisThread = false;
thread_local long allocationsOfThisThread = 0;

void* counted(std::size_t size) {
    if (countingThisThread) ++allocationsOfThisThread;
    return std::malloc(size ? size : 1);
}
}  // namespace

// The replacements pair malloc with free on purpose; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace zemb {
namespace {

TEST(TestSignalPlayerRealtime, PullingAllocatesNothingWhateverTheSettings) {
    // A machine without endpoints: the control thread's open fails, nothing plays by itself.
    zemb::test::TemporaryFolder folder("audio_services");
    const auto saved = platform::environmentVariable("ZEMB_PLATFORM_ROOT");
    platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", (folder.path() / "root").string());
    {
        TestSignalPlayer player;
        std::vector<float> buffer(2 * 4800);
        auto pull = [&](int times) {
            countingThisThread = true;
            for (int i = 0; i < times; ++i) player.renderAudio(buffer.data(), i % 2 ? 4800 : 333);
            countingThisThread = false;
        };
        TestSignalSettings settings;
        settings.gain = 0.5f;
        settings.rangesEnabled = true;
        for (int i = 0; i < 20; ++i) settings.ranges.push_back({100.0f * (i + 1), 100.0f * (i + 1) + 50.0f});
        for (std::int32_t mode : {0, 1, 2, 3}) {
            for (int slope : {12, 96, 30}) {
                settings.mode = mode;
                settings.slopeDbPerOctave = slope;
                player.setBands(settings);
                pull(4);
                // The focus band glides while the pointer moves.
                settings.focusEnabled = true;
                for (float hz : {500.0f, 2000.0f, 8000.0f}) {
                    const auto band = testSignalFocusBand(hz, 1.0f / 3.0f, 20, 20000);
                    settings.focusHz = hz;
                    settings.focusLowHz = band.lowHz;
                    settings.focusHighHz = band.highHz;
                    player.setBands(settings);
                    pull(3);
                }
                settings.pulseOnMs = 50;
                settings.pulseOffMs = 30;
                settings.ranges.resize(3);
                player.setBands(settings);
                pull(3);
                player.stop();
                pull(3);
                settings.focusEnabled = false;
                settings.pulseOnMs = 0;
            }
        }
        EXPECT_EQ(allocationsOfThisThread, 0);
        // The counter counts: a self-check.
        countingThisThread = true;
        auto* probe = new int(1);
        countingThisThread = false;
        asm volatile("" : : "r"(probe) : "memory");
        delete probe;
        EXPECT_EQ(allocationsOfThisThread, 1);
    }
    platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", saved);
}

}  // namespace
}  // namespace zemb
