#pragma once
// The System EQ tab's test-signal player: a sine sweep or pink, white or brown noise, limited to
// frequency ranges and a gliding focus band, played on the default playback endpoint in stereo
// 32-bit float at 48 kHz; it keeps the last 4096 samples played for a display spectrum.
//
// Threads: the caller (the UI thread) hands settings over through lock-free parameter words; a
// control thread of the player opens, resumes and pauses the output; the output's thread pulls
// the samples (renderAudio), taking no lock and allocating nothing.
#include "audio_services/render_output.hpp"
#include "audio_services/test_signal_renderer.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zemb {

struct TestSignalSettings {
    std::int32_t mode = 1;   // 0 sine sweep, 1 pink, 2 white, 3 brown noise
    float gain = 0.25f;      // 0..1
    float focusHz = 0.0f;    // centre of the focus band
    bool focusEnabled = false;
    float focusLowHz = 20.0f;
    float focusHighHz = 20000.0f;
    bool rangesEnabled = false;
    float pulseOnMs = 0.0f;  // pulsed playback; 0 in either means continuous
    float pulseOffMs = 0.0f;
    std::vector<TestSignalRange> ranges;
    std::int32_t slopeDbPerOctave = 48;  // 12, 24, 48 or 96; anything else counts as 48
};

class TestSignalPlayer {
public:
    // Starts the control thread (throws std::system_error when it cannot); no device is touched
    // until playing is requested.
    TestSignalPlayer();
    ~TestSignalPlayer();
    TestSignalPlayer(const TestSignalPlayer&) = delete;
    TestSignalPlayer& operator=(const TestSignalPlayer&) = delete;

    // Hands over a complete set of settings and asks to play when ranges or focus are on.
    void setBands(const TestSignalSettings& settings);
    // Fades out and pauses the device.
    void stop();
    // The display spectrum of what was played: one level per frequency, -36..0 dB.
    void readSpectrum(std::span<const float> frequencies, std::vector<float>& out) const;
    // True while no error text is stored.
    bool ok() const;
    std::string errorText() const;
    // The sine's current frequency, for display.
    float toneHz() const { return words_.toneHz.load(); }

    // The output's pull function (real time): renders `frames` stereo frames.
    void renderAudio(float* stereo, std::uint32_t frames);

private:
    void request(bool play);
    void controlLoop();
    void setError(const std::string& text);
    void appendDisplay(const float* stereo, std::uint32_t frames);

    TestSignalWords words_;
    TestSignalRenderer renderer_{words_};

    // The display ring: the audio thread appends only when it takes the flag at once; readers
    // wait for it.
    mutable std::atomic<bool> displayBusy_{false};
    std::array<float, 4096> display_{};
    std::size_t displayWrite_ = 0;
    std::size_t displayCount_ = 0;

    mutable std::mutex errorMutex_;
    std::string error_;

    std::mutex controlMutex_;
    std::condition_variable controlChanged_;
    std::uint64_t requests_ = 0;
    bool desired_ = false;
    bool shutdown_ = false;
    std::unique_ptr<RenderOutput> output_;  // control thread only
    std::thread control_;
};

}  // namespace zemb
