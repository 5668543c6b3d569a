#pragma once
// The constant level difference between a measurement and its target is the
// preamp's business, not the bands': the fit removes it first, so that moving a
// measurement up or down by any amount gives the same bands.
//
// Removing it is not enough on its own: the measurement moved by a level and the level taken out
// again differ from the unmoved one in their last bits, and a fit has comparisons that those bits
// decide. So the fit's entry rounds the error, with its level taken out, to a fixed grid far below
// what anyone hears, and every later step reads only that: a measurement moved by any level gives
// the very same bits to the fit, as long as the move itself was exact (a move whose float sum is
// rounded changes the measurement by up to half a unit in the last place, and a point that lands on
// a rounding boundary then rounds the other way).

#include "autoeq/autoeq_settings.hpp"

#include <cmath>
#include <span>
#include <vector>

namespace zemb {

// The grid, in dB, that the error with its level taken out is rounded to: a power of two, so that
// rounding is exact arithmetic. 1/256 dB is below the 0.01 dB step of published measurements and
// far below what anyone hears. A finer grid lets the half unit in the last place that a rounded
// move adds to each point cross a boundary more often (over 20 random moves of each fixture: every
// move at 2^-20 dB, one in nine at 2^-10 dB, one in 130 at 2^-7 dB); a coarser one takes the fit's
// input further from the measurement.
inline constexpr double kErrorGridDb = 0x1p-8;

// errorDb rounded to the nearest multiple of kErrorGridDb (ties to even); not finite stays as it is.
inline double onErrorGrid(double errorDb) { return std::nearbyint(errorDb / kErrorGridDb) * kErrorGridDb; }

// The measurement as the fit reads it: target - measurement with its level (levelDifferenceDb)
// taken out and rounded onto the error grid, given back as target - that error. Bit for bit the
// same for the measurement moved by any exact level. Reads the shortest of the three spans.
std::vector<float> levelFreeMeasurement(std::span<const float> measurement, std::span<const float> target,
                                        std::span<const float> grid, const AutoEQSettings& settings);

// Mean of target - measurement over the fit range, weighted by frequency as the fit's error
// measures are; 0 when no finite point lies in the range. Reads the shortest of the three spans.
double levelDifferenceDb(std::span<const float> measurement, std::span<const float> target,
                         std::span<const float> grid, const AutoEQSettings& settings);

// The level the fit works at, as an offset added to the measurement: levelDifferenceDb, and with
// limits enforced, raised further by however far the largest boost the smoothed correction asks for
// inside the band-frequency range would exceed maxPreampDb (so the bands can give every boost, the
// preamp making up the level).
double fitLevelOffsetDb(std::span<const float> measurement, std::span<const float> target,
                        std::span<const float> grid, const AutoEQSettings& settings);

}  // namespace zemb
