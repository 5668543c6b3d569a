#pragma once
// Split candidates: peaks whose bin behaves like two close sinusoids, ranked by how much energy
// a two-tone model explains, kept as the best sixteen, and tested for overlap.

#include <cmath>
#include <cstdint>

#include "dsp/fft_pitch/pitch_records.hpp"

namespace zemb {

// The candidate of peak `peakIndex`; `binPower` (bin -> f32) gives the pair's power of one bin.
template <typename BinPower>
PeakSplitCandidate makeSplitCandidate(const SpectralPeak& peak, std::uint32_t peakIndex, float binSpacing,
                                      std::uint32_t binCount, BinPower binPower);

// Strict total order: higher score first, then lower bins, pole bins and peak index.
bool ranksBefore(const PeakSplitCandidate& a, const PeakSplitCandidate& b);

// The best sixteen candidates of one frame, offered in peak-table order.
struct SplitCandidateList {
    static constexpr std::uint32_t kCapacity = 16;
    PeakSplitCandidate held[kCapacity];
    std::uint32_t count = 0;

    void offer(const PeakSplitCandidate& candidate);
    void sortByRank();
};

bool candidatesOverlap(const PeakSplitCandidate& a, const PeakSplitCandidate& b);
bool candidateCoversBin(const PeakSplitCandidate& candidate, float bin);

// Accepted splits of one frame are kept in this order: lower sinusoid's frequency, then peak index.
bool splitOrderBefore(const PeakSplit& a, const PeakSplit& b);

template <typename BinPower>
PeakSplitCandidate makeSplitCandidate(const SpectralPeak& peak, std::uint32_t peakIndex, float binSpacing,
                                      std::uint32_t binCount, BinPower binPower) {
    PeakSplitCandidate c;
    c.peak = peak;
    c.peakIndex = peakIndex;
    c.lowerPoleBin = peak.toneModel.lowerFrequency / binSpacing;
    c.upperPoleBin = peak.toneModel.upperFrequency / binSpacing;
    auto clampBin = [&](double b) -> std::uint32_t {
        if (b > double(binCount - 2)) return binCount - 2;
        if (b < 1.0) return 1;
        return std::uint32_t(b);
    };
    const float lowPole = c.lowerPoleBin < c.upperPoleBin ? c.lowerPoleBin : c.upperPoleBin;
    const float highPole = c.lowerPoleBin < c.upperPoleBin ? c.upperPoleBin : c.lowerPoleBin;
    c.firstBin = clampBin(std::floor(double(lowPole)) - 3.0);
    c.lastBin = clampBin(std::ceil(double(highPole)) + 3.0);
    double energy = 0.0;
    for (std::uint32_t b = c.firstBin; b <= c.lastBin; ++b) energy += double(binPower(b));
    double improvement = 1.0;
    if (std::isfinite(peak.toneModel.onePoleResidual)) {
        const double one = peak.toneModel.onePoleResidual, two = peak.toneModel.twoPoleResidual;
        improvement = (one - two) / (one > 1e-30 ? one : 1e-30);
        improvement = improvement < 0.0 ? 0.0 : (improvement > 1.0 ? 1.0 : improvement);
    }
    c.score = energy * improvement;
    return c;
}

}  // namespace zemb
