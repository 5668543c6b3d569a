#pragma once
// Last tidying of a fitted set: no band that does nothing, no two bands acting as
// one, and any slot left free offered to the largest errors left.

#include "autoeq/autoeq_settings.hpp"
#include "dsp/eq_band.hpp"

#include <span>
#include <vector>

namespace zemb {

// Bands of less than 0.05 dB are dropped and bands of one type acting as one (frequencies within
// 0.01 octave, Qs within 2 %) become one band with their gains summed (within the gain limits).
// When the set then holds fewer bands than the settings ask for, new bands go to the largest
// remaining errors inside the band-frequency range, refitted to the correction (capped at
// maxPreampDb within the limits, and with the boosts scaled under it); that grown set is kept only
// when it scores better. The bands stay sorted by frequency.
void tidyBandSet(std::span<const float> correction, std::span<const float> grid, std::vector<EQBand>& bands,
                 const AutoEQSettings& settings);

}  // namespace zemb
