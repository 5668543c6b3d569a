// The drawing halves of the graph computations: over-level stretches of a curve redrawn in the clip
// colour, curves coloured by a value along them, and the translucent response pair; plus the
// theme-taking forms of the headroom colour and the morph motion. Steady frames allocate nothing:
// the scratch vectors are thread-local and only grow.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "graph/band_set_morph.hpp"
#include "graph/eq_graph.hpp"
#include "graph/gradient_curve.hpp"
#include "graph/graph_capture_validation.hpp"
#include "graph/headroom.hpp"
#include "graph/over_level_regions.hpp"
#include "system_eq_presets/crossfeed_response.hpp"
#include "ui/scene2d.hpp"
#include "ui/theme.hpp"

namespace zemb {

// Pixel points of a curve in log frequency; non-finite samples and frequencies <= 0 are skipped.
void projectCurve(std::span<const float> frequencies, std::span<const float> levels, const EQGraphLayout& plot,
                  const GraphViewport& viewport, std::vector<float>& xs, std::vector<float>& ys);

void drawCurveInRanges(Scene2D& scene, const EQGraphLayout& plot, const GraphViewport& viewport,
                       std::span<const float> frequencies, std::span<const float> levels,
                       std::span<const FrequencyRange> ranges, uint32_t color, float width);
void drawOverLevelSegments(Scene2D& scene, const EQGraphLayout& plot, const GraphViewport& viewport,
                           std::span<const float> frequencies, std::span<const float> displayed,
                           std::span<const float> check, uint32_t color, float width, float thresholdDb);
void drawGradientCurve(Scene2D& scene, const EQGraphLayout& plot, const GraphViewport& viewport,
                       std::span<const float> frequencies, std::span<const float> levels,
                       std::span<const float> colorValues, const GradientSettings& settings, float width);

struct ResponsePairBuffers {
    std::vector<float> xs, crossPathLevels, directPathLevels, primaryYs, secondaryYs;
};
void drawResponsePair(ResponsePairBuffers& buffers, Scene2D& scene, const EQGraphLayout& plot,
                      const GraphViewport& viewport, std::span<const float> frequencies, std::span<const float> primary,
                      std::span<const float> secondary, float amount, uint32_t primaryColor, uint32_t secondaryColor,
                      bool alwaysShowPrimary);
// The crossfeed's two paths while it is on: the cross path bold as the amount grows, the direct
// path bold as it shrinks. `sampleRate` 0 means 48000 Hz.
void drawCrossfeedResponse(ResponsePairBuffers& buffers, Scene2D& scene, const EQGraphLayout& plot,
                           const GraphViewport& viewport, std::span<const float> frequencies,
                           const CrossfeedSettings& crossfeed, float amount, const Theme& theme, double sampleRate = 0);

// The theme's gain-heat gradient from `low` through `mid` to `high` dB: the low colour held over the
// first 8 % of the lower half, the high colour reached at 92 % of the upper half.
GradientSettings gainHeatGradient(const Theme& theme, float low, float mid, float high, float opacity);
// The gain-heat gradient over an equalizer's response: its lowest and highest value (at least 1 dB
// apart when it is flat), the mean kept just inside.
GradientSettings responseHeatGradient(const Theme& theme, std::span<const float> response);

// The preamp field's frame colour for a headroom status: clip, wasted headroom, or normal.
uint32_t headroomStatusColor(const Theme& theme, const HeadroomStatus& status);
// The band morph's motion from the theme's animation settings at time `now`.
MorphMotion makeMorphMotion(const Theme& theme, double now);

}  // namespace zemb
