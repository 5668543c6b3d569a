// The real-time entry: per sample frame the input rings, the oscillator bank, the click test,
// the pairs' hops spread over the hop period, and the output stage (overlap-add, sinusoids,
// loudness matching, transient pass-through, dry mix, latency delay and pre-onset splice).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/realtime_guard.hpp"
#include "dsp/fft_pitch/work_area.hpp"

namespace zemb {

void SpectralPitchShifter::process(float* samples, std::uint32_t frames, std::uint32_t channels) {
    if (!configured || samples == nullptr || channels != config.channels) return;
    framesProcessed.fetch_add(frames, std::memory_order_relaxed);
    applyCentsRequest();
    if (!active) return;

    RealtimeFloatGuard floatGuard;
    WorkArea& w = *work;
    const std::uint32_t N = fftSize, H = hopSize, C = channels;
    const std::uint32_t pairs = (C + 1) / 2;
    for (std::uint32_t f = 0; f < frames; ++f) {
        stepGlide();
        float* frame = samples + std::size_t(f) * C;
        const std::uint32_t pos = std::uint32_t(sampleCounter) & (N - 1);
        const std::uint32_t h = std::uint32_t(sampleCounter) & (kRingSize - 1);
        for (std::uint32_t c = 0; c < C; ++c) {
            // A non-finite sample would stay for good in the phase memory, the tracks and the
            // loudness estimates; it enters as silence.
            const float x = std::isfinite(frame[c]) ? frame[c] : 0.0f;
            inputRing[c][pos] = x;
            w.inputHistory[c][h] = x;
        }
        runOscillatorBank(pos, C);
        // The history keeps the oscillators' own resynthesis even for a pure tone (whose ring
        // holds the input itself), so that a transient replayed from it keeps its attack.
        for (std::uint32_t c = 0; c < C; ++c) w.sinusoidHistory[c][h] = oscillatorResynth[c];
        for (std::uint32_t k = 0; k < pairs; ++k) clickTest(k);
        const std::uint32_t phase = std::uint32_t((sampleCounter + 1) % H);
        for (std::uint32_t k = 0; k < pairs; ++k)
            if (phase == (H * k) / pairs) runPairHop(k, 2 * k, std::min<std::uint32_t>(2, C - 2 * k));
        runOutputStage(frame, pos);
        ++sampleCounter;
    }
}

void SpectralPitchShifter::runPairHop(std::uint32_t pair, std::uint32_t first, std::uint32_t n) {
    PairState& state = work->pairs[pair];
    storeOscillatorLanes(pair, n);
    analyzeFrame(first, n, false);
    computeBandStatistics(n);
    runOnsetStep(pair, first, n);
    if (state.transientActive && sampleCounter - state.onsetSample <= std::uint64_t(hopSize) + holdSamples())
        measureTonalFraction(pair, first, n);  // tracks are neither matched nor born during the hold
    else
        trackSinusoids(pair, first, n);
    shiftSpectrum(first, n);
    if (state.onsetPending)
        for (std::uint32_t c = 0; c < n; ++c) work->savedSpectrum[c] = spectrum[c];
    synthesizeFrame(first, n, outputAccumulator, 1.0f);
    if (state.onsetPending) runSpliceStep(pair, first, n);
    loadOscillatorLanes(pair);
}

void SpectralPitchShifter::analyzeFrame(std::uint32_t first, std::uint32_t n, bool allowPendingCapture) {
    if (n == 2)
        analyzeStereoFrame(first, allowPendingCapture);
    else
        analyzeMonoFrame(first, 0, allowPendingCapture);
}

// Inverse transform of the pair's spectra, windowed and overlap-added into `destination` from
// the current sample on. Two channels share one complex transform (X0 + i X1).
void SpectralPitchShifter::synthesizeFrame(std::uint32_t first, std::uint32_t n, float (*destination)[kMaxFft],
                                           float gain) {
    const std::uint32_t N = fftSize;
    Complex32* z = fftScratch[0].data();
    if (n == 2) {
        for (std::uint32_t i = 0; i < N; ++i) {
            const Complex32 a = spectrum[0][i], b = spectrum[1][i];
            z[i] = Complex32(a.real() - b.imag(), a.imag() + b.real());
        }
    } else {
        std::copy_n(spectrum[0].data(), N, z);
    }
    fft(z, true);
    // Samples before time 0 are skipped.
    const std::uint32_t firstSample =
        sampleCounter + 1 >= N ? 0 : std::uint32_t(N - 1 - sampleCounter);
    const std::uint32_t base = std::uint32_t(sampleCounter) & (N - 1);
    for (std::uint32_t c = 0; c < n; ++c) {
        float* out = destination[first + c];
        for (std::uint32_t i = firstSample; i < N; ++i) {
            const float x = c == 0 ? z[i].real() : z[i].imag();
            out[(base + i) & (N - 1)] += x * window[i] * gain;
        }
    }
}

void SpectralPitchShifter::fft(Complex32* values, bool inverse) {
    transform.transform(std::span<Complex32>(values, fftSize), inverse);
}

void SpectralPitchShifter::runOutputStage(float* frame, std::uint32_t pos) {
    WorkArea& w = *work;
    const std::uint32_t N = fftSize, D = extraDelay, C = config.channels;
    const std::uint64_t L = std::uint64_t(N - 1) + D;
    const bool started = sampleCounter >= N - 1;
    const std::uint32_t r = std::uint32_t(sampleCounter - (N - 1)) & (N - 1);
    const std::uint32_t delayIndex = D > 0 ? std::uint32_t(sampleCounter % D) : 0;
    float processed[8], sinusoids[8] = {}, weight[8] = {}, splice[8], dry[8];
    for (std::uint32_t c = 0; c < C; ++c) {
        const float pv = outputAccumulator[c][pos];
        float sp = w.spliceAccumulator[c][pos];
        outputAccumulator[c][pos] = 0.0f;
        w.spliceAccumulator[c][pos] = 0.0f;
        if (D > 0) std::swap(sp, w.spliceDelayRing[c][delayIndex]);
        splice[c] = sp;
        if (started) {
            sinusoids[c] = w.shiftedSinusoidRing[c][r];
            weight[c] = w.sinusoidWeightRing[c][r];
            w.shiftedSinusoidRing[c][r] = 0.0f;
            w.sinusoidWeightRing[c][r] = 0.0f;
        }
        processed[c] = sinusoids[c] + pv;
        dry[c] = started ? inputRing[c][r] : 0.0f;
    }

    // Loudness matching: the unnormalised overlap-add and the sinusoids follow the dry level,
    // with a gain slewing at most 120 dB per second. Pairs match mid and side.
    const double a = energySmoothing;
    auto match = [&](std::uint32_t slot, float& value, float reference) {
        dryEnergy[slot] = (1.0 - a) * double(reference) * reference + a * dryEnergy[slot];
        wetEnergy[slot] = (1.0 - a) * double(value) * value + a * wetEnergy[slot];
        if (dryEnergy[slot] > 1e-16 && wetEnergy[slot] > 1e-16) {
            const float target = shift_math::clampf(float(std::sqrt(dryEnergy[slot] / wetEnergy[slot])), 0.5f, 2.5f);
            const float gain = loudnessGain[slot];
            loudnessGain[slot] = shift_math::clampf(target, gain / gainSlew, gain * gainSlew);
        }
        value *= loudnessGain[slot];
    };
    auto hold = [&](std::uint32_t slot) {
        dryEnergy[slot] = wetEnergy[slot] = 0.0;
        loudnessGain[slot] = 1.0f;
    };
    for (std::uint32_t j = 0; j < C; j += 2) {
        if (j + 1 >= C) {
            if (weight[j] < 0.95f)
                match(j, processed[j], dry[j]);
            else
                hold(j);
            continue;
        }
        float mid = (processed[j] + processed[j + 1]) / 2.0f, side = (processed[j] - processed[j + 1]) / 2.0f;
        if (weight[j] < 0.95f || weight[j + 1] < 0.95f) {
            match(j, mid, (dry[j] + dry[j + 1]) / 2.0f);
            match(j + 1, side, (dry[j] - dry[j + 1]) / 2.0f);
        } else {
            hold(j);
            hold(j + 1);
        }
        processed[j] = mid + side;
        processed[j + 1] = mid - side;
    }

    if (started) passThroughTransient(C, sampleCounter - (N - 1), sinusoids, processed);

    for (std::uint32_t c = 0; c < C; ++c) {
        float out = (1.0f - dryMix) * processed[c] + dryMix * dry[c];
        if (D > 0) std::swap(out, delayRing[std::size_t(c) * kRingSize + delayIndex]);
        const PairState& state = w.pairs[c / 2];
        if (state.spliceArmed && sampleCounter >= L && sampleCounter - L < state.onsetSample) out += splice[c];
        frame[c] = out;
    }
}

}  // namespace zemb
