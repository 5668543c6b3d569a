// The option tabs of the graph screenshot window: what the picture shows (curves, EQ parent,
// presentation), its framing (size and aspect, padding, sizes, background, visible range, display
// transforms) and highlighted frequency regions. The panels edit the window's settings in place;
// the window notices the change, renders the preview again and stores the session.
#pragma once

#include "graph/graph_capture_validation.hpp"
#include "ui/theme.hpp"
#include "widgets/graph_screenshot_window.hpp"

namespace zemb::widgets {

// Width and height under the settings' aspect ("Custom" keeps them independent); rounded half away
// from zero, and a derived side is not held to the fields' minimum.
void setCaptureWidth(GraphCaptureSettings& settings, float width);
void setCaptureHeight(GraphCaptureSettings& settings, float height);
// Selecting a selected curve removes it; any other is appended at the end.
void toggleCaptureCurve(GraphCaptureSettings& settings, const std::string& id);
// Stored selections whose curve this graph does not have.
int unavailableCaptureCurves(const GraphCaptureSettings& settings, const GraphCaptureSource& source);

void drawCaptureContentPanel(const Theme& theme, GraphScreenshotWindowState& state);
void drawCaptureCurveLists(const Theme& theme, GraphScreenshotWindowState& state, bool parentList);
void drawCaptureFramingPanel(const Theme& theme, GraphScreenshotWindowState& state);
void drawCaptureHighlightsPanel(const Theme& theme, GraphScreenshotWindowState& state);

}  // namespace zemb::widgets
