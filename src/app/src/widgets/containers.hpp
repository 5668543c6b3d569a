// Containers: framed tiles with a header band, section bars, floating pop-outs, small modal
// dialogs opened beside the control that asked for them, two-column control tables and splitters.
#pragma once

#include <cfloat>
#include <cstdint>
#include <span>
#include <string_view>

#include <imgui.h>

#include "ui/theme.hpp"

namespace zemb::widgets {

struct TileFrameDesc {
    std::string_view title, button1Label;
    bool button1Selected = false, button1Disabled = false;
    std::string_view button2Label;
    float width = 0, height = 0;
    bool hasHeader = true;
    bool edgeTop = true, edgeBottom = true, edgeLeft = true, edgeRight = true;
    int32_t outlineKind = 6;
    const void* highlight = nullptr;
    uint32_t borderColor = 0;
    bool useBorderColor = false;
};

struct TileFrameResult {
    float headerHeight = 0, contentX = 0, contentY = 0, contentWidth = 0, contentHeight = 0, padding = 0,
          paddedWidth = 0;
    bool button1Clicked = false, button2Clicked = false;
};

struct PopoutDesc {
    ImVec2 position{0, 0};
    int32_t positionCondition = ImGuiCond_FirstUseEver;
    ImVec2 size{0, 0};
    bool closeButton = true, movable = true, resizable = false;
    ImVec2 minSize{0, 0}, maxSize{FLT_MAX, FLT_MAX};
    bool ownPlatformWindow = false, popup = false, modal = false;
};

struct DialogDesc {
    const char* title = "";
    bool openNow = false;
    ImVec2 anchorMin{0, 0}, anchorMax{0, 0};
    float width = 0;
};

struct DialogState {
    float rememberedHeight = 0;
    bool wasOpen = false;
};

struct ControlTableRow {
    ImVec2 position{0, 0};
    float width = 0;
    bool open = false;
};

TileFrameResult drawTileFrame(const Theme& theme, const TileFrameDesc& desc);
void drawTileBorder(const Theme& theme, const TileFrameDesc& desc);
void tileHeaderBand(const Theme& theme, float width, bool separator);
bool sectionHeaderBar(const Theme& theme, std::string_view title, std::string_view actionLabel, float width = 0);

bool beginPopout(const Theme& theme, const char* id, std::string_view title, bool* open, const PopoutDesc& desc);
void endPopout(bool popup);
bool isOverPopout(ImVec2 screenPoint, ImGuiID viewportId);
void setPlatformWindowsSupported(bool supported);
bool platformWindowsSupported();

// Where a box of width x height opens beside the anchor inside the area.
ImVec2 placeBeside(ImVec2 anchorMin, ImVec2 anchorMax, float width, float height, ImVec2 areaMin, ImVec2 areaMax,
                   float gap);
int beginDialog(const Theme& theme, const char* id, const DialogDesc& desc);
void dialogText(const Theme& theme, std::string_view text, int textColorIndex);
int dialogButtons(const Theme& theme, std::span<const std::string_view> labels, int defaultIndex, bool enterActivates);
void closeDialog();
void endDialog();

ControlTableRow beginControlTable(const Theme& theme, const char* id, std::string_view label, float indent);
// Closes the row; true while the pointer is over it.
bool endControlTable(const Theme& theme, const ControlTableRow& row);

// The new pane size after a splitter moved by `delta`.
float splitterResize(float size, float delta, float total, float thickness, float minimum, float reserveAfter);
bool splitter(const Theme& theme, const char* id, bool horizontalBar, float* size, float total, float minimum,
              float reserveAfter);

}  // namespace zemb::widgets
