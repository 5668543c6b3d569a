// The one-line toolbar in the header of the Equalizer and System EQ graph tiles: smoothing,
// normalisation with its frequency, measurement compensation, an optional view toggle, the graph
// labels button and the screenshot button, dropping what does not fit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ui/theme.hpp"

namespace zemb::widgets {

struct GraphToolbarDesc {
    bool showSmoothing = true, showNormalize = true, showMeasurementComp = false, showLabels = true;
    bool fitToWidth = false;
    bool* viewToggle = nullptr;
    std::string viewToggleLabel, viewToggleTooltip;
    int32_t* smoothingIndex = nullptr;
    // The graph's smoothing choices, in order.
    std::span<const char* const> smoothingLabels;
    bool* normalizeEnabled = nullptr;
    float* normalizeHz = nullptr;
    bool* measurementComp = nullptr;
    bool* labelsOpen = nullptr;
};

struct GraphToolbarResult {
    bool smoothingChanged = false, normalizeChanged = false, measurementCompChanged = false, viewToggled = false,
         labelsClicked = false, screenshotClicked = false;
    float endX = 0;
    float labelsButtonMinX = 0, labelsButtonMaxY = 0;
};

GraphToolbarResult drawGraphToolbar(const Theme& theme, float availableWidth, const GraphToolbarDesc& desc);
float graphToolbarHeight();
float toolbarButtonWidth(std::string_view text);
void drawToolbarCaption(const Theme& theme, std::string_view text, float& x, float y, float gap);

}  // namespace zemb::widgets
