#pragma once
// FIR filtering of interleaved frames, and the windowed-sinc anti-alias low-pass that the rate
// transposer can insert. Used by one thread at a time.

#include <cstdint>
#include <memory>

namespace zemb::soundtouch {

class FIFOSampleBuffer;

// A FIR filter whose coefficients carry a power-of-two result scale.
class FIRFilter {
public:
    // The vector variant when detectCpuFeatures() has the vector bit, else the plain one.
    static std::unique_ptr<FIRFilter> create();
    virtual ~FIRFilter() = default;

    // Loads n coefficients (a multiple of 8, else "FIR filter length not divisible by 8"), each
    // scaled by 0.5^shift.
    virtual void loadCoefficients(const float* coefficients, std::uint32_t n, std::uint32_t shift);
    // Filters `frames` source frames into dst; returns frames - taps output frames (0 when
    // fewer than taps frames). The source is not consumed.
    std::uint32_t apply(float* dst, const float* src, std::uint32_t frames, std::uint32_t channels) const;
    std::uint32_t tapCount() const { return taps; }

protected:
    virtual std::uint32_t filterStereo(float* dst, const float* src, std::uint32_t frames) const;
    virtual std::uint32_t filterMono(float* dst, const float* src, std::uint32_t frames) const;
    virtual std::uint32_t filterMulti(float* dst, const float* src, std::uint32_t frames, std::uint32_t channels) const;

    std::uint32_t taps = 0;
    std::uint32_t tapsDiv8 = 0;
    std::uint32_t resultShift = 0;
    std::unique_ptr<float[]> coefficients;
    std::unique_ptr<float[]> stereoCoefficients;
};

// Stereo filtering two output frames per step with four-lane products.
class FIRFilterSSE final : public FIRFilter {
public:
    void loadCoefficients(const float* coefficients, std::uint32_t n, std::uint32_t shift) override;

protected:
    // Returns frames - taps rounded down to an even count.
    std::uint32_t filterStereo(float* dst, const float* src, std::uint32_t frames) const override;

private:
    std::unique_ptr<float[]> alignedRaw;
    float* alignedCoefficients = nullptr;
};

// Hamming-windowed sinc low-pass; cutoff as a fraction of the sample rate.
class AntiAliasFilter {
public:
    explicit AntiAliasFilter(std::uint32_t taps);
    void setCutoff(double cutoff);
    void setTaps(std::uint32_t taps);
    std::uint32_t tapCount() const { return fir->tapCount(); }
    // Filters what the source holds into the destination; consumes exactly what it produced.
    std::uint32_t apply(FIFOSampleBuffer& destination, FIFOSampleBuffer& source) const;
    std::uint32_t apply(float* dst, const float* src, std::uint32_t frames, std::uint32_t channels) const;

private:
    void designCoefficients();

    std::unique_ptr<FIRFilter> fir;
    double cutoff = 0.5;
    std::uint32_t taps = 0;
};

}  // namespace zemb::soundtouch
