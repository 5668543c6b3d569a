// Sinusoid tracking, once per pair hop: the pair's spectral peaks are picked and measured, close
// double peaks are split, the peaks are matched to at most 16 running tracks, and tracks are
// born, faded and freed. Also decides when the pair holds a single pure or coherent tone.

#include <algorithm>
#include <cmath>

#include "dsp/fft_pitch/peak_picking.hpp"
#include "dsp/fft_pitch/peak_slots.hpp"
#include "dsp/math_constants.hpp"
#include "dsp/fft_pitch/work_area.hpp"

namespace zemb {

namespace {

using shift_math::clampf;
using shift_math::wrapPhase;

constexpr float kLowFrequency = 80.0f;  // below it, sinusoids are measured per channel and held steady
constexpr float kLevelFloor = 1e-7f;    // a peak whose fitted level is not above it takes no slot

std::uint32_t loudestChannel(const SpectralPitchShifter::Spectrum* spectra, std::uint32_t n, std::uint32_t bin) {
    std::uint32_t loudest = 0;
    for (std::uint32_t c = 1; c < n; ++c)
        if (std::norm(spectra[c][bin]) > std::norm(spectra[loudest][bin])) loudest = c;
    return loudest;
}

std::uint32_t tracksInUse(const SinusoidTrack* tracks) {
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < SpectralPitchShifter::kTrackSlots; ++i) count += tracks[i].inUse ? 1 : 0;
    return count;
}

// Largest one-to-one matching of sinusoid frequencies to tracks within 1.5 bins, by augmenting paths.
struct TrackMatcher {
    const SinusoidTrack* tracks;
    const float* frequencies;
    float reach;
    int matchOf[SpectralPitchShifter::kTrackSlots];
    bool visited[SpectralPitchShifter::kTrackSlots];

    bool matchTrack(int p) {
        for (std::uint32_t i = 0; i < SpectralPitchShifter::kTrackSlots; ++i) {
            const SinusoidTrack& t = tracks[i];
            if (!t.inUse || visited[i]) continue;
            const float reference = t.lastFrequency > 0.0f ? t.lastFrequency : t.frequency;
            if (std::fabs(reference - frequencies[p]) > reach) continue;
            visited[i] = true;
            if (matchOf[i] < 0 || matchTrack(matchOf[i])) {
                matchOf[i] = p;
                return true;
            }
        }
        return false;
    }

    std::uint32_t matchAll(std::uint32_t count) {
        std::fill(std::begin(matchOf), std::end(matchOf), -1);
        std::uint32_t matched = 0;
        for (std::uint32_t p = 0; p < count; ++p) {
            std::fill(std::begin(visited), std::end(visited), false);
            matched += matchTrack(int(p)) ? 1 : 0;
        }
        return matched;
    }
};

}  // namespace

void SpectralPitchShifter::trackSinusoids(std::uint32_t pair, std::uint32_t first, std::uint32_t n) {
    WorkArea& w = *work;
    for (auto& peak : peaks) peak = SpectralPeak{};
    peakCount = 0;
    sinusoidCoverage[pair] = 0.0f;
    sinusoidsOnly[pair] = false;
    tonalBinLow = kMaxFft;
    tonalBinHigh = 0;

    for (std::uint32_t c = 0; c < n; ++c)
        std::copy_n(spectrum[c].data(), binCount, w.spectrumHistory[pair][c][w.historyWrite[pair]]);
    w.historyWrite[pair] = (w.historyWrite[pair] + 1) % timing.historyFrames;
    w.historyFill[pair] = std::min(w.historyFill[pair] + 1, timing.historyFrames);

    pickPeaks(pair, first, n);
    const std::uint32_t splits = choosePeakSplits(pair, first, n);
    if (splits == 0 && peakCount > 0) findDominantTone(pair, n);

    // Two close measured peaks are measured again jointly.
    const float binHz = float(config.sampleRate) / float(fftSize);
    if (peakCount == 2 && peaks[0].kind != kPeakSplitSinusoid && peaks[1].kind != kPeakSplitSinusoid &&
        std::fabs(peaks[0].frequency - peaks[1].frequency) <= 2.5f * binHz)
        refinePartialPair(first, n, peaks, 0.0f);


    SinusoidTrack* tracks = w.tracks[pair];
    for (std::uint32_t i = 0; i < w.activeTrackCount[pair]; ++i) {
        SinusoidTrack& track = tracks[w.activeTracks[pair][i]];
        if (track.inUse) updateTrack(track, n);
    }
    bearTracks(pair, n);
    rebuildActiveTracks(pair);
    measureTonalFraction(pair, first, n);
}

void SpectralPitchShifter::pickPeaks(std::uint32_t pair, std::uint32_t first, std::uint32_t n) {
    WorkArea& w = *work;
    const std::uint32_t N = fftSize, H = hopSize, mask = N - 1;
    const float rate = float(config.sampleRate);
    const float binHz = rate / float(N);
    // Each bin's power is read up to five times below: taken once.
    float* power = w.binPowers;
    for (std::uint32_t b = 0; b < binCount; ++b) power[b] = binPower(n, b);
    auto P = [&](std::uint32_t b) { return power[b]; };
    // An exactly silent neighbour would give the logarithm -inf.
    auto logPower = [&](std::uint32_t b) { return std::log(std::max(P(b), 1e-30f)); };

    // The previous tracked hop's spectra (the history slot before the one just written): the
    // phase advance at a peak is measured against them. Only peaks need the old phase, so it is
    // taken there rather than kept for every bin.
    const Complex32* previous[2] = {nullptr, nullptr};
    if (w.historyFill[pair] >= 2) {
        const std::uint32_t B = timing.historyFrames, slot = (w.historyWrite[pair] + B - 2) % B;
        for (std::uint32_t c = 0; c < n; ++c) previous[c] = w.spectrumHistory[pair][c][slot];
    }

    // Every peak of the frame with its frequency, tonality and loudest channel, in bin order.
    std::uint32_t candidateCount = 0;
    std::uint32_t loggedBin = ~0u;  // none yet
    float loggedPower = 0.0f;
    for (std::uint32_t b = 1; b + 1 < binCount; ++b) {
        const float Pb = P(b);
        const bool isPeak = Pb > 1e-10f && ((P(b - 1) <= Pb && Pb > P(b + 1)) ||
                                            (b == 1 && Pb > P(2) && P(0) + Pb > 1e-10f));
        if (!isPeak) continue;
        SpectralPeak peak{};
        // Peaks two bins apart share a neighbour: its logarithm is kept from the peak before.
        const float lm = b - 1 == loggedBin ? loggedPower : logPower(b - 1), l0 = logPower(b), lp = logPower(b + 1);
        loggedBin = b + 1;
        loggedPower = lp;
        const float denominator = lm - 2.0f * l0 + lp;
        const float offset = std::fabs(denominator) > 1e-6f ? clampf(0.5f * (lm - lp) / denominator, -0.5f, 0.5f) : 0.0f;
        float f = (float(b) + offset) * binHz;

        // The phase advance since the previous hop refines the frequency.
        const std::uint32_t loud = loudestChannel(spectrum, n, b);
        const Complex32 X = spectrum[loud][b];
        const Complex32 old = previous[loud] != nullptr ? previous[loud][b] : Complex32{};
        peak.binMark = std::norm(old) > 1e-20f;
        if (peak.binMark) {
            const float d = wrapPhase(std::arg(X) - std::arg(old) - kTwoPiF * float(b) * float(H) / float(N));
            f = (float(b) + d * float(N) / (kTwoPiF * float(H))) * binHz;
        }
        f = clampf(f, 1.0f, rate / 2.0f - 1.0f);

        // Lowest bins: the autocorrelation at lags 16 and 32 measures the frequency of a low
        // tone better than the few bins below it, and tells how sinusoidal the signal is.
        if (b < 5) {
            const float* ring = inputRing[first + loud];
            const std::uint64_t start = sampleCounter - (N - 1);
            auto x = [&](std::uint32_t i) { return ring[(start + i) & mask]; };
            double num = 0.0, den = 0.0;
            for (std::uint32_t i = 32; i < N; ++i) {
                const double w2 = double(window[i]) * window[i];
                num += w2 * x(i - 16) * (double(x(i)) + x(i - 32));
                den += 2.0 * w2 * x(i - 16) * x(i - 16);
            }
            double r = 0.0;
            if (den > 1e-20) {
                r = std::clamp(num / den, -1.0, 1.0);
                const float fAc = float(std::acos(r) * rate / 100.53096771240234);
                if (std::fabs(fAc - f) <= 1.5f * binHz) f = fAc;
            }
            double error = 0.0, energy = 0.0;
            for (std::uint32_t i = 32; i < N; ++i) {
                const double w2 = double(window[i]) * window[i];
                const double e = double(x(i)) + x(i - 32) - 2.0 * r * x(i - 16);
                error += w2 * e * e;
                energy += w2 * (double(x(i)) * x(i) + double(x(i - 32)) * x(i - 32) + 2.0 * double(x(i - 16)) * x(i - 16));
            }
            peak.tonality = float(std::clamp(1.0 - error / std::max(energy, 1e-30), 0.0, 1.0));
        }

        peak.frequency = f;
        peak.peakPower = Pb;
        peak.peakBin = b;
        w.peakCandidates[candidateCount++] = PeakCandidate{peak, loud, 0, 0, 0};
    }

    // The table takes the peaks in bin order, each only after its fit found a level in it. Most
    // peaks that enter a full table are pushed out again by stronger ones, and their fits would
    // be wasted: the table is first filled as if every level cleared the floor, and then each
    // peak that entered is shown to clear it, by its fit when it stayed and by a bound of its
    // fit (fit_bound.hpp) when it left. When one fails, the table is filled again, fitting each
    // peak as it comes, as the plain procedure does; the fits already taken serve again.
    for (std::uint32_t c = 0; c < n; ++c) w.fitProbeReady[c] = false;
    std::uint32_t slotOf[kMaxPeaks];
    std::uint32_t count = fillPeakTable(candidateCount, first, n, false, slotOf);
    bool cleared = true;
    for (std::uint32_t i = 0; i < count; ++i) w.peakCandidates[slotOf[i]].kept = 1;
    for (std::uint32_t k = 0; k < candidateCount && cleared; ++k) {
        PeakCandidate& candidate = w.peakCandidates[k];
        if (!candidate.entered || (!candidate.kept && candidateClearsFloor(candidate, first, n))) continue;
        measureCandidate(candidate, first, n);
        cleared = candidate.peak.level > kLevelFloor;
    }
    if (!cleared) count = fillPeakTable(candidateCount, first, n, true, slotOf);

    std::uint32_t loudOf[kMaxPeaks] = {};
    for (std::uint32_t i = 0; i < count; ++i) {
        peaks[i] = w.peakCandidates[slotOf[i]].peak;
        loudOf[i] = w.peakCandidates[slotOf[i]].loud;
    }
    peakCount = count;

    // The tone model only for the peaks the table kept.
    for (std::uint32_t i = 0; i < peakCount; ++i) {
        SpectralPeak& peak = peaks[i];
        peak.toneModel = modelBinTone(pair, loudOf[i], peak.peakBin, peak.frequency);
        peak.stable = peak.toneModel.steadyTone || (peak.frequency < kLowFrequency && peak.tonality >= 0.995f);
        peak.kind = peak.stable;
    }
}

// Amplitude and phase of the peak per channel, its dominant channel and its level. At 80 Hz and
// above one fit on the loudest channel, the others by their bin ratio to it; below, one fit
// per channel.
void SpectralPitchShifter::measurePeak(SpectralPeak& peak, std::uint32_t first, std::uint32_t n,
                                       std::uint32_t loud) const {
    const std::uint32_t b = peak.peakBin;
    const float f = peak.frequency;
    if (f >= kLowFrequency) {
        const Complex32 X = spectrum[loud][b];
        float amplitude = 0.0f, phase = 0.0f;
        fitSinusoidAt(first + loud, f, amplitude, phase);
        for (std::uint32_t c = 0; c < n; ++c) {
            if (c == loud) {
                peak.amplitude[c] = amplitude;
                peak.phase[c] = phase;
                continue;
            }
            const Complex32 q = std::abs(X) <= 1e-12f ? Complex32{} : spectrum[c][b] / X;
            peak.amplitude[c] = std::abs(q) * amplitude;
            peak.phase[c] = wrapPhase(std::arg(q) + phase);
        }
    } else {
        for (std::uint32_t c = 0; c < n; ++c) fitSinusoidAt(first + c, f, peak.amplitude[c], peak.phase[c]);
    }
    float power = 0.0f;
    for (std::uint32_t c = 0; c < n; ++c) {
        if (peak.amplitude[c] > peak.amplitude[peak.dominantChannel]) peak.dominantChannel = c;
        power += peak.amplitude[c] * peak.amplitude[c];
    }
    peak.level = std::sqrt(power);
    peak.dominantPhase = peak.phase[peak.dominantChannel];
}

// The peak table filled from the frame's candidates in bin order: a peak takes the slot of a
// held peak within half a bin only when stronger, of the weakest in a full table only when
// stronger, else a free slot. When `measuring`, a peak enters only when its fit finds a level
// above the floor (one it fails must not push out another); otherwise every peak that takes a
// slot is marked as entered. Returns the number of held peaks, `slotOf` their candidates.
std::uint32_t SpectralPitchShifter::fillPeakTable(std::uint32_t candidateCount, std::uint32_t first, std::uint32_t n,
                                                  bool measuring, std::uint32_t* slotOf) {
    const float binHz = float(config.sampleRate) / float(fftSize);
    static_assert(PeakSlots::kCapacity == kMaxPeaks);
    PeakSlots held;
    for (std::uint32_t k = 0; k < candidateCount; ++k) {
        PeakCandidate& candidate = work->peakCandidates[k];
        const float f = candidate.peak.frequency, Pb = candidate.peak.peakPower;
        std::uint32_t slot = held.findNear(f, 0.5f * binHz);
        if (slot < held.count()) {
            if (!(Pb > held.power(slot))) continue;
        } else if (held.count() == kMaxPeaks) {
            slot = held.findWeakest();
            if (!(Pb > held.power(slot))) continue;
        }
        if (measuring) {
            measureCandidate(candidate, first, n);
            if (!(candidate.peak.level > kLevelFloor)) continue;
        } else {
            candidate.entered = 1;
        }
        slotOf[slot] = k;
        held.set(slot, f, Pb);
    }
    return held.count();
}

void SpectralPitchShifter::measureCandidate(PeakCandidate& candidate, std::uint32_t first,
                                            std::uint32_t n) const {
    if (candidate.measured) return;
    measurePeak(candidate.peak, first, n, candidate.loud);
    candidate.measured = 1;
}

// True when the candidate's level will certainly clear the floor once measured: at 80 Hz and above
// its fit amplitude is at least 2e-6 (its projection at least 2e-6 of the weight sum), and no
// other channel's bin ratio is NaN. False says nothing.
bool SpectralPitchShifter::candidateClearsFloor(const PeakCandidate& candidate, std::uint32_t first,
                                                std::uint32_t n) {
    const SpectralPeak& peak = candidate.peak;
    if (!(peak.frequency >= kLowFrequency)) return false;
    WorkArea& w = *work;
    const std::uint32_t loud = candidate.loud, N = fftSize;
    if (!w.fitProbeReady[loud]) {
        w.fitProbeFrame[loud] =
            prepareFitProbe(inputRing[first + loud], sampleCounter - N + 1, N - 1, window, N, w.fitProbe[loud]);
        w.fitProbeReady[loud] = true;
    }
    const double frequency = kTwoPi * double(peak.frequency) / double(config.sampleRate);
    const FitProbeFrame& frame = w.fitProbeFrame[loud];
    if (!(fitProjectionLowerBound(w.fitProbe[loud], N, frequency, frame) > 2e-6 * frame.weightSum)) return false;
    const Complex32 X = spectrum[loud][peak.peakBin];
    for (std::uint32_t c = 0; c < n; ++c) {
        if (c == loud) continue;
        const Complex32 q = std::abs(X) <= 1e-12f ? Complex32{} : spectrum[c][peak.peakBin] / X;
        if (std::isnan(std::abs(q))) return false;
    }
    return true;
}

// Splits up to two double peaks into sinusoid pairs, when the peak table and the free track
// slots can take them; returns the number of accepted splits.
std::uint32_t SpectralPitchShifter::choosePeakSplits(std::uint32_t pair, std::uint32_t first, std::uint32_t n) {
    const float binHz = float(config.sampleRate) / float(fftSize);
    SplitCandidateList list;
    for (std::uint32_t i = 0; i < peakCount; ++i) {
        if (peaks[i].frequency < kLowFrequency || !peaks[i].toneModel.twoTones) continue;
        list.offer(makeSplitCandidate(peaks[i], i, binHz, binCount, [&](std::uint32_t b) { return binPower(n, b); }));
    }
    if (list.count == 0) return 0;
    list.sortByRank();

    const SinusoidTrack* tracks = work->tracks[pair];
    const std::uint32_t inUse = tracksInUse(tracks);
    const std::uint32_t freeSlots = inUse >= kMaxTracks ? 0 : kMaxTracks - inUse;
    PeakSplit accepted[2];
    std::uint32_t acceptedCount = 0;
    auto outsideRanges = [&](const SpectralPeak& peak, const PeakSplitCandidate* extra) {
        for (std::uint32_t a = 0; a < acceptedCount; ++a)
            if (accepted[a].candidate.firstBin <= peak.peakBin && peak.peakBin <= accepted[a].candidate.lastBin)
                return false;
        return !(extra && extra->firstBin <= peak.peakBin && peak.peakBin <= extra->lastBin);
    };
    for (std::uint32_t i = 0; i < list.count && acceptedCount < 2; ++i) {
        const PeakSplitCandidate& candidate = list.held[i];
        bool overlaps = false;
        for (std::uint32_t a = 0; a < acceptedCount; ++a) overlaps |= candidatesOverlap(candidate, accepted[a].candidate);
        if (overlaps) continue;
        SpectralPeak sinusoids[2]{};
        const float poles[2] = {candidate.peak.toneModel.lowerFrequency, candidate.peak.toneModel.upperFrequency};
        for (int p = 0; p < 2; ++p) {
            sinusoids[p].frequency = poles[p];
            sinusoids[p].peakPower = candidate.peak.peakPower / 2.0f;
            const double bin = std::round(double(poles[p]) / binHz);
            sinusoids[p].peakBin = std::uint32_t(std::clamp(bin, 1.0, double(binCount - 2)));
            sinusoids[p].binMark = 1;
            sinusoids[p].stable = 1;
            sinusoids[p].toneModel.twoTones = 1;
            sinusoids[p].kind = kPeakSplitSinusoid;
        }
        if (!refinePartialPair(first, n, sinusoids, candidate.peak.stable ? 0.5f : 0.2f)) continue;
        std::uint32_t remaining = 0;
        for (std::uint32_t p = 0; p < peakCount; ++p) remaining += outsideRanges(peaks[p], &candidate) ? 1 : 0;
        if (remaining + 2 * (acceptedCount + 1) > kMaxPeaks) continue;
        float frequencies[6];
        std::uint32_t count = 0;
        for (std::uint32_t a = 0; a < acceptedCount; ++a) {
            frequencies[count++] = accepted[a].lower.frequency;
            frequencies[count++] = accepted[a].upper.frequency;
        }
        frequencies[count++] = sinusoids[0].frequency;
        frequencies[count++] = sinusoids[1].frequency;
        TrackMatcher matcher{tracks, frequencies, 1.5f * binHz, {}, {}};
        if (count > freeSlots + matcher.matchAll(count)) continue;
        accepted[acceptedCount++] = PeakSplit{candidate, sinusoids[0], sinusoids[1]};
    }
    if (acceptedCount == 0) return 0;
    if (acceptedCount == 2 && splitOrderBefore(accepted[1], accepted[0])) std::swap(accepted[0], accepted[1]);

    SpectralPeak rebuilt[kMaxPeaks];
    std::uint32_t count = 0;
    for (std::uint32_t a = 0; a < acceptedCount; ++a) {
        rebuilt[count++] = accepted[a].lower;
        rebuilt[count++] = accepted[a].upper;
    }
    for (std::uint32_t p = 0; p < peakCount && count < kMaxPeaks; ++p)
        if (outsideRanges(peaks[p], nullptr)) rebuilt[count++] = peaks[p];
    std::copy_n(rebuilt, count, peaks);
    for (std::uint32_t p = count; p < kMaxPeaks; ++p) peaks[p] = SpectralPeak{};
    peakCount = count;
    return acceptedCount;
}

// A pair whose energy sits around one linear-phase peak holds a pure tone: its sinusoids alone
// make the output. A coherent dominant peak marks the bins around it for linear remapping.
void SpectralPitchShifter::findDominantTone(std::uint32_t pair, std::uint32_t n) {
    auto ranksAbove = [](const SpectralPeak& a, const SpectralPeak& b) {
        const bool aDouble = a.frequency >= kLowFrequency && a.toneModel.twoTones;
        const bool bDouble = b.frequency >= kLowFrequency && b.toneModel.twoTones;
        if (aDouble != bDouble) return aDouble;
        return a.peakPower > b.peakPower;
    };
    std::uint32_t dominant = 0;
    for (std::uint32_t i = 1; i < peakCount; ++i)
        if (ranksAbove(peaks[i], peaks[dominant])) dominant = i;
    SpectralPeak& peak = peaks[dominant];
    double total = 0.0, near = 0.0;
    for (std::uint32_t b = 1; b + 1 < binCount; ++b) {
        const float power = binPower(n, b);
        total += power;
        if ((b > peak.peakBin ? b - peak.peakBin : peak.peakBin - b) <= 3) near += power;
    }
    if (peak.frequency < kLowFrequency || peak.toneModel.twoTones) return;
    if (peak.toneModel.linearPhase && near >= 0.999 * std::max(total, 1e-30)) {
        peak.stable = 1;
        peak.kind = kPeakPureTone;
        sinusoidsOnly[pair] = true;
    } else if (peak.toneModel.coherent) {
        tonalBinLow = peak.peakBin < 4 ? 0 : peak.peakBin - 3;
        tonalBinHigh = std::min(peak.peakBin + 3, binCount - 1);
        sinusoidCoverage[pair] = 1.0f;
    }
}

// Matches one running track to the best unclaimed peak near it, or lets it fade.
void SpectralPitchShifter::updateTrack(SinusoidTrack& track, std::uint32_t n) {
    const float rate = float(config.sampleRate);
    const float binHz = rate / float(fftSize), H = float(hopSize);
    const float hopSeconds = float(hopSize) / rate;
    const float reach = std::max(std::fabs(track.frequencySlope) * hopSeconds + 0.5f * binHz, 1.5f * binHz);
    const float predicted = track.lastFrequency * kTwoPiF * hopSeconds + track.referencePhase;
    auto levelChange = [&](const SpectralPeak& p) {
        return std::log(std::max(p.level, 1e-9f) / std::max(track.amplitude, 1e-9f));
    };
    auto candidate = [&](const SpectralPeak& p) {
        return !p.claimed && std::fabs(p.frequency - track.frequency) <= reach;
    };
    auto phaseError = [&](const SpectralPeak& p) { return std::fabs(wrapPhase(p.phase[track.channel] - predicted)); };
    // The smallest phase error first; then, among the errors within 1e-6 of that one (a window that
    // stays where the smallest error is), the smallest level change, the first on ties.
    float smallestE = 0.0f;
    bool any = false;
    for (std::uint32_t i = 0; i < peakCount; ++i) {
        if (!candidate(peaks[i])) continue;
        const float e = phaseError(peaks[i]);
        if (!any || e < smallestE) smallestE = e;
        any = true;
    }
    int best = -1;
    float bestL = 0.0f;
    for (std::uint32_t i = 0; any && i < peakCount; ++i) {
        if (!candidate(peaks[i]) || phaseError(peaks[i]) > smallestE + 1e-6f) continue;
        const float l = std::fabs(levelChange(peaks[i]));
        if (best < 0 || l < bestL) {
            best = int(i);
            bestL = l;
        }
    }
    if (best < 0) {
        track.gainTarget = std::max(0.0f, track.gainTarget - timing.hopScale);
        track.gainStep = (track.gainTarget - track.gain) / H;
        track.voicingTarget = 0.0f;
        track.voicingStep = -track.voicing / H;
        track.highStep[0] = track.highStep[1] = 0.0f;
        track.phaseCorrection = track.unshiftedCorrection = 0.0f;
        track.misses += 1;
        if (track.misses >= 32 && track.gain <= 0.0001f) track = SinusoidTrack{};
        return;
    }

    SpectralPeak& p = peaks[best];
    p.claimed = 1;
    const float phi = p.phase[track.channel];
    const float f = p.frequency;
    const float df = f - track.lastFrequency;
    const float e = wrapPhase(phi - predicted);
    const float l = levelChange(p);
    const bool high = f >= kLowFrequency;
    const bool unstable = high ? std::fabs(e) > 0.25f : p.tonality < 0.995f;
    const bool confident = p.binMark && !unstable && std::fabs(df) <= 0.5f * binHz && std::fabs(l) <= 0.5f;
    track.gainTarget = clampf(track.gainTarget + (confident ? timing.hopScale : -timing.hopScale), 0.0f, 1.0f);
    track.gainStep = (track.gainTarget - track.gain) / H;

    bool voiced;
    if (high)
        voiced = p.stable && (p.kind >= kPeakSplitSinusoid || confident);
    else
        voiced = track.gain >= 0.999f;
    track.voicingTarget = voiced ? 1.0f : 0.0f;
    track.kind = voiced ? p.kind : 0;
    track.voicingStep = (track.voicingTarget - track.voicing) / H;

    track.phaseCorrection = high ? clampf(e * pitchRatio, -timing.finerStep, timing.finerStep) / H : 0.0f;
    const float omega = kTwoPiF * f / rate;
    const float u = wrapPhase(omega + phi - track.unshiftedPhase);
    if (std::fabs(u) > 0.01f) {
        track.unshiftedCorrection = u / H;
    } else {
        track.unshiftedPhase = wrapPhase(omega + phi);
        track.unshiftedCorrection = 0.0f;
    }

    const bool mature = track.age >= 4 && track.gainTarget >= 0.75f;
    const bool held = !high && track.gain >= 0.999f && track.gainTarget >= 0.999f;
    const float slope = df / hopSeconds;
    track.frequencySlope = mature && high && std::fabs(slope) >= 10.0f ? clampf(slope, -4000.0f, 4000.0f) : 0.0f;
    float amplitudeTarget;
    if (held) {
        track.frequencySlope = 0.0f;
        amplitudeTarget = track.amplitude;
    } else {
        if (!mature || track.frequencySlope != 0.0f || !high)
            track.frequency = f;
        else
            track.frequency += (f - track.frequency) * timing.fineStep;
        amplitudeTarget = mature ? track.amplitude + (p.level - track.amplitude) * timing.fineStep : p.level;
    }
    track.amplitudeStep = (amplitudeTarget - track.amplitude) / H;

    for (std::uint32_t c = 0; c < n; ++c) {
        const float a = p.amplitude[c];
        const float lowTarget =
            held ? track.lowAmplitude[c]
                 : (mature ? track.lowAmplitude[c] + (a - track.lowAmplitude[c]) * timing.fineStep : a);
        const float highTarget = high ? std::max(0.0f, 3.0f * a - 2.0f * track.lastAmplitude[c]) : track.lowAmplitude[c];
        track.lowStep[c] = (lowTarget - track.lowAmplitude[c]) / H;
        track.highStep[c] = (highTarget - track.highAmplitude[c]) / H;
        track.lastAmplitude[c] = a;
        track.phaseOffset[c] = wrapPhase(p.phase[c] - phi);
    }
    track.referencePhase = phi;
    track.unshiftedFrequency = track.lastFrequency = f;
    track.misses = 0;
    track.age += 1;
}

// Unclaimed peaks start tracks in free slots while fewer than 16 are in use.
void SpectralPitchShifter::bearTracks(std::uint32_t pair, std::uint32_t n) {
    SinusoidTrack* tracks = work->tracks[pair];
    const float rate = float(config.sampleRate), H = float(hopSize);
    std::uint32_t inUse = tracksInUse(tracks);
    std::uint32_t slot = 0;
    for (std::uint32_t i = 0; i < peakCount; ++i) {
        const SpectralPeak& p = peaks[i];
        if (p.claimed) continue;
        if (inUse >= kMaxTracks) break;
        while (slot < kTrackSlots && tracks[slot].inUse) ++slot;
        if (slot == kTrackSlots) break;
        SinusoidTrack t{};
        const float omega = kTwoPiF * p.frequency / rate;
        t.unshiftedPhase = wrapPhase(omega + p.dominantPhase);
        t.phase = wrapPhase(pitchRatio * omega + p.dominantPhase);
        t.frequency = t.unshiftedFrequency = t.lastFrequency = p.frequency;
        t.amplitude = p.level;
        t.age = 1;
        t.voicingTarget = p.stable && p.kind >= kPeakSplitSinusoid ? 1.0f : 0.0f;
        t.voicingStep = t.voicingTarget / H;
        t.kind = t.voicingTarget > 0.0f ? p.kind : 0;
        t.channel = p.dominantChannel;
        t.referencePhase = p.dominantPhase;
        for (std::uint32_t c = 0; c < 2; ++c) {
            t.lowAmplitude[c] = t.highAmplitude[c] = t.lastAmplitude[c] = p.amplitude[c];
            if (c < n) t.phaseOffset[c] = wrapPhase(p.phase[c] - p.dominantPhase);
        }
        t.inUse = 1;
        tracks[slot] = t;
        ++inUse;
    }
}

void SpectralPitchShifter::rebuildActiveTracks(std::uint32_t pair) {
    std::uint32_t count = 0;
    bool mature = false;
    for (std::uint32_t i = 0; i < kTrackSlots; ++i) {
        const SinusoidTrack& track = work->tracks[pair][i];
        if (!track.inUse) continue;
        work->activeTracks[pair][count++] = std::uint8_t(i);
        mature = mature || (track.age > 3 && track.gainTarget >= 0.75f);
    }
    work->activeTrackCount[pair] = count;
    work->matureTrack[pair] = mature;
}

}  // namespace zemb
