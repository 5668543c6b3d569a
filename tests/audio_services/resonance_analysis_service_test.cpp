/*
 * Tests the resonance service against a fake capture tap, covering clamped settings, refusals,
 * published results, endpoint changes and clearing. FakeTap hands out a synthetic response and
 * moves its position on after a granted read, which is what makes the next capture count as new.
 * Wakes receives the service's callback, so a test can sleep until enough results are published.
 * Both helpers are shared between the test thread and the service's reader, so their state is
 * guarded by a mutex, and Wakes must outlive the service that calls it.
 */
#include "audio_services/resonance_analysis_service.hpp"
#include "resonance_signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

namespace zemb::app {
namespace {

using namespace std::chrono_literals;

// A backend whose capture tap holds a measured response with planted peaks; it records every
// switch and lets a test wait for reads and wakes.
class FakeTap final : public CaptureTapSource {
public:
    explicit FakeTap(std::vector<std::string> granted) : granted_(std::move(granted)) {}

    // Refused requests are recorded too, so the log shows what the service asked for and not what
    // it was given.
    bool setCaptureTapEnabled(const std::string& endpointId, bool enabled) override {
        std::lock_guard lock(mutex_);
        switches_.push_back(endpointId + (enabled ? " on" : " off"));
        return std::find(granted_.begin(), granted_.end(), endpointId) != granted_.end();
    }
    CaptureTapRead readCaptureTap(const std::string& endpointId, float* destination, std::size_t count) override {
        std::lock_guard lock(mutex_);
        ++reads_;
        // The notification comes before the capture is built, but a waiter needs the mutex and so
        // continues only after this read has returned.
        changed_.notify_all();
        CaptureTapRead read;
        // An endpoint that was not granted gets the default result, and the destination stays
        // unwritten.
        if (std::find(granted_.begin(), granted_.end(), endpointId) == granted_.end()) return read;
        read.available = true;
        const auto capture = test::measuredResponse(peaks_, static_cast<std::uint32_t>(position_), count, count * 3 / 4);
        std::memcpy(destination, capture.data(), count * sizeof(float));
        read.complete = true;
        read.sampleRate = 48000;
        read.endPosition = position_;
        // Successive reads end at 7200, 14400, 21600 and so on. With advancing off, the position
        // stays at the value the last step reached, which no read has reported yet.
        if (advancing_) position_ += 7200;
        return read;
    }

    std::vector<std::string> switches() {
        std::lock_guard lock(mutex_);
        return switches_;
    }
    void setAdvancing(bool advancing) {
        std::lock_guard lock(mutex_);
        advancing_ = advancing;
    }
    void waitForReads(std::uint64_t more) {
        std::unique_lock lock(mutex_);
        // The target counts from the moment of the call, so reads made earlier do not satisfy it.
        const std::uint64_t target = reads_ + more;
        // A fatal assertion returns only from this helper; the calling test goes on after a
        // timeout.
        ASSERT_TRUE(changed_.wait_for(lock, 30s, [&] { return reads_ >= target; }));
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> granted_;
    std::vector<std::string> switches_;
    std::vector<test::PlantedPeak> peaks_{{6000.0, 16.0, 14.0}};
    std::uint64_t position_ = 7200;
    std::uint64_t reads_ = 0;
    bool advancing_ = true;
};

// The service's wakes, waited for.
struct Wakes {
    std::mutex mutex;
    std::condition_variable woke;
    std::uint64_t count = 0;
    std::function<void()> callback() {
        // The callback captures this, so the Wakes object must stay in place for as long as the
        // service may call it.
        return [this] {
            std::lock_guard lock(mutex);
            ++count;
            woke.notify_all();
        };
    }
    // The predicates call into the service while this mutex is held. The service must therefore
    // not hold a lock that resultsGeneration() needs while it runs the callback, or the two
    // threads would deadlock.
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return woke.wait_for(lock, 30s, done);
    }
};

ResonanceAnalysisSettings fastSettings() {
    ResonanceAnalysisSettings settings;
    // This is the shortest interval the service stores, as the clamping test shows, so the waits
    // stay brief.
    settings.intervalSeconds = 0.02;
    settings.captureSamples = 16384;
    return settings;
}

TEST(ResonanceAnalysisService, SettingsAreClampedWhenStored) {
    struct Case { std::uint64_t samples; double interval; std::uint64_t storedSamples; double storedInterval; };
    // The first case goes below the sample minimum and above the interval maximum, the second does
    // the reverse, and the third lies inside both ranges and must come back unchanged.
    for (const Case& c : {Case{100, 5.0, 1024, 2.0}, Case{100000, 0.001, 65536, 0.02}, Case{4096, 0.5, 4096, 0.5}}) {
        ResonanceAnalysisService service;
        ResonanceAnalysisSettings settings;
        settings.captureSamples = c.samples;
        settings.intervalSeconds = c.interval;
        service.setSettings(settings);
        EXPECT_EQ(service.settings().captureSamples, c.storedSamples);
        EXPECT_EQ(service.settings().intervalSeconds, c.storedInterval);
    }
}

TEST(ResonanceAnalysisService, NeedsABackendAnEndpointAndAGrantedTap) {
    ResonanceAnalysisService service;
    EXPECT_FALSE(service.setEnabled(true));
    EXPECT_FALSE(service.enabled());
    auto tap = std::make_shared<FakeTap>(std::vector<std::string>{"granted"});
    service.setEndpoint(tap, "");
    EXPECT_FALSE(service.setEnabled(true));
    service.setEndpoint(tap, "refusing");
    EXPECT_FALSE(service.setEnabled(true));
    EXPECT_FALSE(service.enabled());
    // The return value tells whether the request was met, not whether analysis is on, so switching
    // off an idle service succeeds.
    EXPECT_TRUE(service.setEnabled(false));
}

TEST(ResonanceAnalysisService, PublishesRankedResonancesAndWakesTheUi) {
    Wakes wakes;
    auto tap = std::make_shared<FakeTap>(std::vector<std::string>{"speakers"});
    {
        ResonanceAnalysisService service(wakes.callback());
        service.setSettings(fastSettings());
        service.setEndpoint(tap, "speakers");
        ASSERT_TRUE(service.setEnabled(true));
        EXPECT_TRUE(service.enabled());
        // Waiting for the fourth generation lets several captures pass through before the ranking
        // is judged.
        ASSERT_TRUE(wakes.waitFor([&] { return service.resultsGeneration() >= 4; }));
        const auto results = service.results();
        ASSERT_FALSE(results.empty());
        // The tap's only planted peak is at 6000 Hz; the tolerance of 120 Hz is 2 percent of it.
        EXPECT_NEAR(results[0].frequencyHz, 6000.0f, 120.0f);

        // Switched off, the last list stays readable.
        ASSERT_TRUE(service.setEnabled(false));
        EXPECT_FALSE(service.enabled());
        EXPECT_FALSE(service.results().empty());
    }
    // Read after the service is gone, so a tap switch made by its destructor would be in the list
    // as well.
    const auto switches = tap->switches();
    ASSERT_GE(switches.size(), 2u);
    EXPECT_EQ(switches.front(), "speakers on");
    EXPECT_EQ(switches.back(), "speakers off");
}

TEST(ResonanceAnalysisService, EndpointChangesMoveTheTap) {
    auto tap = std::make_shared<FakeTap>(std::vector<std::string>{"a", "b"});
    ResonanceAnalysisService service;
    service.setSettings(fastSettings());
    service.setEndpoint(tap, "a");
    ASSERT_TRUE(service.setEnabled(true));
    service.setEndpoint(tap, "a");  // the same backend and endpoint: nothing happens
    // Compared without waiting: the switches must have been made by the time setEnabled() and
    // setEndpoint() return.
    EXPECT_EQ(tap->switches(), (std::vector<std::string>{"a on"}));
    service.setEndpoint(tap, "b");
    EXPECT_EQ(tap->switches(), (std::vector<std::string>{"a on", "a off", "b on"}));
    EXPECT_TRUE(service.enabled());
    service.setEndpoint(tap, "c");  // refuses the tap
    EXPECT_FALSE(service.enabled());
    // The refused request is the last entry, so no matching "off" may follow it.
    EXPECT_EQ(tap->switches().back(), "c on");
}

TEST(ResonanceAnalysisService, ClearingAndAStillTap) {
    Wakes wakes;
    auto tap = std::make_shared<FakeTap>(std::vector<std::string>{"speakers"});
    ResonanceAnalysisService service(wakes.callback());
    service.setSettings(fastSettings());
    service.setEndpoint(tap, "speakers");
    ASSERT_TRUE(service.setEnabled(true));
    ASSERT_TRUE(wakes.waitFor([&] { return service.resultsGeneration() >= 3; }));

    // A tap that does not advance is not analysed again.
    tap->setAdvancing(false);
    // The first read after the halt can still bring one unseen position and raise the generation.
    // The second read starts once that capture has been dealt with, so the count taken next is
    // settled.
    tap->waitForReads(2);
    const std::uint64_t still = service.resultsGeneration();
    tap->waitForReads(3);
    EXPECT_EQ(service.resultsGeneration(), still);

    // Clearing forgets the memory and the last position: the count restarts, and the still
    // capture is analysed once more as a first frame.
    ASSERT_GE(still, 3u);
    service.clearResults();
    // Three reads leave time for the one fresh analysis and for repeats of the same position,
    // which must not add to the count.
    tap->waitForReads(3);
    EXPECT_EQ(service.resultsGeneration(), 1u);

    // A second switch-on keeps one worker and clears the list again.
    ASSERT_TRUE(service.setEnabled(true));
    EXPECT_EQ(service.resultsGeneration(), 0u);
}

}  // namespace
}  // namespace zemb::app
