#pragma once
// Checks of a graph-screenshot request before anything is rendered: the user's
// framing and presentation settings, and the selection of curve rows. Each check
// gives a flag and one English sentence. The settings and source records carry
// here only the fields the checks read; the screenshot feature extends them.

#include "dsp/eq_band.hpp"
#include "graph/graph_capture_curve.hpp"
#include "graph/graph_display_settings.hpp"
#include "graph/graph_view.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zemb {

// One highlighted frequency region of a screenshot.
struct GraphCaptureHighlight {
    std::string name = "Region";
    float minHz = 100.0f;
    float maxHz = 1000.0f;
    float opacity = 0.18f;
    std::array<std::uint8_t, 4> color = {55, 155, 245, 255};  // red, green, blue, alpha
    bool visible = true;
};

// Everything the user chooses for one graph screenshot.
struct GraphCaptureSettings {
    std::int32_t width = 1920;
    std::int32_t height = 1080;
    std::int32_t aspect = 1;  // 0 custom, 1 16:9, 2 4:3, 3 1:1, 4 21:9
    float padding = 20.0f;
    float textScale = 1.0f;
    float lineScale = 1.0f;
    std::int32_t background = 0;  // 0 current theme, 1 light, 2 dark
    bool eq = true;
    bool targets = true;
    bool title = true;
    bool grid = true;
    bool axes = true;
    bool regions = false;
    bool bands = false;
    bool flatten = false;
    bool antiAliasing = true;
    std::string customTitle;
    std::string eqParent;  // capture id of the curve the EQ result is shown on; empty: flat
    std::string presetName;
    std::vector<std::string> selected;  // capture ids in the order they were picked
    GraphView viewport;                 // only its own viewport is stored
    GraphNormalizeSettings normalize;
    GraphLegendSettings legend;
    std::int32_t smoothing = 0;
    std::vector<GraphCaptureHighlight> highlights;
};

// A snapshot of what a tab graph shows, taken when the user asks for a screenshot; nothing in it
// refers back to the tab.
struct GraphCaptureSource {
    std::string id;  // identity of the captured graph; sessions are keyed by it
    std::string title;
    std::string eqLabel = "EQ";
    std::vector<float> frequencies;   // the display grid
    std::vector<float> compensation;  // on frequencies; subtracted when a screenshot flattens
    std::vector<GraphCaptureCurve> curves;
    std::vector<EQBand> bands;
    std::string eqParentId;
    GraphView view;
    std::int32_t smoothing = 0;
    GraphLabelSettings labels;
    FrequencyAxisSettings frequencyAxis;

    // A compensation of the graph's own or of one of its curves.
    bool hasCompensation() const;
};

// True with the message emptied, or false with the sentence of the first failing group.
bool validateGraphCaptureSettings(const GraphCaptureSettings& settings, std::string& message);
// Curves need distinct, non-empty capture ids.
bool validateCaptureSelection(const GraphCaptureSource& source, std::string& message);

}  // namespace zemb
