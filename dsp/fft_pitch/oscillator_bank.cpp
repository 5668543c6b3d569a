// The synthesis side of the split into tracked sinusoids and residual: the per-sample oscillator
// bank (every audible track at its shifted and at its own frequency), the tonal fraction of a pair,
// and the phase vocoder that moves the residual spectrum to the shifted bins.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/fft_pitch/bin_remapping.hpp"
#include "dsp/fft_pitch/oscillator_lanes.hpp"
#include "dsp/fft_pitch/work_area.hpp"

namespace zemb {

// Splits each channel pair into tracked sinusoids and a residual, and shifts both. Per sample, the
// bank steps one lane per track and writes the sums into rings. Around each hop,
// storeOscillatorLanes returns the moved state to the tracks and loadOscillatorLanes refills the
// lanes. measureTonalFraction transforms the resynthesis ring into sinusoidSpectrum, and its
// result scales the weights of the bank's later samples. shiftSpectrum reads that same
// sinusoidSpectrum and overwrites spectrum, so it has to follow the measurement of the same pair,
// before another pair is measured.
void SpectralPitchShifter::runOscillatorBank(std::uint32_t pos, std::uint32_t channelCount) {
    WorkArea& w = *work;
    const float rate = float(config.sampleRate);
    for (std::uint32_t k = 0; 2 * k < channelCount; ++k) {
        // An odd last channel forms a pair of its own: with three channels, k = 1 gives j = 2 and
        // n = 1.
        const std::uint32_t j = 2 * k, n = std::min<std::uint32_t>(2, channelCount - j);
        const OscillatorStepInput in{cosTable, rate, pitchRatio, tonalFraction[k], n};
        OscillatorStepOutput out;
        stepOscillators(w.oscillatorLanes[k], in, out);
        for (std::uint32_t c = 0; c < n; ++c) {
            w.shiftedSinusoidRing[j + c][pos] = out.shifted[c];
            oscillatorResynth[j + c] = out.unshifted[c];
            // A pure tone is taken out of the residual whole: the resynthesis is the input itself.
            w.sinusoidResynthRing[j + c][pos] =
                sinusoidsOnly[k] ? out.toneWeight * inputRing[j + c][pos] : out.unshifted[c];
            w.sinusoidWeightRing[j + c][pos] = sinusoidCoverage[k] >= 0.95f ? 1.0f : out.weight[c];
        }
    }
}

// The sounding tracks of a pair into the bank's lanes, after a hop has matched, born and ended
// them.
void SpectralPitchShifter::loadOscillatorLanes(std::uint32_t pair) {
    WorkArea& w = *work;
    OscillatorLanes& l = w.oscillatorLanes[pair];
    // A zeroed lane stays silent: its frequency is below 80 Hz, so its weight comes from the gain,
    // (0 - 0.5) * 2 = -1, which is clamped to 0.
    std::memset(static_cast<void*>(&l), 0, sizeof l);
    std::uint32_t count = 0;
    // Tracks in use beyond the sixteenth get no lane, so they neither sound nor advance until a
    // later load.
    for (std::uint32_t i = 0; i < w.activeTrackCount[pair] && count < OscillatorLanes::kLanes; ++i) {
        const std::uint8_t slot = w.activeTracks[pair][i];
        const SinusoidTrack& t = w.tracks[pair][slot];
        if (!t.inUse) continue;
        // Unused tracks leave no gap, so the lane number can differ from the list position; the
        // stored slot is the only way back to the record.
        const std::uint32_t x = count++;
        l.slot[x] = slot;
        l.phase[x] = t.phase;
        l.unshiftedPhase[x] = t.unshiftedPhase;
        l.frequency[x] = t.frequency;
        l.frequencySlope[x] = t.frequencySlope;
        l.unshiftedFrequency[x] = t.unshiftedFrequency;
        l.phaseCorrection[x] = t.phaseCorrection;
        l.unshiftedCorrection[x] = t.unshiftedCorrection;
        l.gain[x] = t.gain;
        l.gainStep[x] = t.gainStep;
        l.gainTarget[x] = t.gainTarget;
        l.voicing[x] = t.voicing;
        l.voicingStep[x] = t.voicingStep;
        l.voicingTarget[x] = t.voicingTarget;
        l.amplitude[x] = t.amplitude;
        l.amplitudeStep[x] = t.amplitudeStep;
        for (std::uint32_t c = 0; c < 2; ++c) {
            l.lowAmplitude[c][x] = t.lowAmplitude[c];
            l.lowStep[c][x] = t.lowStep[c];
            l.highAmplitude[c][x] = t.highAmplitude[c];
            l.highStep[c][x] = t.highStep[c];
            l.phaseOffset[c][x] = t.phaseOffset[c];
        }
        l.pureTone[x] = t.kind == kPeakPureTone ? 1.0f : 0.0f;
    }
    l.count = count;
}

// What the bank moved since the last hop, back into the track records before the next hop
// reads them.
void SpectralPitchShifter::storeOscillatorLanes(std::uint32_t pair, std::uint32_t n) {
    WorkArea& w = *work;
    const OscillatorLanes& l = w.oscillatorLanes[pair];
    // Targets, slopes, corrections and phase offsets are not copied back, because stepping a lane
    // only reads them. The slots must still belong to the same tracks as at loading, or one
    // track's state would land in another.
    for (std::uint32_t x = 0; x < l.count; ++x) {
        SinusoidTrack& t = w.tracks[pair][l.slot[x]];
        t.phase = l.phase[x];
        t.unshiftedPhase = l.unshiftedPhase[x];
        t.frequency = l.frequency[x];
        t.gain = l.gain[x];
        // The step becomes zero once the gain arrives at its target, so it has to travel back with
        // the gain.
        t.gainStep = l.gainStep[x];
        t.voicing = l.voicing[x];
        t.voicingStep = l.voicingStep[x];
        t.amplitude = l.amplitude[x];
        // The bank advances the per-channel amplitudes of the first n channels only.
        for (std::uint32_t c = 0; c < n; ++c) {
            t.lowAmplitude[c] = l.lowAmplitude[c][x];
            t.highAmplitude[c] = l.highAmplitude[c][x];
        }
    }
}

// Share of the pair's spectral energy that the resynthesised sinusoids explain.
void SpectralPitchShifter::measureTonalFraction(std::uint32_t pair, std::uint32_t first, std::uint32_t n) {
    WorkArea& w = *work;
    const std::uint32_t N = fftSize, mask = N - 1;
    double input = 0.0;
    for (std::uint32_t c = 0; c < n; ++c)
        for (std::uint32_t b = 0; b < binCount; ++b) input += std::norm(spectrum[c][b]);
    // The frame is the N samples ending at sampleCounter. The mask needs N to be a power of two:
    // with N = 8 and sampleCounter = 20, start is 13 and the ring is read at 5, 6, 7, 0 and on to
    // 4.
    const std::uint64_t start = sampleCounter - N + 1;
    auto sample = [&](std::uint32_t c, std::uint32_t i) {
        return w.sinusoidResynthRing[first + c][(start + i) & mask] * window[i];
    };
    if (n == 2) {
        Complex32* z = w.sinusoidScratch[0].data();
        // Two real signals share one transform as real and imaginary part, and the symmetry of
        // real spectra lets them be separated afterwards. The scratch buffer is free here because
        // shiftSpectrum clears it before its own use.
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
    // Near silence counts as not tonal, which avoids dividing by almost zero. Energies of 3 out of
    // 4 give 0.75, and a resynthesis stronger than the input is held at 1.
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
        // Both buffers collect contributions from several source bins, so they have to start at
        // zero.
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
            // Halving here makes M + S equal X0 and M - S equal X1: 3 and 1 give mid 2 and side 1.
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
        // The bins ascend, so the band index only moves forward; bins past the last band keep
        // using it.
        while (bandIndex + 1 < bandCount && b >= bandTable[bandIndex].firstBin + bandTable[bandIndex].binCount)
            ++bandIndex;
        const SpectralBand& band = bandTable[bandIndex];
        // With ratio 1.5, bin 5 lands at 7.5 and is divided between bins 7 and 8 with frac 0.5.
        const float d = float(b) * ratio;
        const std::uint32_t lo = std::uint32_t(d);
        const std::uint32_t hi = std::min(lo + 1, binCount - 1);
        const float frac = d - float(lo);
        float wLo, wHi;
        // Inside the tonal range the two weights add up to one, which keeps amplitude; outside it
        // their squares do, which keeps power. Halfway between bins that is 0.5 each against about
        // 0.707 each.
        if (tonalBinLow <= b && b <= tonalBinHigh) {
            wLo = std::max(0.0f, 1.0f - frac);
            wHi = std::max(0.0f, frac);
        } else {
            wLo = std::sqrt(std::max(0.0f, 1.0f - frac));
            wHi = std::sqrt(std::max(0.0f, frac));
        }
        // At the top bin hi is clamped onto lo, and a second weight would add the same bin twice.
        if (hi == lo) wHi = 0.0f;

        const Complex32 X0 = spectrum[0][b];
        Complex32 Y[2], P[2];
        if (n == 1) {
            const Complex32 q = rotations[0][b];
            Y[0] = q * X0;
            // The sinusoids take the same rotation as the input, so that subtracting them still
            // leaves the residual.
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
            // The phase between the channels means nothing when either bin is practically empty.
            if (band.coherence >= 0.75f && std::norm(X0) > 1e-20f && std::norm(X1) > 1e-20f) {
                float theta = std::arg(X1 * std::conj(X0));
                if (!chain) {
                    // Scaling is measured from in phase or from opposite phase, whichever is
                    // nearer, so a channel that is the exact inverse of the other stays inverted.
                    base = std::fabs(theta) <= kPiF / 2.0f ? 0.0f : std::copysign(kPiF, theta);
                    chain = true;
                } else {
                    // Unwrapping against the previous bin keeps the angle continuous: -3.0 after
                    // 3.0 becomes about 3.28. A jump of a full turn would not vanish once
                    // multiplied by a fractional ratio.
                    theta = shift_math::wrapPhase(theta - previousTheta) + previousTheta;
                }
                // This equals (theta - base) * (ratio - 1): 0.4 from base 0 at ratio 1.5 turns the
                // second channel by 0.2, and ratio 1 turns nothing.
                const float turn = ((theta - base) * ratio + base) - theta;
                const Complex32 rotation(std::cos(turn), std::sin(turn));
                Y[1] *= rotation;
                P[1] *= rotation;
                previousTheta = theta;
            } else {
                // The next coherent bin then chooses a new base and does not unwrap across the
                // gap.
                chain = false;
            }
        }
        const BinRemap remap{b, lo, hi, wLo, wHi, frac, n};
        // Bins shifted down next to DC, such as bin 1 at ratio 0.5, keep input and sinusoids in
        // separate buffers, which are subtracted after the loop; other bins are subtracted before
        // they are spread.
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
        // The spectrum of a real signal is real at DC and at N / 2 and conjugate symmetric
        // elsewhere. Restoring this makes the inverse transform real.
        s[0] = Complex32(s[0].real(), 0.0f);
        s[N / 2] = Complex32(s[N / 2].real(), 0.0f);
        for (std::uint32_t m = 1; m < N / 2; ++m) s[N - m] = std::conj(s[m]);
    }
}

}  // namespace zemb
