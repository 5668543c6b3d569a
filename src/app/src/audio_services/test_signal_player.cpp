/*
 * Plays test signals with the work split over three threads. The caller publishes settings as
 * atomic words, raises a generation number and posts a request; the control thread opens, resumes,
 * pauses and closes the output, so callers do not wait for the device. The audio callback renders,
 * publishes the generation the renderer has acknowledged and copies the left channel to a ring,
 * from which readSpectrum computes the displayed curve. The acknowledgement lets the control
 * thread hold back a pause until the fade is over.
 */
#include "audio_services/test_signal_player.hpp"

#include "audio_services/frequency_analysis.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zemb {

namespace {

constexpr std::uint32_t kChunkFrames = 512;
constexpr float kDisplayFloorDb = -90.0f;
constexpr float kDisplayBottomDb = -36.0f;

}  // namespace

TestSignalPlayer::TestSignalPlayer() { control_ = std::thread([this] { controlLoop(); }); }

// The flag is set under the mutex so that the control thread cannot miss it between testing its
// condition and going to sleep. Joining comes before the members it uses are destroyed.
TestSignalPlayer::~TestSignalPlayer() {
    words_.rangesEnabled.store(0);
    words_.focusEnabled.store(0);
    words_.generation.fetch_add(1);
    {
        std::lock_guard lock(controlMutex_);
        shutdown_ = true;
    }
    controlChanged_.notify_all();
    control_.join();
}

// ---- Caller ---------------------------------------------------------------------------------

void TestSignalPlayer::setBands(const TestSignalSettings& settings) {
    auto ranges = normalizeTestSignalRanges(settings.ranges, kTestSignalMinHz, kTestSignalMaxHz);
    // Ranges beyond the fixed number of slots are dropped.
    if (ranges.size() > kTestSignalMaxRanges) ranges.resize(kTestSignalMaxRanges);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        words_.rangeLowHz[i].store(ranges[i].lowHz);
        words_.rangeHighHz[i].store(ranges[i].highHz);
    }
    // NaN is tested separately because clamp would pass it through.
    auto clampOrZero = [](float v, float hi) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, hi); };
    words_.slope.store(canonicalNoiseSlope(settings.slopeDbPerOctave));
    words_.mode.store(settings.mode);
    words_.gain.store(clampOrZero(settings.gain, 1.0f));
    words_.focusHz.store(clampOrZero(settings.focusHz, 20000.0f));
    words_.focusLowHz.store(settings.focusLowHz);
    words_.focusHighHz.store(settings.focusHighHz);
    words_.focusEnabled.store(settings.focusEnabled ? 1 : 0);
    words_.pulseOnMs.store(clampOrZero(settings.pulseOnMs, 5000.0f));
    words_.pulseOffMs.store(clampOrZero(settings.pulseOffMs, 5000.0f));
    words_.rangeCount.store(static_cast<std::int32_t>(ranges.size()));
    words_.rangesEnabled.store(settings.rangesEnabled ? 1 : 0);
    // Raised last, with release order, so that a reader acquiring the new generation also sees the
    // settings stored before it.
    words_.generation.fetch_add(1, std::memory_order_release);
    request(settings.rangesEnabled || settings.focusEnabled);
}

void TestSignalPlayer::stop() {
    words_.rangesEnabled.store(0);
    words_.focusEnabled.store(0);
    words_.generation.fetch_add(1, std::memory_order_release);
    request(false);
}

void TestSignalPlayer::request(bool play) {
    {
        std::lock_guard lock(controlMutex_);
        // Counts even when the wish is unchanged, so a repeated play request wakes the control
        // thread and retries an output that failed to open.
        ++requests_;
        desired_ = play;
    }
    controlChanged_.notify_all();
}

bool TestSignalPlayer::ok() const {
    std::lock_guard lock(errorMutex_);
    return error_.empty();
}

std::string TestSignalPlayer::errorText() const {
    std::lock_guard lock(errorMutex_);
    std::string copy = error_;
    return copy;
}

void TestSignalPlayer::setError(const std::string& text) {
    std::lock_guard lock(errorMutex_);
    error_ = text;
}

// Returns the floor of -90 dB everywhere when nothing is enabled or the gain is practically zero.
// Otherwise values are relative to the highest point, from -36 to 0 dB.
void TestSignalPlayer::readSpectrum(std::span<const float> frequencies, std::vector<float>& out) const {
    out.assign(frequencies.size(), kDisplayFloorDb);
    const bool wanted = words_.rangesEnabled.load() != 0 || words_.focusEnabled.load() != 0;
    if (!wanted || !(std::clamp(words_.gain.load(), 0.0f, 1.0f) > 0.0001f)) return;

    std::vector<float> samples;
    // Reserving before the ring is claimed avoids allocation while the audio thread would be
    // skipping its copies.
    samples.reserve(display_.size());
    bool expected = false;
    while (!displayBusy_.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
        // A failed exchange overwrites the expected value with true, and leaving that would let
        // the next attempt succeed on a busy ring.
        expected = false;
        std::this_thread::yield();
    }
    // Index of the oldest sample; adding the size keeps the unsigned value from wrapping. Size 8,
    // write position 3 and count 5 give 6, so the order is 6, 7, 0, 1, 2.
    const std::size_t start = (displayWrite_ + display_.size() - displayCount_) % display_.size();
    for (std::size_t i = 0; i < displayCount_; ++i) samples.push_back(display_[(start + i) % display_.size()]);
    displayBusy_.store(false, std::memory_order_release);

    const SpectrumParams params{48000.0f, kSpectrumWindowHann, 0, 4096, kDisplayFloorDb, 12.0f};
    spectrumAtFrequencies(samples, frequencies, params, out);
    if (words_.mode.load() != 0) {
        std::vector<float> smoothed;
        smoothLogFrequencyGaussian(frequencies, out, 0.11f, 0.045f, kDisplayFloorDb, 12.0f, smoothed);
        out = std::move(smoothed);
    }
    // Starts just above the floor so that silence does not count as a peak. With a peak of -20 dB,
    // -30 becomes -10, and -70 becomes -50 and is raised to -36.
    float top = -89.0f;
    bool any = false;
    for (float v : out)
        if (std::isfinite(v) && v > top) {
            top = v;
            any = true;
        }
    for (float& v : out)
        v = (any && std::isfinite(v) && v > -89.0f) ? std::clamp(v - top, kDisplayBottomDb, 0.0f) : kDisplayBottomDb;
}

// ---- Audio thread ---------------------------------------------------------------------------

void TestSignalPlayer::renderAudio(float* stereo, std::uint32_t frames) {
    while (frames > 0) {
        const std::uint32_t n = std::min(frames, kChunkFrames);
        renderer_.render(stereo, n);
        // Published after each chunk, so a waiting pause can notice the end of the fade within a
        // long callback.
        words_.acknowledgedGeneration.store(renderer_.acknowledgedGeneration(), std::memory_order_release);
        appendDisplay(stereo, n);
        stereo += 2 * std::size_t{n};
        frames -= n;
    }
}

void TestSignalPlayer::appendDisplay(const float* stereo, std::uint32_t frames) {
    bool expected = false;
    // Tries once and gives up, since the audio thread must not wait for a reader; a skipped chunk
    // is missing from the display but not from the sound.
    if (!displayBusy_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return;
    for (std::uint32_t f = 0; f < frames; ++f) {
        display_[displayWrite_] = stereo[2 * f];
        displayWrite_ = (displayWrite_ + 1) % display_.size();
    }
    displayCount_ = std::min<std::size_t>(displayCount_ + frames, display_.size());
    displayBusy_.store(false, std::memory_order_release);
}

// ---- Control thread -------------------------------------------------------------------------

void TestSignalPlayer::controlLoop() {
    std::unique_lock lock(controlMutex_);
    std::uint64_t handled = 0;
    for (;;) {
        // Comparing counters catches requests posted before the wait began and ignores spurious
        // wake-ups.
        controlChanged_.wait(lock, [&] { return requests_ != handled || shutdown_; });
        if (shutdown_) break;
        bool want = false;
        bool again = true;
        while (again && !shutdown_) {
            want = desired_;
            // Noted before unlocking, so a request arriving while the device opens differs from it
            // and causes another pass. Several requests collapse into the latest wish.
            handled = requests_;
            lock.unlock();
            if (want && !output_) {
                std::string error;
                output_ = RenderOutput::open(
                    [](void* self, float* stereo, std::uint32_t frames) {
                        static_cast<TestSignalPlayer*>(self)->renderAudio(stereo, frames);
                    },
                    this, error);
                setError(output_ ? std::string() : error);
            }
            lock.lock();
            // Before pausing, the renderer fades every slot out and acknowledges with silence.
            if (!want && output_ && output_->playing()) {
                // The timed wait releases the mutex, so callers can still post requests. The 250
                // ms deadline prevents a hang when the callback no longer runs.
                const std::uint64_t target = words_.generation.load();
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
                while (!shutdown_ && words_.acknowledgedGeneration.load() < target &&
                       std::chrono::steady_clock::now() < deadline)
                    controlChanged_.wait_for(lock, std::chrono::milliseconds(2));
            }
            // A play request that arrives during the fade is taken up here, before the output has
            // been paused.
            again = requests_ != handled;
        }
        if (shutdown_) break;
        lock.unlock();
        // Acts only when the output's state differs from the wish, again without the lock because
        // device calls may take time. A paused output stays open for the next resume.
        if (output_ && want != output_->playing()) {
            std::string error;
            if (want ? output_->resume(error) : output_->pause(error))
                setError({});
            else
                setError(error);
        }
        lock.lock();
    }
    lock.unlock();
    // Closed on the same thread that opened it.
    output_.reset();
}

}  // namespace zemb
