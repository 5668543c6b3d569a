#pragma once
// Checks of a graph-screenshot request before anything is rendered: the user's
// framing and presentation settings, and the selection of curve rows. Each check
// gives a flag and one English sentence. The settings and source records carry
// here only the fields the checks read; the screenshot feature extends them.

#include "graph/graph_viewport.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zemb {

struct GraphCaptureHighlight {
    float minHz = 0.0f;
    float maxHz = 0.0f;
    float opacity = 0.0f;
};

struct GraphCaptureSettings {
    std::int32_t width = 1600;
    std::int32_t height = 900;
    float padding = 24.0f;
    float textScale = 1.0f;
    float lineScale = 1.0f;
    std::int32_t background = 0;
    GraphViewport viewport;
    struct Normalize {
        bool enabled = false;
        float hz = 1000.0f;
    } normalize;
    std::vector<GraphCaptureHighlight> highlights;
};

struct GraphCaptureCurveRow {
    std::string identity;
};

struct GraphCaptureSource {
    std::vector<GraphCaptureCurveRow> curves;
};

// True with the message emptied, or false with the sentence of the first failing group.
bool validateGraphCaptureSettings(const GraphCaptureSettings& settings, std::string& message);
// Rows need distinct, non-empty identities.
bool validateCaptureSelection(const GraphCaptureSource& source, std::string& message);

} // namespace zemb
