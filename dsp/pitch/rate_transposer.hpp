#pragma once
// Changes the playback rate of interleaved audio (pitch and duration together) through the
// sinc interpolator, with an optional anti-alias low-pass. Used by one thread at a time.

#include <cstdint>
#include <memory>

#include "dsp/pitch/fir_filter.hpp"
#include "dsp/pitch/interpolators.hpp"
#include "dsp/pitch/sample_queue.hpp"

namespace zemb::soundtouch {

class RateTransposer final : public FIFOProcessor {
public:
    RateTransposer();
    RateTransposer(const RateTransposer&) = delete;
    RateTransposer& operator=(const RateTransposer&) = delete;

    // Appends n frames and resamples what can be resampled.
    void appendFrames(const float* frames, std::uint32_t n) override;
    // True only when nothing waits on either side.
    int isDrained() const override;
    // Empties every queue and primes the input with latencyFrames() of silence, so that the
    // interpolator's look-back is filled and the first real frame is not lost.
    void clearFrames() override;

    // Output advances the input by `rate` frames; also moves the anti-alias cutoff.
    void setRateFactor(double rate);
    void setChannelCount(std::int32_t channels);
    void enableAntiAlias(bool enabled);
    bool isAntiAliasEnabled() const { return antiAliasEnabled; }
    AntiAliasFilter& antiAliasFilter() { return *antiAlias; }
    const AntiAliasFilter& antiAliasFilter() const { return *antiAlias; }
    // The interpolator's latency plus, with the filter on, half its taps.
    std::int32_t latencyFrames() const;
    // Room for n more frames in every queue, so that later appends of that size do not allocate.
    void reserveFrames(std::uint32_t n);
    FIFOSampleBuffer& outputQueue() { return outputBuffer; }
    const TransposerBase& interpolator() const { return *transposer; }

private:
    std::unique_ptr<AntiAliasFilter> antiAlias;
    std::unique_ptr<TransposerBase> transposer;
    FIFOSampleBuffer inputBuffer;
    FIFOSampleBuffer midQueue;
    FIFOSampleBuffer outputBuffer;
    bool antiAliasEnabled = true;
};

}  // namespace zemb::soundtouch
