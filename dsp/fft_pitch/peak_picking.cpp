// Ranking, the best-sixteen list and the overlap tests of split candidates.

#include "dsp/fft_pitch/peak_picking.hpp"

#include <algorithm>

namespace zemb {

// Orders split candidates, keeps the best sixteen and tells whether two of them claim the same
// bins. Ties in score are settled by position and finally by peak index, so the outcome does not
// depend on the order of offers. The list stays unsorted while candidates are offered, until
// sortByRank is called.
bool ranksBefore(const PeakSplitCandidate& a, const PeakSplitCandidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.firstBin != b.firstBin) return a.firstBin < b.firstBin;
    if (a.lastBin != b.lastBin) return a.lastBin < b.lastBin;
    if (a.peak.peakBin != b.peak.peakBin) return a.peak.peakBin < b.peak.peakBin;
    if (a.lowerPoleBin != b.lowerPoleBin) return a.lowerPoleBin < b.lowerPoleBin;
    if (a.upperPoleBin != b.upperPoleBin) return a.upperPoleBin < b.upperPoleBin;
    return a.peakIndex < b.peakIndex;
}

void SplitCandidateList::offer(const PeakSplitCandidate& candidate) {
    if (count < kCapacity) {
        held[count++] = candidate;
        return;
    }
    // When the list is full, the worst held candidate is searched for and gives way only to one
    // that ranks before it.
    std::uint32_t last = 0;
    for (std::uint32_t i = 1; i < count; ++i)
        if (ranksBefore(held[last], held[i])) last = i;
    if (ranksBefore(candidate, held[last])) held[last] = candidate;
}

void SplitCandidateList::sortByRank() { std::sort(held, held + count, ranksBefore); }

bool candidateCoversBin(const PeakSplitCandidate& candidate, float bin) {
    return float(candidate.firstBin) <= bin && bin <= float(candidate.lastBin);
}

bool candidatesOverlap(const PeakSplitCandidate& a, const PeakSplitCandidate& b) {
    // Ranges include both ends, so 10 to 16 and 16 to 22 overlap.
    if (a.firstBin <= b.lastBin && b.firstBin <= a.lastBin) return true;
    if (candidateCoversBin(b, a.lowerPoleBin) || candidateCoversBin(b, a.upperPoleBin)) return true;
    if (candidateCoversBin(a, b.lowerPoleBin) || candidateCoversBin(a, b.upperPoleBin)) return true;
    // The peak's own bin is tested too, since the range is built around the poles and need not
    // contain it.
    return (b.firstBin <= a.peak.peakBin && a.peak.peakBin <= b.lastBin) ||
           (a.firstBin <= b.peak.peakBin && b.peak.peakBin <= a.lastBin);
}

bool splitOrderBefore(const PeakSplit& a, const PeakSplit& b) {
    if (a.lower.frequency != b.lower.frequency) return a.lower.frequency < b.lower.frequency;
    return a.candidate.peakIndex < b.candidate.peakIndex;
}

}  // namespace zemb
