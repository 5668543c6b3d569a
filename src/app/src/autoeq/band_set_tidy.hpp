#pragma once
// Last tidying of a fitted set: no band that does nothing, no two bands acting as
// one, and any slot left free offered to the largest errors left.

#include "autoeq/autoeq_settings.hpp"
#include "dsp/eq_band.hpp"

#include <span>
#include <vector>

namespace zemb {

// Which tidying: of a candidate set while the fit chooses among them, or of the set it returns.
enum class TidyPass { Candidate, Last };

// Bands of less than 0.05 dB are dropped and bands of one type acting as one (frequencies within
// 0.01 octave, Qs within 2 %) become one band with their gains summed (within the gain limits).
// The last pass also keeps only the strongest of the peaking bands at the low band-frequency limit
// (within 1/24 octave of it), with the gains refitted when that scores better: a second band there
// only chases the error at the edge's last points. The candidates keep such bands, as the choice
// among them weighs each set's error at the bass edge.
// When the set then holds fewer bands than the settings ask for, new bands go to the largest
// remaining errors inside the band-frequency range, refitted to the correction (capped at
// maxPreampDb within the limits, and with the boosts scaled under it); that grown set is kept only
// when it scores better. The bands stay sorted by frequency.
void tidyBandSet(std::span<const float> correction, std::span<const float> grid, std::vector<EQBand>& bands,
                 const AutoEQSettings& settings, TidyPass pass = TidyPass::Last);

}  // namespace zemb
