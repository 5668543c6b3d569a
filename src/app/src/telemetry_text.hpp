#pragma once
// The status bar's drawing of a telemetry text (the processing object's memory line), kept in
// the shell so that the diagnostics library that produces the text needs no UI.
#include "diagnostics/resource_telemetry.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/theme.hpp"

namespace zemb {

// Draws "  |  " first when `separator` is set, then the text in `colour`, with its tooltip on
// hover; nothing (and false) when the text is not visible.
bool drawTelemetryText(const Theme& theme, const TelemetryText& item, const ImVec4& colour, bool separator);
// The width drawTelemetryText will take in the current font; 0 when the text is not visible.
float telemetryTextWidth(const TelemetryText& item, bool separator);
// Whether the status bar holds the telemetry beside the version label with three pads;
// a narrower bar shows only the version.
bool telemetryFitsStatusBar(float statusWidth, float telemetryWidth, float versionWidth, float pad);

}  // namespace zemb
