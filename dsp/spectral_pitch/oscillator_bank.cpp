// The synthesis side of the split into tracked sinusoids and residual: the per-sample oscillator
// bank (every audible track at its shifted and at its own frequency), the tonal fraction of a pair,
// and the phase vocoder that moves the residual spectrum to the shifted bins.

#include <algorithm>
#include <cmath>

#include "dsp/spectral_pitch/bin_remapping.hpp"
#include "dsp/spectral_pitch/spectral_work_area.hpp"

namespace zemb {

namespace {

using shift_math::clampf;

// From this frequency up a track uses its voicing and high amplitudes; below it, its gain and low
// amplitudes.
constexpr float kSteadyBelowHz = 80.0f;

// Corrects by a single turn, so the input must lie within three pi of zero: 3.5 becomes about
// -2.78.
float wrapOnce(float phase) {
    if (phase > kPiF) return phase - kTwoPiF;
    if (phase < -kPiF) return phase + kTwoPiF;
    return phase;
}

// Moves `value` by `step` towards `target`, stopping there.
void rampTowards(float& value, float& step, float target) {
    // The target is taken over exactly when reached or passed: 0.95 with step 0.1 and target 1
    // ends at 1 with step 0. A step of 0 holds the value even if the target differs.
    value = clampf(value + step, 0.0f, 1.0f);
    if ((step > 0.0f && value >= target) || (step < 0.0f && value <= target)) {
        value = target;
        step = 0.0f;
    }
}

}  // namespace

// Produces one sample per channel at ring slot `pos` and moves every track in use on by one
// sample, so it has to run exactly once per sample.
void SpectralPitchShifter::runOscillatorBank(std::uint32_t pos, std::uint32_t channelCount) {
    WorkArea& w = *work;
    // The slots still hold values from the previous lap of the ring, and the tracks below add to
    // them or take a maximum with them.
    for (std::uint32_t c = 0; c < channelCount; ++c) {
        w.shiftedSinusoidRing[c][pos] = 0.0f;
        w.sinusoidWeightRing[c][pos] = 0.0f;
        w.sinusoidResynthRing[c][pos] = 0.0f;
    }
    const float rate = float(config.sampleRate);
    const float step = kTwoPiF / rate;
    for (std::uint32_t k = 0; 2 * k < channelCount; ++k) {
        // Channels are handled in pairs, with a lone last one if the count is odd: 3 channels give
        // j = 0, n = 2 and then j = 2, n = 1.
        const std::uint32_t j = 2 * k, n = std::min<std::uint32_t>(2, channelCount - j);
        float toneWeight = 0.0f;
        for (std::uint32_t c = 0; c < n; ++c) oscillatorResynth[j + c] = 0.0f;
        for (std::uint32_t i = 0; i < w.activeTrackCount[k]; ++i) {
            SinusoidTrack& t = w.tracks[k][w.activeTracks[k][i]];
            if (!t.inUse) continue;
            // Ramps, amplitudes and phases advance even while the weight is zero, so a silent
            // track comes back in at its current state. A low track with gain 0.75 gets weight
            // 0.5; at 0.5 or less it is silent.
            rampTowards(t.gain, t.gainStep, t.gainTarget);
            rampTowards(t.voicing, t.voicingStep, t.voicingTarget);
            const bool high = t.frequency >= kSteadyBelowHz;
            // Low tracks sound once their presence passes one half; others by their voicing.
            const float weight = high ? t.voicing : clampf((t.gain - 0.5f) * 2.0f, 0.0f, 1.0f);
            t.amplitude = std::max(0.0f, t.amplitude + t.amplitudeStep);
            for (std::uint32_t c = 0; c < n; ++c) {
                t.lowAmplitude[c] = std::max(0.0f, t.lowAmplitude[c] + t.lowStep[c]);
                t.highAmplitude[c] = std::max(0.0f, t.highAmplitude[c] + t.highStep[c]);
                const float a = high ? t.highAmplitude[c] : t.lowAmplitude[c];
                if (weight > 0.0f) {
                    // Both oscillators share amplitude, weight and channel offset and differ only
                    // in phase, so the unshifted one can be subtracted from the input while the
                    // shifted one replaces it.
                    w.shiftedSinusoidRing[j + c][pos] += cosLookup(t.phase + t.phaseOffset[c]) * a * weight;
                    const float unshifted = cosLookup(t.unshiftedPhase + t.phaseOffset[c]) * a * weight;
                    oscillatorResynth[j + c] += unshifted;
                    if (!sinusoidsOnly[k]) w.sinusoidResynthRing[j + c][pos] += unshifted;
                    // The maximum rather than a sum keeps several simultaneous tracks from raising
                    // the weight above that of the strongest.
                    w.sinusoidWeightRing[j + c][pos] =
                        std::max(w.sinusoidWeightRing[j + c][pos], weight * tonalFraction[k]);
                }
            }
            if (t.kind == kPeakPureTone) toneWeight = std::max(toneWeight, weight);
            // Phases advance with the current frequency before the slope changes it. At 48000 Hz,
            // a 1000 Hz track with ratio 1.5 moves about 0.196 radians per sample, plus its
            // correction.
            t.phase = wrapOnce(t.phase + step * t.frequency * pitchRatio + t.phaseCorrection);
            t.unshiftedPhase = wrapOnce(t.unshiftedPhase + step * t.unshiftedFrequency + t.unshiftedCorrection);
            // The slope is in Hz per second, hence the division by the rate. The limits keep the
            // track from 1 Hz to 1 Hz below half the sample rate.
            t.frequency = clampf(t.frequency + t.frequencySlope / rate, 1.0f, rate * 0.5f - 1.0f);
        }
        for (std::uint32_t c = 0; c < n; ++c) {
            // A pure tone is taken out of the residual whole: the resynthesis is the input itself.
            if (sinusoidsOnly[k]) w.sinusoidResynthRing[j + c][pos] = toneWeight * inputRing[j + c][pos];
            // Near-complete coverage overrides the per-track weights, even when no track sounds at
            // this sample.
            if (sinusoidCoverage[k] >= 0.95f) w.sinusoidWeightRing[j + c][pos] = 1.0f;
        }
    }
}

// Share of the pair's spectral energy that the resynthesised sinusoids explain.
void SpectralPitchShifter::measureTonalFraction(std::uint32_t pair, std::uint32_t first, std::uint32_t n) {
    WorkArea& w = *work;
    const std::uint32_t N = fftSize, mask = N - 1;
    // This energy comes from `spectrum`, which shiftSpectrum overwrites, so the measurement must
    // come before the shift of the same pair.
    double input = 0.0;
    for (std::uint32_t c = 0; c < n; ++c)
        for (std::uint32_t b = 0; b < binCount; ++b) input += std::norm(spectrum[c][b]);
    // The frame ends with the sample at sampleCounter. If fewer than N samples have passed, the
    // unsigned subtraction wraps, yet the mask still yields the right slot because N is a power of
    // two.
    const std::uint64_t start = sampleCounter - N + 1;
    auto sample = [&](std::uint32_t c, std::uint32_t i) {
        return w.sinusoidResynthRing[first + c][(start + i) & mask] * window[i];
    };
    if (n == 2) {
        // Two real channels share one complex transform, one as the real and one as the imaginary
        // part, and are separated afterwards. The resulting sinusoidSpectrum is also what
        // shiftSpectrum takes out of the input.
        Complex32* z = w.sinusoidScratch[0].data();
        for (std::uint32_t i = 0; i < N; ++i) z[i] = Complex32(sample(0, i), sample(1, i));
        fft(z, false);
        shift_math::splitPackedSpectra(z, N, w.sinusoidSpectrum[0].data(), w.sinusoidSpectrum[1].data());
    } else {
        Complex32* z = w.sinusoidSpectrum[0].data();
        for (std::uint32_t i = 0; i < N; ++i) z[i] = Complex32(sample(0, i), 0.0f);
        fft(z, false);
    }
    double resynthesised = 0.0;
    for (std::uint32_t c = 0; c < n; ++c)
        for (std::uint32_t b = 0; b < binCount; ++b) resynthesised += std::norm(w.sinusoidSpectrum[c][b]);
    // Near silence counts as not tonal, which also avoids dividing by zero. Energies of 4 in the
    // input and 3 in the resynthesis give 0.75; a resynthesis stronger than the input is capped at
    // 1.
    tonalFraction[pair] = input <= 1e-20 ? 0.0f : float(std::clamp(resynthesised / input, 0.0, 1.0));
}

// The phase vocoder on the residual (input minus the resynthesised sinusoids): every source bin
// moves to bin b x ratio with its phase advance scaled by the ratio. A pair is shifted as mid
// and side, and the inter-channel phase of coherent bands is scaled the same way.
void SpectralPitchShifter::shiftSpectrum(std::uint32_t first, std::uint32_t n) {
    WorkArea& w = *work;
    const std::uint32_t N = fftSize;
    const float ratio = pitchRatio;
    for (std::uint32_t c = 0; c < n; ++c) {
        // Several source bins can land on one target and some targets get none, so both
        // accumulators start at zero. sinusoidScratch may also still hold the packed samples from
        // measureTonalFraction.
        std::fill_n(fftScratch[c].data(), binCount, Complex32{});
        std::fill_n(w.sinusoidScratch[c].data(), binCount, Complex32{});
    }
    // The phase advances of every bin first: of the channel, or of mid and side.
    Complex32* values[2] = {w.binValues[0], w.binValues[1]};
    const Complex32* rotations[2] = {w.binRotations[0], w.binRotations[1]};
    if (n == 1) {
        propagatePhases(first, spectrum[0].data(), binCount, ratio, w.binRotations[0]);
    } else {
        for (std::uint32_t b = 0; b < binCount; ++b) {
            const Complex32 X0 = spectrum[0][b], X1 = spectrum[1][b];
            // Halving here makes mid plus side restore the first channel and mid minus side the
            // second, without further scaling.
            values[0][b] = (X0 + X1) / 2.0f;
            values[1][b] = (X0 - X1) / 2.0f;
        }
        propagatePhases(first, values[0], binCount, ratio, w.binRotations[0]);
        propagatePhases(first + 1, values[1], binCount, ratio, w.binRotations[1]);
    }
    std::uint32_t bandIndex = 0;
    bool chain = false;
    float previousTheta = 0.0f, base = 0.0f;
    for (std::uint32_t b = 0; b < binCount; ++b) {
        // Bins rise steadily, so the band index only moves forward; the last band takes whatever
        // bins remain.
        while (bandIndex + 1 < bandCount && b >= bandTable[bandIndex].firstBin + bandTable[bandIndex].binCount)
            ++bandIndex;
        const SpectralBand& band = bandTable[bandIndex];
        const float d = float(b) * ratio;
        const std::uint32_t lo = std::uint32_t(d);
        const std::uint32_t hi = std::min(lo + 1, binCount - 1);
        const float frac = d - float(lo);
        float wLo, wHi;
        // With ratio 1.25, bin 10 lands at 12.5, halfway between 12 and 13. In the tonal range
        // each gets 0.5, so the amplitudes sum to 1; elsewhere each gets about 0.707, so the
        // squares do and the power is kept.
        if (tonalBinLow <= b && b <= tonalBinHigh) {
            wLo = std::max(0.0f, 1.0f - frac);
            wHi = std::max(0.0f, frac);
        } else {
            wLo = std::sqrt(std::max(0.0f, 1.0f - frac));
            wHi = std::sqrt(std::max(0.0f, frac));
        }
        // At the top bin hi is clamped onto lo, and a second share would count that bin twice.
        if (hi == lo) wHi = 0.0f;

        const Complex32 X0 = spectrum[0][b];
        Complex32 Y[2], P[2];
        if (n == 1) {
            const Complex32 q = rotations[0][b];
            Y[0] = q * X0;
            // The sinusoid part gets the same rotation as the whole bin, so that subtracting it
            // later still cancels.
            P[0] = q * w.sinusoidSpectrum[0][b];
        } else {
            const Complex32 X1 = spectrum[1][b];
            const Complex32 M = values[0][b], S = values[1][b];
            const Complex32 qM = rotations[0][b], qS = rotations[1][b];
            Y[0] = qM * M + qS * S;
            Y[1] = qM * M - qS * S;
            const Complex32 PM = (w.sinusoidSpectrum[0][b] + w.sinusoidSpectrum[1][b]) / 2.0f;
            const Complex32 PS = (w.sinusoidSpectrum[0][b] - w.sinusoidSpectrum[1][b]) / 2.0f;
            P[0] = qM * PM + qS * PS;
            P[1] = qM * PM - qS * PS;
            if (band.coherence >= 0.75f && std::norm(X0) > 1e-20f && std::norm(X1) > 1e-20f) {
                float theta = std::arg(X1 * std::conj(X0));
                if (!chain) {
                    // The angle is scaled around 0 for channels roughly in phase and around plus
                    // or minus pi for roughly opposite ones. With theta 3.0 and ratio 2 the result
                    // is about 2.86, still nearly opposite, where scaling from 0 would give 6.0.
                    // The base then holds for the whole run of coherent bins.
                    base = std::fabs(theta) <= kPiF / 2.0f ? 0.0f : std::copysign(kPiF, theta);
                    chain = true;
                } else {
                    // Following the previous bin's angle avoids a jump of a full turn between
                    // neighbours, which the ratio would scale into a wrong rotation.
                    theta = shift_math::wrapPhase(theta - previousTheta) + previousTheta;
                }
                const float turn = ((theta - base) * ratio + base) - theta;
                const Complex32 rotation(std::cos(turn), std::sin(turn));
                Y[1] *= rotation;
                P[1] *= rotation;
                previousTheta = theta;
            } else {
                // A weak or incoherent bin ends the run, so the next coherent one picks a new
                // base.
                chain = false;
            }
        }
        const BinRemap remap{b, lo, hi, wLo, wHi, frac, n};
        // Bins other than 0 that land below bin 1, such as bin 2 at ratio 0.4, keep the whole and
        // the sinusoid part in separate accumulators until the subtraction after the loop. For the
        // others the difference is formed first.
        if (lo == 0 && b != 0 && wLo != 0.0f) {
            remap.addInto(Y, fftScratch);
            remap.addInto(P, w.sinusoidScratch);
        } else {
            const Complex32 R[2] = {Y[0] - P[0], n == 2 ? Y[1] - P[1] : Complex32{}};
            remap.addInto(R, fftScratch);
        }
    }
    for (std::uint32_t c = 0; c < n; ++c) {
        Complex32* s = spectrum[c].data();
        for (std::uint32_t b = 0; b < binCount; ++b) s[b] = fftScratch[c][b] - w.sinusoidScratch[c][b];
        // A real output signal needs real values at bins 0 and N / 2 and a conjugate mirror in the
        // upper half: for N = 1024, s[1023] is the conjugate of s[1].
        s[0] = Complex32(s[0].real(), 0.0f);
        s[N / 2] = Complex32(s[N / 2].real(), 0.0f);
        for (std::uint32_t m = 1; m < N / 2; ++m) s[N - m] = std::conj(s[m]);
    }
}

}  // namespace zemb
