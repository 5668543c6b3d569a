#pragma once
// Resampling interpolators of the rate transposer. Each keeps its fractional read position
// between calls, so a stream can be fed in blocks. Used by one thread at a time.

#include <cstdint>
#include <memory>

namespace zemb::soundtouch {

class FIFOSampleBuffer;

enum class InterpolationAlgorithm : std::int32_t { Linear = 0, Cubic = 1, Shannon = 2, Sinc = 3 };

// The interpolator every rate transposer uses.
inline constexpr InterpolationAlgorithm kInterpolationAlgorithm = InterpolationAlgorithm::Sinc;

class TransposerBase {
public:
    // A new interpolator of the chosen kind (kInterpolationAlgorithm by default).
    static std::unique_ptr<TransposerBase> create(InterpolationAlgorithm algorithm = kInterpolationAlgorithm);
    virtual ~TransposerBase() = default;

    // Resamples what `source` holds into `destination`; returns the frames produced.
    std::uint32_t resampleInto(FIFOSampleBuffer& destination, FIFOSampleBuffer& source);
    // Stores the rate clamped to 0.001..1000 (output advances the source by `rate` frames).
    virtual void setRateFactor(double rate);
    virtual void setChannelCount(std::int32_t channels);
    // Frames between the first source frame read and the position an output frame represents.
    virtual std::int32_t latencyFrames() const = 0;
    virtual void resetPhase() = 0;

    double rateFactor() const { return rate; }
    std::int32_t channelCount() const { return channels; }

    // Each: writes output frames to dst from `sourceFrames` source frames, sets sourceFrames to
    // the frames consumed and returns the frames produced.
    virtual std::uint32_t interpolateMono(float* dst, const float* src, std::uint32_t& sourceFrames) = 0;
    virtual std::uint32_t interpolateStereo(float* dst, const float* src, std::uint32_t& sourceFrames) = 0;
    virtual std::uint32_t interpolateMulti(float* dst, const float* src, std::uint32_t& sourceFrames) = 0;

protected:
    double rate = 1.0;
    std::int32_t channels = 0;
};

// Linear, with the position in 1/65536 frame steps.
class InterpolateLinearInteger final : public TransposerBase {
public:
    void setRateFactor(double rate) override;
    std::int32_t latencyFrames() const override { return 0; }
    void resetPhase() override { fraction = 0; }
    std::uint32_t interpolateMono(float* dst, const float* src, std::uint32_t& sourceFrames) override;
    std::uint32_t interpolateStereo(float* dst, const float* src, std::uint32_t& sourceFrames) override;
    std::uint32_t interpolateMulti(float* dst, const float* src, std::uint32_t& sourceFrames) override;

private:
    std::int64_t fraction = 0;
    std::int64_t rateStep = 65536;
};

// Weights of the short kernels at fractional position f (one per source point).
void linearWeights(float f, float* w);
void cubicWeights(float f, float* w);
void shannonWeights(float f, float* w);

// An interpolator that weights `Points` source frames per output frame and keeps `Keep` source
// frames back; channel counts above MaxChannels produce nothing.
template <std::uint32_t Points, std::uint32_t Keep, std::int32_t Latency, void (*Weights)(float, float*),
          std::int32_t MaxChannels>
class ShortKernelInterpolator : public TransposerBase {
public:
    std::int32_t latencyFrames() const override { return Latency; }
    void resetPhase() override { fraction = 0.0; }
    std::uint32_t interpolateMono(float* dst, const float* src, std::uint32_t& sourceFrames) override;
    std::uint32_t interpolateStereo(float* dst, const float* src, std::uint32_t& sourceFrames) override;
    std::uint32_t interpolateMulti(float* dst, const float* src, std::uint32_t& sourceFrames) override;

private:
    std::uint32_t run(float* dst, const float* src, std::uint32_t& sourceFrames, std::int32_t channelCount);
    double fraction = 0.0;
};

// s0 (1 - f) + s1 f.
class InterpolateLinearFloat final : public ShortKernelInterpolator<2, 1, 0, linearWeights, 32> {};

// Four-point cubic (Catmull-Rom weights), centred one frame in.
class InterpolateCubic final : public ShortKernelInterpolator<4, 4, 1, cubicWeights, 32> {};

// Eight-point windowed sinc, centred three frames in; mono and stereo only.
class InterpolateShannon final : public ShortKernelInterpolator<8, 8, 3, shannonWeights, 2> {};

// 128-tap Kaiser-windowed sinc from a table of 1025 fractional phases. The table for cutoff 1
// (every rate up to 1) is built once per process and shared; other cutoffs get their own table,
// built in setRateFactor.
class InterpolateSinc final : public TransposerBase {
public:
    static constexpr std::uint32_t kTaps = 128;
    static constexpr std::uint32_t kPhases = 1024;

    InterpolateSinc();
    void setRateFactor(double rate) override;
    std::int32_t latencyFrames() const override { return 63; }
    void resetPhase() override { fraction = 0.0; }
    std::uint32_t interpolateMono(float* dst, const float* src, std::uint32_t& sourceFrames) override;
    std::uint32_t interpolateStereo(float* dst, const float* src, std::uint32_t& sourceFrames) override;
    std::uint32_t interpolateMulti(float* dst, const float* src, std::uint32_t& sourceFrames) override;

    // Row j of the table in use (kTaps values), for inspection.
    const float* kernelRow(std::uint32_t j) const { return kernelTable + std::size_t(j) * kTaps; }
    double cutoff() const { return builtCutoff; }

private:
    template <int Channels>
    std::uint32_t interpolate(float* dst, const float* src, std::uint32_t& sourceFrames, int channelCount);
    // Stereo with 256-bit registers, for a rate below 1 (or 1 from position 0), one batch's
    // positions stepped ahead of its sums; the same bits as interpolate<2>.
    std::uint32_t interpolateStereoWide(float* dst, const float* src, std::uint32_t& sourceFrames);
    // The same with 512-bit registers, one batch's positions stepped ahead of its sums; for a
    // rate below 1, or 1 from position 0.
    std::uint32_t interpolateStereoWidest(float* dst, const float* src, std::uint32_t& sourceFrames);
    // Eight channels or more with 256-bit registers, eight frames per batch; the same bits as
    // interpolate<0>.
    std::uint32_t interpolateMultiWide(float* dst, const float* src, std::uint32_t& sourceFrames);

    double fraction = 0.0;
    bool wide = false;     // the processor has 256-bit registers
    bool widest = false;   // and 512-bit ones
    const float* kernelTable = nullptr;
    std::unique_ptr<float[]> ownTable;
    double builtCutoff = 0.0;
};

// The modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x);

// Builds the (kPhases + 1) x kTaps kernel table for a cutoff b (0 < b <= 1).
void buildSincTable(float* table, double cutoff);

}  // namespace zemb::soundtouch
