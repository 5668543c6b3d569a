#pragma once
// Numeric toolbox of the equalizer curves: the dB response of a band list on a
// frequency grid, logarithmic grids, interpolation and resampling, fractional-
// octave smoothing, the precomputed angles of a grid, and curve arithmetic.
// Curves are 32-bit floats (Hz ascending, levels in dB); results are new sequences.

#include "autoeq/band_response_cache.hpp"
#include "dsp/biquad_design.hpp"
#include "dsp/eq_band.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zemb {

// Cosines and sines of w and 2w for every frequency of a grid at one sample rate,
// so band responses on that grid need no trigonometry. The angles are read-only and
// shared by every copy, so a helper thread's copy costs no arithmetic; the store of
// computed responses is not shared (a copy starts empty) and is used by one thread at a
// time, even through a const reference.
struct TrigGrid {
    double sampleRate = 0.0;
    std::shared_ptr<const std::vector<double>> angles;  // the four rows below, one after another
    std::span<const double> cosW;
    std::span<const double> sinW;
    std::span<const double> cos2W;
    std::span<const double> sin2W;
    mutable BandResponseCache responses;

    std::size_t size() const { return cosW.size(); }
};

// --- Band-set responses ------------------------------------------------------

// Level in dB of the enabled bands at every grid frequency (0 where there is none).
std::vector<float> bandsResponseDb(std::span<const EQBand> bands, std::span<const float> grid, double sampleRate);
// Same into a caller's buffer (resized); keeps a per-thread scratch so steady use allocates nothing.
void bandsResponseDbInto(std::span<const EQBand> bands, std::span<const float> grid, std::vector<float>& out,
                         double sampleRate);
// Level in dB of one section at the angles w and 2w of one frequency (the term cascadeGainDb sums).
float sectionGainDb(const BiquadCoefficients& c, double cosW, double sinW, double cos2W, double sin2W);
// Sum of the sections to add minus the sections to subtract, in dB, at one frequency.
float cascadeGainDb(std::span<const BiquadCoefficients> add, double frequencyHz, double sampleRate,
                    std::span<const BiquadCoefficients> subtract);

// --- Grids and interpolation ---------------------------------------------------

// count frequencies from lowest to highest, equally spaced in log frequency.
std::vector<float> logFrequencyGrid(float lowestHz, float highestHz, std::int32_t count);
// Linear interpolation of a curve at one frequency, holding the end values outside it.
float interpolateCurveLinear(std::span<const float> freqs, std::span<const float> values, float frequencyHz);
// The curve read at every grid frequency.
std::vector<float> resampleCurve(std::span<const float> freqs, std::span<const float> values,
                                 std::span<const float> grid);
// A copy of the values shifted to read 0 dB at the frequency (unchanged when that is impossible).
std::vector<float> normalizeCurveAt(std::span<const float> freqs, std::span<const float> values, float frequencyHz);
// Plain mean over a window of widthOctaves around every point.
std::vector<float> smoothFractionalOctave(std::span<const float> values, std::span<const float> freqs,
                                          float widthOctaves);
// Angles of the grid's frequencies at the sample rate.
TrigGrid makeTrigGrid(std::span<const float> grid, double sampleRate);

// --- Curve arithmetic (element by element, 32-bit) -----------------------------

std::vector<float> addCurves(std::span<const float> a, std::span<const float> b);  // a + b, shorter length
void addCurvesInto(std::span<const float> a, std::span<const float> b, std::vector<float>& out);  // a + b into out
std::vector<float> sumCurves(std::span<const float> a, std::span<const float> b);  // a + b over a's length
std::vector<float> addScaledCurve(std::span<const float> a, std::span<const float> b, float scale);  // a + scale*b
std::vector<float> subtractCurves(std::span<const float> a, std::span<const float> b);               // b - a
std::vector<float> subtractScaledCurve(std::span<const float> a, std::span<const float> b,
                                       float scale);  // a - clamp(scale,0,1)*b

// --- Small predicates of the System EQ band table ------------------------------

// A drag of a band row from one place to another is possible.
bool isValidBandMove(std::int32_t from, std::int32_t to, bool busy);
// The hovered row accepts the dragged band.
bool isBandDropTarget(std::int32_t from, std::int32_t to, bool busy, bool hovered);
// An action would change at least one band.
bool hasChangedBands(std::int32_t count);
// Preamp shown while previewing a preset: the lower one unless told to keep the first.
float previewPreampDb(float first, float second, bool keepFirst);

}  // namespace zemb
