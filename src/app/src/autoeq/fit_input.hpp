#pragma once
// The input a fit is given: the measurement and the target read on one grid, with the measurement
// moved onto the target's mean level.

#include <cstdint>
#include <span>
#include <vector>

namespace zemb {

struct AutoEQInput {
    std::vector<float> grid;
    std::vector<float> measurement;
    std::vector<float> target;
};

// The fitter's grid: log-spaced from 20 Hz to 20 kHz, 512 points unless asked otherwise.
std::vector<float> autoEQGrid(std::int32_t points = 512);

// The points of the grid the two curves both cover, each curve's range widened by one grid step at
// either end (a curve ending just short of the grid's end still fits on the whole grid); empty when
// they share no range, a curve is empty, or fewer than two grid points remain.
std::vector<float> autoEQGridFor(std::span<const float> grid, std::span<const float> measurementHz,
                                 std::span<const float> targetHz);

// Both curves read at every grid frequency; the measurement moved by the mean of target -
// measurement over the grid (the fit corrects shape, not volume), its error against the target
// rounded onto the fit's error grid (levelFreeMeasurement says why).
AutoEQInput prepareAutoEQInput(std::span<const float> grid, std::span<const float> measurementHz,
                               std::span<const float> measurementDb, std::span<const float> targetHz,
                               std::span<const float> targetDb);

// The benchmark's input for a pair of curves without a graph: the fitter's grid of that many points
// cut to the range both curves cover, and both curves prepared on it as above. The levels the curves
// arrive at (a file set to 0 dB at 1 kHz on import, a target at its own) make no difference to the
// fit. An empty grid when the curves share no usable range.
AutoEQInput autoEQFitInput(std::span<const float> measurementHz, std::span<const float> measurementDb,
                           std::span<const float> targetHz, std::span<const float> targetDb,
                           std::int32_t points = 512);

}  // namespace zemb
