#pragma once
// A fitted set's bands at the edge of the band-frequency range, and pairs of bands that work
// against each other, earn their slots: each is kept only where it lowers the error by more than
// the set with one band there and the slot given to the largest error left.

#include "autoeq/autoeq_settings.hpp"
#include "dsp/eq_band.hpp"

#include <span>
#include <vector>

namespace zemb {

// A peaking band centred within 1/6 octave of the lowest or the highest band frequency: it reaches
// the errors inside the range only by one skirt.
bool bandAtRangeEdge(const EQBand& band, std::span<const float> grid, const AutoEQSettings& settings);

// Two bands of opposite gain centred within 1/6 octave of each other, where at least half of the
// weaker one's weighted effect over the fit range is undone by the other.
bool bandsWorkAgainstEachOther(const EQBand& a, const EQBand& b, std::span<const float> grid,
                               const AutoEQSettings& settings);

// Each edge band and each opposing pair in turn: the set without the edge band, or without the
// weaker band of the pair, gets its gains refitted to the correction and its freed slot filled at
// the largest error left (within the limits), and so does the set with one band, away from the
// edges, fitted to what the edge band or the pair did together; the better of the two replaces the
// fitted set unless the fitted one is lower by more than 0.02 in both its score and its weighted
// rms error. A replacement that brings a conflict of the same count back must score lower by that
// much, and none scores worse than no bands. The result is sorted by frequency.
void settleConflictingBands(std::span<const float> correction, std::span<const float> grid,
                            std::vector<EQBand>& bands, const AutoEQSettings& settings);

}  // namespace zemb
