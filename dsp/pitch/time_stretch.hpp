#pragma once
// Changes the duration of interleaved audio without changing its pitch, by waveform-similarity
// overlap-add: each new sequence is placed where it best matches the tail of the previous one
// and crossfaded with it. Processes input incrementally, so small blocks get output without
// waiting for whole sequences. Used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dsp/pitch/sample_queue.hpp"

namespace zemb::soundtouch {

class TDStretch : public FIFOProcessor {
public:
    // The vector stage when detectCpuFeatures() has the vector bit, else the plain one.
    static std::unique_ptr<TDStretch> create();
    TDStretch();
    TDStretch(const TDStretch&) = delete;
    TDStretch& operator=(const TDStretch&) = delete;

    // Appends to the input and emits whatever the input now allows.
    void appendFrames(const float* frames, std::uint32_t n) override;
    // Clears the output, then the input side.
    void clearFrames() override;

    // Positive values are taken; a sequence or seek window of 0 makes that length automatic
    // (following the tempo); negative values keep the current setting. A rate above 192000
    // raises "Error: Excessive samplerate".
    void configureTiming(std::int32_t sampleRate, std::int32_t sequenceMs, std::int32_t seekWindowMs,
                         std::int32_t overlapMs);
    // Any pointer may be null; automatic lengths read as 0.
    void readTiming(std::int32_t* sampleRate, std::int32_t* sequenceMs, std::int32_t* seekWindowMs,
                    std::int32_t* overlapMs) const;
    void setTempoFactor(double tempo);
    void setChannelCount(std::int32_t channels);
    void setQuickSeek(bool enabled) { quickSeek = enabled; }
    bool isQuickSeekEnabled() const { return quickSeek; }
    // Drops all unprocessed input and restarts sequencing; the output is kept.
    void clearInputSide();

    std::int32_t inputBatchFrames() const { return static_cast<std::int32_t>(nominalSkip + 0.5); }
    std::int32_t outputBatchFrames() const { return sequenceFrames - overlapFrames; }
    std::int32_t latencyFrames() const { return requiredInputFrames; }
    FIFOSampleBuffer& inputQueue() { return inputBuffer; }
    FIFOSampleBuffer& outputQueue() { return outputBuffer; }

    // Derived lengths, for inspection.
    std::int32_t overlapLength() const { return overlapFrames; }
    std::int32_t sequenceLength() const { return sequenceFrames; }
    std::int32_t seekLength() const { return seekFrames; }
    double nominalSkipFrames() const { return nominalSkip; }

    // The best offset (0 .. seekFrames - 1) of the input at `position` against the overlap
    // buffer; exposed for the search tests.
    std::int32_t findBestOffset(const float* position);
    // The most offsets one correlation series takes.
    static constexpr std::int32_t kSeriesMax = 16;
    // The correlation of the input at `position` against the overlap buffer, one at a time and
    // in a series of `count` offsets `step` frames apart; exposed for the search tests.
    double correlationAt(const float* position) const {
        double energy = 0.0;
        return correlate(position, midBuffer, energy);
    }
    // `asFullSearch` runs the series as the full search does (one frame apart, the positions
    // moving on from call to call until endSearch).
    void correlationSeries(const float* position, std::int32_t step, std::int32_t count, double* results,
                           bool asFullSearch = false) {
        double energy = 0.0;
        correlateSeries(position, step, count, asFullSearch, results, energy);
    }
    void endSearch() { resetCorrelationState(); }

protected:
    virtual void resetCorrelationState() {}
    // Called once the sequence, seek and overlap lengths are set (on a configuring thread).
    virtual void lengthsChanged() {}
    // Normalised correlation of the input at `position` with the overlap buffer; `energy`
    // receives the input's energy over the compared samples.
    virtual double correlate(const float* position, const float* overlap, double& energy) const;
    // The same one frame after the previous call, updating `energy` instead of recomputing it.
    virtual double correlateRolling(const float* position, const float* overlap, double& energy) const;
    // Correlations against the overlap buffer at `count` (at most kSeriesMax) offsets `step`
    // frames apart from `position`, each exactly as `correlate` gives it or, when `rolling`
    // (step 1, the first offset one frame after the previous call's), as `correlateRolling`
    // gives it with `energy` carried through.
    virtual void correlateSeries(const float* position, std::int32_t step, std::int32_t count, bool rolling,
                                 double* results, double& energy) const;
    std::int32_t findBestOffsetFull(const float* position);
    std::int32_t findBestOffsetQuick(const float* position);
    void crossfadeStereo(float* out, const float* in) const;
    void crossfadeMono(float* out, const float* in) const;
    void crossfadeMulti(float* out, const float* in) const;

    std::int32_t channels = 2;
    std::int32_t overlapFrames = 0;

    const float* overlapBuffer() const { return midBuffer; }

private:
    void processInput();
    void updateSequenceLengths();
    void setOverlapMs(std::int32_t ms);
    void clearOverlapBuffer();
    void crossfadeAt(float* out, const float* in, std::int32_t offset) const;

    std::int32_t requiredInputFrames = 0;
    std::int32_t seekFrames = 0;
    std::int32_t sequenceFrames = 0;
    std::int32_t sampleRate = 0;
    std::int32_t sequenceMs = 0;
    std::int32_t seekWindowMs = 0;
    std::int32_t overlapMs = 0;
    double tempo = 1.0;
    double nominalSkip = 0.0;
    double skipFraction = 0.0;
    bool quickSeek = false;
    bool autoSequence = true;
    bool autoSeekWindow = true;
    bool atStart = true;
    std::int32_t emitState = 0;
    std::int32_t sequenceOffset = 0;
    std::int32_t emittedFrames = 0;
    std::int32_t pendingSkip = 0;
    float* midBuffer = nullptr;
    std::unique_ptr<float[]> midStorage;
    FIFOSampleBuffer outputBuffer;
    FIFOSampleBuffer inputBuffer;
};

// Four-lane vector correlation over blocks of 16 samples.
class TDStretchSSE final : public TDStretch {
public:
    TDStretchSSE();

protected:
    double correlate(const float* position, const float* overlap, double& energy) const override;
    double correlateRolling(const float* position, const float* overlap, double& energy) const override;
    // Several offsets at once, each with its own four lanes summed in the same order as
    // `correlate`, so the results are the same bits; the independent sums keep the adders busy
    // where one offset alone waits on each addition.
    void correlateSeries(const float* position, std::int32_t step, std::int32_t count, bool rolling,
                         double* results, double& energy) const override;

    void resetCorrelationState() override;
    void lengthsChanged() override;

private:
    // Copies the samples from `begin` up to `end` and their squares into the search arrays (the
    // part not yet copied since the last reset, when `begin` lies within it); returns begin's
    // index there, or -1 when they would not fit.
    std::ptrdiff_t searchCopyFor(const float* begin, const float* end) const;

    bool wide = false;     // two offsets per 256-bit register
    bool widest = false;   // four per 512-bit register, for offsets 1, 2 or 4 samples apart
    // The full search's samples and their squares, room for the seek window and the overlap.
    std::unique_ptr<float[]> searchStorage;
    float* searchSamples = nullptr;
    float* searchSquares = nullptr;
    std::size_t searchCapacity = 0;
    mutable const float* searchFrom = nullptr;
    mutable const float* searchTo = nullptr;
};

}  // namespace zemb::soundtouch
