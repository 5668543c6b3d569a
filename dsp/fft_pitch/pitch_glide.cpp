// Cents requests, the 5 ms pitch glide, the dry ramp and the timing figures.

#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp/fft_pitch/work_area.hpp"

namespace zemb {

namespace {

// Reference durations at 48000 Hz: 2048, 3072, 2560 and 256 samples.
constexpr double kHopScaleSeconds = 0.042666666666666665;
constexpr double kHistorySeconds = 0.064;
constexpr double kModelSeconds = 0.05333333333333333;
constexpr double kFineSeconds = 0.0053333333333333332;

std::uint32_t rampLength(std::uint32_t sampleRate) {
    return std::uint32_t(std::max(1L, std::lround(double(sampleRate) * 0.005)));
}

}  // namespace

SpectralTimingFigures deriveTimingFigures(double hopSeconds) {
    SpectralTimingFigures f;
    f.hopScale = float(hopSeconds / kHopScaleSeconds);
    f.historyFrames = std::uint32_t(std::lround(kHistorySeconds / hopSeconds));
    f.modelFrames = std::uint32_t(std::lround(kModelSeconds / hopSeconds));
    f.fineStep = float((hopSeconds / kFineSeconds) * 0.1);
    f.finerStep = float((hopSeconds / kFineSeconds) * 0.001);
    return f;
}

// Once per block: takes a new request word and starts the glide (and the dry ramp) towards it.
void SpectralPitchShifter::applyCentsRequest() {
    const std::uint64_t word = pitchRequest.load(std::memory_order_acquire);
    if (word == lastRequest) return;
    lastRequest = word;
    targetCents = std::bit_cast<float>(std::uint32_t(word));
    const std::uint32_t L = rampLength(config.sampleRate);
    glideRemaining = L;
    centsStep = (targetCents - currentCents) / float(L);
    ratioStep = std::exp2(centsStep / 1200.0f);
    if (targetCents < 0.0f) {
        if (!active) {
            active = true;
            latencyWord.store(processingDelay(), std::memory_order_release);
        }
        dryStep = -dryMix / float(L);
        dryRampRemaining = L;
    } else if (currentCents == 0.0f) {
        dryStep = (1.0f - dryMix) / float(L);
        dryRampRemaining = L;
    }
    // Otherwise the fade to dry starts when the glide has reached 0.
}

// Once per sample frame, before the frame is processed.
void SpectralPitchShifter::stepGlide() {
    if (glideRemaining > 0) {
        --glideRemaining;
        currentCents += centsStep;
        pitchRatio *= ratioStep;
        if (glideRemaining == 0) {
            // Set exactly, whatever the per-sample steps accumulated.
            currentCents = targetCents;
            pitchRatio = std::exp2(targetCents / 1200.0f);
            centsStep = 0.0f;
            ratioStep = 1.0f;
            if (targetCents == 0.0f) {
                dryRampRemaining = rampLength(config.sampleRate);
                dryStep = (1.0f - dryMix) / float(dryRampRemaining);
            }
        }
    }
    if (dryRampRemaining > 0) {
        dryMix = shift_math::clampf(dryMix + dryStep, 0.0f, 1.0f);
        if (--dryRampRemaining == 0) {
            dryMix = targetCents == 0.0f ? 1.0f : 0.0f;
            dryStep = 0.0f;
        }
    }
}

std::uint32_t SpectralPitchShifter::reportedLatency() const {
    return configured && active ? processingDelay() : 0;
}

std::uint64_t SpectralPitchShifter::processingCost() const {
    if (!configured || !active || hopSize == 0) return 0;
    const std::uint64_t N = fftSize;
    const std::uint64_t log2N = std::uint64_t(std::bit_width(fftSize) - 1);
    const std::uint64_t pairs = (config.channels + 1) / 2;
    return ((20 * N + 12 * (log2N * N / 2 + 512)) * pairs) / hopSize + 32 * std::uint64_t(config.channels);
}

}  // namespace zemb
