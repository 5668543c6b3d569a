// Synthesis-side kernels: phase-vocoder phase propagation over a spectrum, the transient pass-through
// that plays an onset re-pitched in the time domain, and the clearing of a pair's splice buffers.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/fft_pitch/bin_remapping.hpp"
#include "dsp/fft_pitch/phase_kernels.hpp"
#include "dsp/fft_pitch/work_area.hpp"

namespace zemb {

void BinRemap::addInto(const Complex32* values, SpectralPitchShifter::Spectrum* accumulators) const {
    for (std::uint32_t i = 0; i < channelCount; ++i) {
        const Complex32 x = values[i];
        Complex32* a = accumulators[i].data();
        if (firstDestination == 0 && sourceBin != 0 && firstWeight != 0.0f) {
            // The DC bin stays real: the source's magnitude, signed as its real component.
            const float sign = x.real() < 0.0f ? -1.0f : 1.0f;
            a[0] = Complex32(a[0].real() + sign * std::abs(x) * std::sqrt(2.0f * std::max(0.0f, 1.0f - fraction)),
                             a[0].imag());
        } else {
            a[firstDestination] += firstWeight * x;
        }
        if (secondWeight != 0.0f) a[secondDestination] += secondWeight * x;
    }
}

// The rotations that give bins 0..count-1 of a channel the phases they need in the shifted
// output: each bin's phase advance since the previous hop, scaled by `ratio`, added to its
// running synthesis phase. A silent bin resets and gets no rotation (1 + 0i). The angles and
// rotations of all bins are taken together (phase_kernels.hpp); the bookkeeping between them is
// per bin.
void SpectralPitchShifter::propagatePhases(std::uint32_t channel, const Complex32* values, std::uint32_t count,
                                           float ratio, Complex32* rotations) {
    const std::uint32_t c = channel;
    float* angles = work->binAngles;
    float* turns = work->binTurns;
    spectrumAngles(values, count, angles);
    for (std::uint32_t bin = 0; bin < count; ++bin) {
        const Complex32 value = values[bin];
        if (value.real() * value.real() + value.imag() * value.imag() <= 1e-20f) {
            phaseValid[c][bin] = 0;
            turns[bin] = 0.0f;
            continue;
        }
        const float phi = angles[bin];
        if (phaseValid[c][bin]) {
            const float expected = float(bin * hopSize) * kTwoPiF / float(fftSize);
            const float deviation = shift_math::wrapPhase(phi - analysisPhase[c][bin] - expected);
            synthesisPhase[c][bin] = shift_math::wrapPhase((deviation + expected) * ratio + synthesisPhase[c][bin]);
        } else {
            synthesisPhase[c][bin] = phi;
            phaseValid[c][bin] = 1;
        }
        analysisPhase[c][bin] = phi;
        turns[bin] = synthesisPhase[c][bin] - phi;
    }
    unitRotations(turns, count, rotations);
    for (std::uint32_t bin = 0; bin < count; ++bin)
        if (!phaseValid[c][bin]) rotations[bin] = Complex32(1.0f, 0.0f);
}

// Per output sample: while a pair's transient is active, its output becomes the shifted
// sinusoids plus the input's residual (what the oscillators do not explain), read at a position
// advancing at the pitch ratio; full for the hold, then fading back to the shifted output over
// one hop.
void SpectralPitchShifter::passThroughTransient(std::uint32_t channelCount, std::uint64_t position,
                                                const float* sinusoids, float* out) {
    const std::uint64_t hold = holdSamples();
    for (std::uint32_t p = 0; 2 * p < channelCount; ++p) {
        PairState& state = work->pairs[p];
        if (!state.transientActive) continue;
        const std::uint64_t T = state.onsetSample;
        if (position >= T + hold + hopSize) {
            state.transientActive = 0;
            state.passThroughStarted = 0;
            state.onsetPending = 0;
            continue;
        }
        if (position < T) continue;
        if (!state.passThroughStarted) {
            state.passThroughPosition = double(T);
            state.passThroughTime = T;
            state.passThroughStarted = 1;
        } else if (position > state.passThroughTime) {
            state.passThroughPosition += double(position - state.passThroughTime) * pitchRatio;
            state.passThroughTime = position;
        }
        float fade = position <= T + hold ? 1.0f : 1.0f - float(position - T - hold) / float(hopSize);
        fade = shift_math::clampf(fade, 0.0f, 1.0f);
        const std::uint32_t first = 2 * p, last = std::min(first + 2, channelCount);
        for (std::uint32_t k = first; k < last; ++k) {
            const float a = readHistory(k, state.passThroughPosition, true);
            const float b = readHistory(k, state.passThroughPosition, false);
            out[k] = fade * (sinusoids[k] + b - a) + (1.0f - fade) * out[k];
        }
    }
}

void SpectralPitchShifter::clearSpliceBuffers(std::uint32_t pair, std::uint32_t first, std::uint32_t n) {
    for (std::uint32_t c = first; c < first + n; ++c) {
        std::memset(work->spliceAccumulator[c], 0, sizeof work->spliceAccumulator[c]);
        std::memset(work->spliceDelayRing[c], 0, sizeof work->spliceDelayRing[c]);
    }
    work->pairs[pair].snapshotTaken = 0;
    work->pairs[pair].spliceArmed = 0;
}

}  // namespace zemb
