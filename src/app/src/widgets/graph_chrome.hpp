// The chrome around every frequency graph: level and frequency values with their ticks, the
// "Frequency (Hz)" title, the plot outline, highlighted frequency regions with their labels and the
// hover readout of a band. Coordinates are relative to the current window's position.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph_capture_validation.hpp"
#include "graph/graph_display_settings.hpp"
#include "ui/theme.hpp"
#include "widgets/curve_drawing.hpp"

namespace zemb::widgets {

struct GraphAxisValuesDesc {
    bool showLevels = true, showFrequencies = true, showMinorTicks = false;
    float levelStepDb = 5, majorTickLength = 8, minorTickLength = 4, labelGap = 3;
    // The frequencies to label and mark, placed and culled as the graph's own labels are; none
    // takes the live graph display settings' frequency axis.
    std::span<const FrequencyAxisEntry> frequencyEntries;
};

struct FrequencyHighlightOptions {
    float stripHeight = 40;
    bool scaleWithPlot = false;
};

// The readout of a hovered band.
struct BandReadout {
    float frequency = 0, gain = 0, q = 0;
};

// The labelled level step after thinning: doubles (at most 8 times) until labels are 1.35 heights apart.
float levelLabelStep(float levelStepDb, float plotHeight, const GraphViewport& viewport, float labelHeight);
// "Upper mids" gives "UM"; a label without letters or digits gives its first byte.
std::string labelInitials(std::string_view label);

void drawGraphAxisValues(const Theme& theme, const EQGraphLayout& layout, const GraphViewport& viewport,
                         const GraphAxisValuesDesc& desc);
// "Frequency (Hz)" centred under the plot in the room the frequency labels leave above the bottom
// margin; the sizes, the label spacing and the switch come from the graph's axis metrics. Nothing
// while axis titles are off.
void drawFrequencyAxisTitle(const Theme& theme, const EQGraphLayout& layout, const GraphAxisMetrics& axisMetrics,
                            const GraphMargins& margins);
// "Level (dB)" turned upwards left of the level labels, centred on the plot's height, over a label
// backdrop that reaches `backdropPad` beyond the turned text (x across it, y along it).
void drawLevelAxisTitle(const Theme& theme, const EQGraphLayout& layout, ImVec2 backdropPad);
void drawBandTooltip(const Theme& theme, const EQGraphLayout& layout, const GraphViewport& viewport,
                     const std::optional<BandReadout>& band);
void drawGraphBorder(const Theme& theme, const EQGraphLayout& layout);
void drawFrequencyHighlights(const Theme& theme, const EQGraphLayout& layout, const GraphViewport& viewport,
                             const GraphLabelSettings& regions, const FrequencyHighlightOptions& options);

}  // namespace zemb::widgets
