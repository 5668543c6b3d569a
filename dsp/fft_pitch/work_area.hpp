#pragma once
// The spectral pitch shifter's large state, allocated once by configure and kept for the
// processor's life: the sinusoid rings, the input and sinusoid histories, the splice buffers and
// snapshot, the bin history, the sinusoid tracks and the per-pair transient state.

#include <cmath>

#include "dsp/fft_pitch/fit_bound.hpp"
#include "dsp/fft_pitch/oscillator_lanes.hpp"
#include "dsp/fft_pitch/fft_pitch_shifter.hpp"

namespace zemb {

// One peak of the frame on its way into the peak table.
struct SpectralPitchShifter::PeakCandidate {
    SpectralPeak peak;
    std::uint32_t loud;     // channel of the pair whose fit measures it
    std::uint8_t measured;  // the fit has filled amplitudes, phases and level
    std::uint8_t entered;   // took a slot when the table was filled without fitting
    std::uint8_t kept;      // and held it to the end
};

struct SpectralPitchShifter::WorkArea {
    using Ring = float[kChannelSlots][kMaxFft];
    using PhaseTable = float[kChannelSlots][kMaxBins];
    using FlagTable = std::uint8_t[kChannelSlots][kMaxBins];

    Ring shiftedSinusoidRing;  // oscillator-bank output at the shifted frequencies
    Ring sinusoidWeightRing;   // per-sample weight of the sinusoids in that output
    Ring sinusoidResynthRing;  // oscillator-bank output at the unshifted frequencies
    float inputHistory[8][kRingSize];
    float sinusoidHistory[8][kRingSize];
    Ring spliceAccumulator;  // pre-onset correction frames
    float spliceDelayRing[kChannelSlots][kRingSize];

    // Phase-vocoder memory taken at a pending onset.
    PhaseTable snapshotAnalysisPhase;
    PhaseTable snapshotSynthesisPhase;
    FlagTable snapshotPhaseValid;
    Spectrum savedSpectrum[2];  // processed spectra of the hop while an onset is pending

    // State saved around a splice.
    struct SpliceSave {
        Spectrum spectrum[2];
        Spectrum fftScratch[2];
        Spectrum sinusoidSpectrum[2];
        Spectrum sinusoidScratch[2];
        SpectralBand bands[kMaxBands];
        float analysisPhase[2][kMaxBins];
        float synthesisPhase[2][kMaxBins];
        std::uint8_t phaseValid[2][kMaxBins];
        float tonalFraction;
        std::uint32_t analysedChannels;
    } spliceSave;

    Spectrum sinusoidSpectrum[2];  // spectrum of the sinusoid resynthesis
    Spectrum sinusoidScratch[2];

    Complex32 spectrumHistory[kPairSlots][2][kHistorySlots][kMaxBins];
    std::uint32_t historyWrite[kPairSlots];
    std::uint32_t historyFill[kPairSlots];

    SinusoidTrack tracks[kPairSlots][kTrackSlots];
    std::uint8_t activeTracks[kPairSlots][kTrackSlots];
    std::uint32_t activeTrackCount[kPairSlots];
    // Per pair: a sounding track older than three hops with a gain target of at least 0.75. The
    // click test asks it every sample; the tracks change only at the pair's hops, which set it.
    bool matureTrack[kPairSlots];
    // The bank's copy of each pair's sounding tracks between hops.
    OscillatorLanes oscillatorLanes[kPairSlots];
    static_assert(kMaxTracks <= OscillatorLanes::kLanes);

    PairState pairs[kPairSlots];

    // Scratch of peak picking: the frame's peaks before the table takes them (a peak bin has no
    // peak beside it, so at most half the bins plus one), the pair's power per bin, and per
    // channel of the pair the frame that bounds a fit from below (fit_bound.hpp), taken when
    // first needed.
    PeakCandidate peakCandidates[kMaxBins / 2 + 1];
    float binPowers[kMaxBins];
    float fitProbe[2][kMaxFft];
    FitProbeFrame fitProbeFrame[2];
    bool fitProbeReady[2];

    // Scratch of the phase vocoder's pass over a pair's bins: the values whose phases advance
    // (a channel, or mid and side), their angles, turns and rotations.
    Complex32 binValues[2][kMaxBins];
    Complex32 binRotations[2][kMaxBins];
    float binAngles[kMaxBins];
    float binTurns[kMaxBins];
};

// A turn and a half turn in single precision: the pitch shifter's phases are floats, beside the
// double-precision turn of the filter code.
inline constexpr float kTwoPiF = 6.2831855f;
inline constexpr float kPiF = 3.14159265f;

// Shared helpers of the implementation files.
namespace shift_math {
// IEEE remainder by 2 pi: a phase in [-pi, pi], the same bits as std::remainder(x, kTwoPiF).
// The library's single-precision remainder goes through a slow exact loop; here the quotient
// is rounded to the nearest integer (ties to even) in double, where no quotient below 2^20 can
// land on the wrong side of a half, and x - n 2pi is then exact: both terms and the result
// are representable. Larger, infinite or NaN arguments take the library's path.
inline float wrapPhase(float x) {
    const double q = double(x) / double(kTwoPiF);
    if (!(std::fabs(q) < 1048576.0)) return std::remainder(x, kTwoPiF);
    // Adding and removing 1.5 x 2^52 rounds to an integer in the default rounding mode.
    constexpr double kRound = 6755399441055744.0;
    const double n = (q + kRound) - kRound;
    const float r = float(double(x) - n * double(kTwoPiF));
    return r == 0.0f ? std::copysign(0.0f, x) : r;
}
inline float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
// Splits the transform of (a + i b), a and b real, into the spectra of a and b.
inline void splitPackedSpectra(const Complex32* z, std::uint32_t n, Complex32* a, Complex32* b) {
    for (std::uint32_t k = 0; k < n; ++k) {
        const Complex32 Z = z[k], C = std::conj(z[(n - k) & (n - 1)]);
        a[k] = Complex32((Z.real() + C.real()) / 2.0f, (Z.imag() + C.imag()) / 2.0f);
        b[k] = Complex32((Z.imag() - C.imag()) / 2.0f, -(Z.real() - C.real()) / 2.0f);
    }
}
}  // namespace shift_math

}  // namespace zemb
