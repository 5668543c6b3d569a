#pragma once
// The ordinary fit: edge shelves where the ends of the correction ask for them,
// then peaking bands one at a time at the largest remaining weighted error,
// followed by a local refinement and a gain polish.

#include "autoeq/autoeq_settings.hpp"
#include "autoeq/curve_math.hpp"
#include "dsp/eq_band.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace zemb {

std::vector<EQBand> placeBandsGreedy(std::span<const float> measurement, std::span<const float> target,
                                     std::span<const float> grid, const AutoEQSettings& settings);
// The given seed, or else the greedy placement made as an ordinary fit (algorithm 0).
std::vector<EQBand> seedOrGreedyPlacement(std::span<const float> measurement, std::span<const float> target,
                                          std::span<const float> grid, const AutoEQSettings& settings,
                                          const std::optional<std::vector<EQBand>>& seed);
// Appends at most one low and one high shelf fitted to the ends of the curve.
void fitEdgeShelves(std::vector<EQBand>& bands, std::span<const float> curve, std::span<const float> grid,
                    const AutoEQSettings& settings, const TrigGrid& trig);
// Best peaking band at a residual peak from a small grid search (upperHz <= 0: maxFreqHz).
EQBand fitPeakBand(std::size_t peakIndex, std::span<const float> residual, std::span<const float> grid,
                   const AutoEQSettings& settings, const TrigGrid& trig, float upperHz);
// One gain refit of the whole set, kept only when it lowers the score without a larger peak error.
void polishBands(std::span<const float> measurement, std::span<const float> target, std::span<const float> grid,
                 std::vector<EQBand>& bands, const AutoEQSettings& settings);
float bandSetObjective(std::span<const float> error, std::span<const float> grid, std::span<const EQBand> bands,
                       const AutoEQSettings& settings);
// Largest |error - response| within the settings' range (0 when no point).
float peakAbsResidual(std::span<const float> error, std::span<const float> grid, std::span<const EQBand> bands,
                      const AutoEQSettings& settings);

}  // namespace zemb
