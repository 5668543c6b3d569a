#pragma once
// The pitch-shifting chain as one frame queue: a rate transposer and a time-stretch stage, run
// at the rate and tempo derived from the requested rate, tempo and pitch factors. A pitch factor
// p becomes rate p followed by tempo 1 / p. Misuse raises std::runtime_error with a fixed text.
// Configured on a worker; afterwards used by one thread at a time.

#include <cstdint>
#include <memory>

#include "dsp/pitch/rate_transposer.hpp"
#include "dsp/pitch/sample_queue.hpp"
#include "dsp/pitch/time_stretch.hpp"

namespace zemb::soundtouch {

// Identifiers of applySetting and querySetting.
enum Setting : std::int32_t {
    AntiAliasEnabled = 0,
    AntiAliasTaps = 1,
    QuickSeekEnabled = 2,
    SequenceMs = 3,
    SeekWindowMs = 4,
    OverlapMs = 5,
    InputBatchFrames = 6,
    OutputBatchFrames = 7,
    StartLatencyFrames = 8,
};

class SoundTouch final : public FIFOProcessor {
public:
    SoundTouch();
    SoundTouch(const SoundTouch&) = delete;
    SoundTouch& operator=(const SoundTouch&) = delete;

    // --- Audio -------------------------------------------------------------------------------
    // Runs both stages on n frames; needs the sample rate and channel count set.
    void appendFrames(const float* frames, std::uint32_t n) override;
    // Resets the accounting and both stages; keeps factors, rate and channel count.
    void clearFrames() override;
    std::uint32_t dropFrames(std::uint32_t n) override;
    std::uint32_t takeFrames(float* out, std::uint32_t n) override;
    // Frames waiting in the time-stretch stage's input.
    std::uint32_t pendingInputFrames() const;
    // Pushes the tail of the input through, so the output ends where the input would have.
    void flushPending();

    // --- Configuration -----------------------------------------------------------------------
    void setSampleRateHz(std::uint32_t rate);
    void setChannelCount(std::uint32_t channels);
    void setRateFactor(double rate);
    void setRateChangePercent(double percent);
    void setTempoFactor(double tempo);
    void setTempoChangePercent(double percent);
    void setPitchFactor(double pitch);
    void setPitchOctaves(double octaves);
    void setPitchSemitones(double semitones);
    // True for the writable ids 0 to 5.
    bool applySetting(std::int32_t id, std::int32_t value);
    // 0 for an unknown id.
    std::int32_t querySetting(std::int32_t id) const;
    // Lets every queue of the chain take n more frames without allocating.
    void reserveFrames(std::uint32_t n);

    // --- State -------------------------------------------------------------------------------
    double inputOutputRatio() const { return 1.0 / (effectiveTempo * effectiveRate); }
    double rate() const { return effectiveRate; }
    double tempo() const { return effectiveTempo; }
    bool transposerIsLast() const { return output == rateTransposer.get(); }  // read by tests
    const RateTransposer& transposer() const { return *rateTransposer; }
    const TDStretch& stretcher() const { return *timeStretch; }  // read by tests

private:
    void updateEffectiveRateAndTempo();

    std::unique_ptr<RateTransposer> rateTransposer;
    std::unique_ptr<TDStretch> timeStretch;
    double rateFactor = 1.0;
    double tempoFactor = 1.0;
    double pitchFactor = 1.0;
    bool sampleRateSet = false;
    double expectedOutputFrames = 0.0;
    std::int32_t outputFramesTaken = 0;
    std::uint32_t channels = 0;
    double effectiveRate = 0.0;
    double effectiveTempo = 0.0;
};

}  // namespace zemb::soundtouch
