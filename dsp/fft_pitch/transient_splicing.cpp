// Transients: a per-sample click test on tonal material and a per-hop spectral detector find
// onset candidates; each candidate is verified on the 255 samples after it. While a candidate
// is pending, a corrected version of the affected frames (with everything from the onset on
// replaced by the sinusoids) is built, and its difference is spliced into the output before the
// onset, removing the phase vocoder's pre-echo. A confirmed onset then passes through.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/fft_pitch/work_area.hpp"

namespace zemb {

namespace {

constexpr std::uint32_t kVerifySamples = 256;
constexpr std::uint32_t kEarlySamples = 64;

}  // namespace

void SpectralPitchShifter::clickTest(std::uint32_t pair) {
    WorkArea& w = *work;
    PairState& s = w.pairs[pair];
    const std::uint64_t t = sampleCounter;
    const std::uint32_t first = 2 * pair, n = std::min<std::uint32_t>(2, config.channels - first);
    const float E = firstDifferenceEnergy(first, n, t);
    const bool tonal = w.matureTrack[pair];
    const float threshold = std::max(16.0f * s.clickEnvelope, 1e-10f);
    const bool recent = s.onsetKnown && t - s.lastOnsetSample <= onsetHoldoff;
    if (!s.onsetPending && tonal && !recent && tonalFraction[pair] >= 0.25f && E > threshold) {
        s.candidateOnset = t;
        s.onsetPending = 1;
    }
    s.clickEnvelope = std::max(s.clickEnvelope * 0.9995f, E);
}

void SpectralPitchShifter::runOnsetStep(std::uint32_t pair, std::uint32_t first, std::uint32_t n) {
    WorkArea& w = *work;
    PairState& s = w.pairs[pair];
    const bool wasPending = s.onsetPending, wasKnown = s.onsetKnown;
    const std::uint64_t lastOnset = s.lastOnsetSample;
    detectOnset(pair, first, n);
    const bool newOnset = s.onsetKnown && !(wasKnown && s.lastOnsetSample == lastOnset);
    if (wasPending && !s.onsetPending && !newOnset) clearSpliceBuffers(pair, first, n);  // rejected
    if (newOnset) {
        // The frame is analysed again: from the onset on it now carries the sinusoids only.
        s.snapshotTaken = 0;
        s.spliceArmed = 1;
        analyzeFrame(first, n, false);
        computeBandStatistics(n);
    }
    if (s.onsetPending && !s.snapshotTaken) {
        clearSpliceBuffers(pair, first, n);
        copyPhaseSnapshot(first, n, false);
        s.snapshotTaken = 1;
        captureMask.fetch_or(1u << pair, std::memory_order_relaxed);
    }
}

void SpectralPitchShifter::detectOnset(std::uint32_t pair, std::uint32_t first, std::uint32_t n) {
    PairState& s = work->pairs[pair];
    const std::uint64_t t = sampleCounter;
    const std::uint32_t H = hopSize;

    // Band features against the previous hop: energy flux, phase deviation of the band vectors
    // and mid/side flux, each weighted by the band's share of the energy.
    double total = 0.0;
    for (std::uint32_t b = 1; b < bandCount; ++b)
        total += double(bandTable[b].channelPower[0]) + (n == 2 ? double(bandTable[b].channelPower[1]) : 0.0);
    float flux = 0.0f, deviation = 0.0f, msFlux = 0.0f;
    const bool compare = s.featuresValid && total > 1e-18;
    for (std::uint32_t b = 1; b < bandCount; ++b) {
        const SpectralBand& band = bandTable[b];
        const float E = band.channelPower[0] + (n == 2 ? band.channelPower[1] : 0.0f);
        const float M = band.midPower + band.sidePower;
        const Complex32 v = n == 2 && band.channelPower[1] > band.channelPower[0] ? band.channelMean[1] : band.channelMean[0];
        if (compare) {
            const float weight = float(double(E) / total);
            flux += weight * std::max(0.0f, std::log((E + 1e-18f) / (s.bandEnergy[b] + 1e-18f)));
            const Complex32 z = v * std::conj(s.bandVector[b]);
            if (std::abs(z) > 1e-18f) {
                const float phase = std::arg(z);
                if (s.bandPhaseValid[b])
                    deviation += weight * std::fabs(shift_math::wrapPhase(phase - s.bandPhase[b])) / kPiF;
                s.bandPhase[b] = phase;
                s.bandPhaseValid[b] = 1;
            } else if (s.bandVector[b] == Complex32{} && std::abs(v) > 1e-18f) {
                // A band sounding out of silence has no phase to continue: it counts as the
                // largest deviation, or a click over silence would never look like an onset.
                deviation += weight;
            }
            const float c = n == 2 ? 0.5f * band.coherence + 0.5f : 1.0f;
            msFlux += weight * c * std::max(0.0f, std::log((M + 1e-18f) / (s.bandMidSide[b] + 1e-18f)));
        }
        s.bandEnergy[b] = E;
        s.bandMidSide[b] = M;
        s.bandVector[b] = v;
    }
    s.featuresValid = 1;
    const bool onsetLike = total > 1e-10 && flux > 0.2f && msFlux > 0.1f && deviation > 0.6f;

    if (!s.onsetPending) {
        const float old = s.onsetConfidence;
        s.onsetConfidence = onsetLike ? std::min(1.0f, old + 0.75f) : std::max(0.0f, old - 0.125f);
        if (!(old <= 0.5f && s.onsetConfidence > 0.5f)) return;
        // Locate the onset sample in the newest hop: the first sample whose first-difference
        // energy exceeds 16 times the largest of the 128 samples before the hop.
        const std::uint64_t end = t + 1 > H ? t + 1 - H : 0;
        const std::uint64_t start = end > 128 ? end - 128 : 0;
        float peak = 0.0f;
        for (std::uint64_t p = start; p < end; ++p) peak = std::max(peak, firstDifferenceEnergy(first, n, p));
        const float threshold = std::max(16.0f * peak, 1e-10f);
        std::uint64_t found = 0;
        bool any = false;
        for (std::uint64_t p = std::max<std::uint64_t>(1, end); p <= t; ++p) {
            if (firstDifferenceEnergy(first, n, p) > threshold) {
                found = p;
                any = true;
                break;
            }
        }
        if (!any || (s.onsetKnown && found - s.lastOnsetSample <= onsetHoldoff)) return;
        s.candidateOnset = found;
        s.onsetPending = 1;
    }

    if (t - s.candidateOnset < kVerifySamples - 1) return;
    s.onsetPending = 0;
    s.transientActive = 0;
    if (!verifyCandidate(first, n, s.candidateOnset)) return;
    if (s.onsetKnown && s.candidateOnset - s.lastOnsetSample <= onsetHoldoff) return;
    s.onsetSample = s.lastOnsetSample = s.candidateOnset;
    s.onsetKnown = 1;
    s.passThroughPosition = double(s.candidateOnset);
    s.passThroughTime = s.candidateOnset;
    s.transientActive = 1;
    s.passThroughStarted = 0;
}

// An onset holds: its first 64 samples are louder than the rest, or its first differences are
// peaky; for two channels the edge is (almost) simultaneous and stands out from before.
bool SpectralPitchShifter::verifyCandidate(std::uint32_t first, std::uint32_t n, std::uint64_t candidate) const {
    const WorkArea& w = *work;
    auto x = [&](std::uint32_t c, std::uint64_t p) { return w.inputHistory[first + c][p & (kRingSize - 1)]; };
    auto d2 = [&](std::uint32_t c, std::uint64_t p) {
        const float d = x(c, p) - x(c, p - 1);
        return d * d;
    };
    double early = 0.0, late = 0.0, sum = 0.0;
    float largest = 0.0f, channelLargest[2] = {}, channelSum[2] = {}, channelEarly[2] = {}, channelBefore[2] = {};
    for (std::uint32_t c = 0; c < n; ++c) {
        for (std::uint32_t i = 0; i < kVerifySamples; ++i) {
            const std::uint64_t p = candidate + i;
            const float v = x(c, p);
            (i < kEarlySamples ? early : late) += double(v) * v;
            const float e = d2(c, p);
            sum += e;
            largest = std::max(largest, e);
            channelLargest[c] = std::max(channelLargest[c], e);
            channelSum[c] += e;
            if (i < kEarlySamples) channelEarly[c] += e;
        }
        for (std::uint32_t i = 1; i <= kEarlySamples; ++i) channelBefore[c] += d2(c, candidate - i);
    }
    early /= double(kEarlySamples * n);
    late /= double((kVerifySamples - kEarlySamples) * n);
    const double meanD2 = sum / double(kVerifySamples * n);
    if (!(early > 1.75 * late) && !(double(largest) / std::max(meanD2, 1e-30) > 7.0)) return false;
    if (n == 2 && channelSum[0] > 1e-10f && channelSum[1] > 1e-10f) {
        std::int64_t edge[2] = {-1, -1};
        for (std::uint32_t c = 0; c < 2; ++c) {
            const float threshold = std::max(0.04f * channelLargest[c], 1e-10f);
            for (std::uint32_t i = 0; i < kVerifySamples && edge[c] < 0; ++i)
                if (d2(c, candidate + i) >= threshold) edge[c] = i;
            if (edge[c] < 0) return false;
            if (channelEarly[c] < 8.0f * std::max(channelBefore[c], 1e-12f)) return false;
        }
        if (std::llabs(edge[0] - edge[1]) > 1) return false;
    }
    return true;
}

// While a candidate is pending: the hop's frames are built a second time as if the onset had
// not come (samples from the candidate on replaced by the sinusoids, phase memory from the
// snapshot), and the difference to the frames actually output collects in the splice buffers.
void SpectralPitchShifter::runSpliceStep(std::uint32_t pair, std::uint32_t first, std::uint32_t n) {
    WorkArea& w = *work;
    if (!w.pairs[pair].snapshotTaken) return;
    spliceMask.fetch_or(1u << pair, std::memory_order_relaxed);
    WorkArea::SpliceSave& save = w.spliceSave;
    for (int c = 0; c < 2; ++c) {
        save.spectrum[c] = spectrum[c];
        save.fftScratch[c] = fftScratch[c];
        save.sinusoidSpectrum[c] = w.sinusoidSpectrum[c];
        save.sinusoidScratch[c] = w.sinusoidScratch[c];
    }
    std::copy_n(bandTable, bandCount, save.bands);
    save.tonalFraction = tonalFraction[pair];
    save.analysedChannels = analysedChannels;
    for (std::uint32_t c = 0; c < n; ++c) {
        std::memcpy(save.analysisPhase[c], analysisPhase[first + c], sizeof save.analysisPhase[c]);
        std::memcpy(save.synthesisPhase[c], synthesisPhase[first + c], sizeof save.synthesisPhase[c]);
        std::memcpy(save.phaseValid[c], phaseValid[first + c], sizeof save.phaseValid[c]);
    }

    for (std::uint32_t c = 0; c < n; ++c) spectrum[c] = w.savedSpectrum[c];
    synthesizeFrame(first, n, w.spliceAccumulator, -1.0f);

    copyPhaseSnapshot(first, n, true);
    analyzeFrame(first, n, true);
    computeBandStatistics(n);
    measureTonalFraction(pair, first, n);
    shiftSpectrum(first, n);
    copyPhaseSnapshot(first, n, false);
    synthesizeFrame(first, n, w.spliceAccumulator, 1.0f);

    for (int c = 0; c < 2; ++c) {
        spectrum[c] = save.spectrum[c];
        fftScratch[c] = save.fftScratch[c];
        w.sinusoidSpectrum[c] = save.sinusoidSpectrum[c];
        w.sinusoidScratch[c] = save.sinusoidScratch[c];
    }
    std::copy_n(save.bands, bandCount, bandTable);
    tonalFraction[pair] = save.tonalFraction;
    analysedChannels = save.analysedChannels;
    for (std::uint32_t c = 0; c < n; ++c) {
        std::memcpy(analysisPhase[first + c], save.analysisPhase[c], sizeof save.analysisPhase[c]);
        std::memcpy(synthesisPhase[first + c], save.synthesisPhase[c], sizeof save.synthesisPhase[c]);
        std::memcpy(phaseValid[first + c], save.phaseValid[c], sizeof save.phaseValid[c]);
    }
}

// The phase-vocoder memory of the pair's channels into the snapshot, or (load) back from it.
void SpectralPitchShifter::copyPhaseSnapshot(std::uint32_t first, std::uint32_t n, bool load) {
    WorkArea& w = *work;
    for (std::uint32_t c = first; c < first + n; ++c) {
        if (load) {
            std::memcpy(analysisPhase[c], w.snapshotAnalysisPhase[c], sizeof analysisPhase[c]);
            std::memcpy(synthesisPhase[c], w.snapshotSynthesisPhase[c], sizeof synthesisPhase[c]);
            std::memcpy(phaseValid[c], w.snapshotPhaseValid[c], sizeof phaseValid[c]);
        } else {
            std::memcpy(w.snapshotAnalysisPhase[c], analysisPhase[c], sizeof analysisPhase[c]);
            std::memcpy(w.snapshotSynthesisPhase[c], synthesisPhase[c], sizeof synthesisPhase[c]);
            std::memcpy(w.snapshotPhaseValid[c], phaseValid[c], sizeof phaseValid[c]);
        }
    }
}

// Linear interpolation in the input (or sinusoid) history at a fractional sample position; 0
// outside the last 4096 samples or where the following sample has not arrived.
float SpectralPitchShifter::readHistory(std::uint32_t channel, double position, bool fromSinusoids) const {
    if (!(position >= 0.0 && position <= double(sampleCounter))) return 0.0f;
    const std::uint64_t i = std::uint64_t(position);
    const std::uint64_t oldest = sampleCounter + 1 > kRingSize ? sampleCounter - (kRingSize - 1) : 0;
    if (i + 1 > sampleCounter || i < oldest) return 0.0f;
    const float(*ring)[kRingSize] = fromSinusoids ? work->sinusoidHistory : work->inputHistory;
    const float a = ring[channel][i & (kRingSize - 1)], b = ring[channel][(i + 1) & (kRingSize - 1)];
    return a + (b - a) * float(position - double(i));
}

}  // namespace zemb
