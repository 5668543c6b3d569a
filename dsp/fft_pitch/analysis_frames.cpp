// Windowed analysis frames of one channel or a channel pair, and the per-band statistics.

#include <algorithm>
#include <cmath>

#include "dsp/fft_pitch/work_area.hpp"

namespace zemb {

// Sample i of the channel's frame ending at the current sample, windowed. After a confirmed
// onset (or, when allowed, a pending one) the samples from the onset on are replaced by the
// oscillators' resynthesis, so that the transient never enters the frame.
float SpectralPitchShifter::frameSample(std::uint32_t channel, std::uint32_t i, bool allowPendingCapture) const {
    const std::uint32_t N = fftSize;
    const std::uint64_t age = N - 1 - i;
    // A frame reaching back before sample 0 is padded with silence. With N = 1024 and
    // sampleCounter = 10, entries 0 to 1012 have an age above 10 and return 0. The test also keeps
    // the unsigned subtraction below from wrapping.
    if (age > sampleCounter) return 0.0f;
    const std::uint64_t p = sampleCounter - age;
    // The mask replaces a modulo, so fftSize must be a power of two. process() stores the current
    // sample before it runs a hop, so age 0 is already in the ring.
    float x = inputRing[channel][p & (N - 1)];
    const PairState& state = work->pairs[channel / 2];
    bool substitute = false;
    std::uint64_t onset = 0;
    if (state.transientActive) {
        substitute = true;
        onset = state.onsetSample;
    } else if (allowPendingCapture && state.onsetPending) {
        substitute = true;
        onset = state.candidateOnset;
    }
    // The subtraction is unsigned: for a sample before the onset it wraps to a huge value, fails
    // the test and keeps the input. The upper bound matters because transientActive is cleared by
    // the output stage, which runs N - 1 samples behind.
    if (substitute && p - onset <= std::uint64_t(hopSize) + holdSamples())
        x = work->sinusoidHistory[channel][p & (kRingSize - 1)];
    return x * window[i];
}

void SpectralPitchShifter::analyzeMonoFrame(std::uint32_t channel, std::uint32_t slot, bool allowPendingCapture) {
    // Slots 0 and 1 are the spectra that later steps read; slot 2 and up land in scratch, where
    // slot 2 shares fftScratch[0] with analyzeStereoFrame and synthesizeFrame.
    Complex32* out = slot < 2 ? spectrum[slot].data() : fftScratch[slot - 2].data();
    for (std::uint32_t i = 0; i < fftSize; ++i) out[i] = Complex32(frameSample(channel, i, allowPendingCapture), 0.0f);
    fft(out, false);
}

// Two real frames for the price of one complex transform, split by conjugate symmetry.
void SpectralPitchShifter::analyzeStereoFrame(std::uint32_t first, bool allowPendingCapture) {
    const std::uint32_t N = fftSize;
    Complex32* z = fftScratch[0].data();
    for (std::uint32_t i = 0; i < N; ++i)
        z[i] = Complex32(frameSample(first, i, allowPendingCapture), frameSample(first + 1, i, allowPendingCapture));
    fft(z, false);
    shift_math::splitPackedSpectra(z, N, spectrum[0].data(), spectrum[1].data());
}

void SpectralPitchShifter::computeBandStatistics(std::uint32_t channelCount) {
    analysedChannels = channelCount;
    for (std::uint32_t b = 0; b < bandCount; ++b) {
        SpectralBand& band = bandTable[b];
        // The pairs take turns with one band table, so both channels are cleared even for a mono
        // pair, which would otherwise keep the previous pair's second channel.
        band.channelMean[0] = band.channelMean[1] = {};
        band.channelPower[0] = band.channelPower[1] = 0.0f;
        band.midPower = band.sidePower = band.coherence = 0.0f;
        const std::uint32_t from = band.firstBin, to = band.firstBin + band.binCount;
        for (std::uint32_t j = 0; j < channelCount; ++j) {
            float re = 0.0f, im = 0.0f, power = 0.0f;
            for (std::uint32_t k = from; k < to; ++k) {
                const Complex32 x = spectrum[j][k];
                re += x.real();
                im += x.imag();
                power += x.real() * x.real() + x.imag() * x.imag();
            }
            // The mean is complex, so opposite phases cancel, while the power is a plain sum: bins
            // 1 and -1 give mean 0 and power 2.
            band.channelMean[j] = Complex32(re / float(band.binCount), im / float(band.binCount));
            band.channelPower[j] = power;
        }
        for (std::uint32_t k = from; k < to; ++k) {
            if (channelCount == 1) {
                band.midPower += std::norm(spectrum[0][k]);
            } else {
                band.midPower += std::norm((spectrum[0][k] + spectrum[1][k]) / 2.0f);
                band.sidePower += std::norm((spectrum[0][k] - spectrum[1][k]) / 2.0f);
            }
        }
        // A mono pair or a nearly silent channel keeps coherence 0, and the division never sees a
        // zero.
        if (channelCount == 2 && band.channelPower[0] > 1e-20f && band.channelPower[1] > 1e-20f) {
            Complex32 cross{};
            // A phase difference that is constant across the band adds up to coherence 1;
            // differences that vary cancel. A band of one bin therefore gives 1, up to rounding.
            for (std::uint32_t k = from; k < to; ++k) cross += spectrum[1][k] * std::conj(spectrum[0][k]);
            band.coherence =
                std::min(std::abs(cross) / std::sqrt(band.channelPower[0] * band.channelPower[1]), 1.0f);
        }
    }
}

float SpectralPitchShifter::binPower(std::uint32_t channelCount, std::uint32_t bin) const {
    float power = 0.0f;
    for (std::uint32_t c = 0; c < channelCount; ++c) power += std::norm(spectrum[c][bin]);
    return power;
}

float SpectralPitchShifter::firstDifferenceEnergy(std::uint32_t first, std::uint32_t channelCount,
                                                  std::uint64_t p) const {
    // Sample 0 has no predecessor, and p - 1 would wrap.
    if (p == 0) return 0.0f;
    float energy = 0.0f;
    for (std::uint32_t c = first; c < first + channelCount; ++c) {
        const float d = work->inputHistory[c][p & (kRingSize - 1)] - work->inputHistory[c][(p - 1) & (kRingSize - 1)];
        energy += d * d;
    }
    return energy;
}

}  // namespace zemb
