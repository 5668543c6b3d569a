// Labelled rows and value controls: a label column and one control filling the row; combo boxes,
// drag fields, the themed value slider, the logarithmic two-handle frequency range slider, toggle
// pill rows and grids of labelled value cells.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

#include "ui/theme.hpp"

namespace zemb::widgets {

struct RowResult {
    bool changed = false;
    float height = 0;
};

struct OptionalValue {
    float value = 0;
    bool present = false;
};

struct PillDesc {
    std::string_view label;
    bool* value = nullptr;
    const char* tooltip = nullptr;
    bool disabled = false;
};

struct PillRowResult {
    int32_t clicked = -1;
    float height = 0;
    ImVec2 itemMin[12]{}, itemMax[12]{};
};

struct ValueCell {
    std::string_view label;
    float* value = nullptr;
    float minimum = 0, maximum = 1, speed = 0.1f;
    const char* format = "%.2f";
    const char* tooltip = nullptr;
    bool disabled = false;
};

struct SearchFieldDesc {
    const char* hint = "";
    float width = 0;
    int32_t inputFlags = 0;
    bool rightClickClears = false;
    const char* trailingLabel = "";
    float trailingWidth = 0;
    bool* trailingClicked = nullptr;
};

struct LabelledDragDesc {
    std::string_view label;
    float* value = nullptr;
    float minimum = 0, maximum = 1, speed = 0.1f;
    const char* format = "%.2f";
    float width = 60;
    bool dimmed = false;
    int32_t flags = 0;
};

// "HP off" / "LP off" at 0, "%.0f Hz" below 1 kHz, "%.1f kHz" from it.
std::string filterEdgeLabel(float hz, bool isHighEdge);

// The frequency range slider's mapping: the limits it works in and the position of a frequency.
struct FrequencyScale {
    float lo = 1, hi = 2, L0 = 0, span = 1;
    FrequencyScale(float minimumHz, float maximumHz);
    float t(float hz) const;
    float hzAt(float u) const;
};

void rowLabel(std::string_view label, ImVec2 position, float rowHeight);
RowResult comboRow(const Theme& theme, const char* id, std::string_view label, int* current, const char* const* items,
                   int count, ImVec2 position, float width, float minLabelWidth = -1);
RowResult dragFloatRow(const Theme& theme, const char* id, std::string_view label, float* value, float speed,
                       float minimum, float maximum, const char* format, ImVec2 position, float width,
                       float minLabelWidth = -1);
RowResult textInputRow(const Theme& theme, const char* id, std::string_view label, char* buffer, size_t bufferSize,
                       ImVec2 position, float width, float minLabelWidth = -1);
RowResult valueSliderRow(const Theme& theme, const char* id, std::string_view label, float* value, float minimum,
                         float maximum, const char* format, ImVec2 position, float width, float minLabelWidth,
                         float rowHeight, OptionalValue resetValue = {});
RowResult logSliderRow(const Theme& theme, const char* id, std::string_view label, float* low, float* high,
                       float minimumHz, float maximumHz, ImVec2 position, float width, float minLabelWidth,
                       float rowHeight, OptionalValue lowReset = {}, OptionalValue highReset = {},
                       bool allowOff = false);

RowResult comboBox(const Theme& theme, const char* id, std::string_view label, int* current, const char* const* items,
                   int count, ImVec2 position, float width, int* hoveredOut = nullptr, float minLabelWidth = -1);
RowResult rangeDragRow(const Theme& theme, const char* id, std::string_view label, float* low, float* high, float speed,
                       float lowMinimum, float lowMaximum, float highMinimum, float highMaximum, const char* format,
                       ImVec2 position, float width, float minLabelWidth = -1);
bool searchField(const Theme& theme, const char* id, char* buffer, size_t bufferSize, const SearchFieldDesc& desc);
bool labelledDragFloat(const Theme& theme, const char* id, const LabelledDragDesc& desc);
// True once when a drag ends with a change; `committed` receives the new value.
bool deferredDragFloat(const Theme& theme, const char* id, LabelledDragDesc desc, float current, float* committed);

bool valueSlider(const Theme& theme, const char* id, float* value, float minimum, float maximum, const char* format,
                 float width = 0, float height = 0, float fieldWidth = 0, OptionalValue resetValue = {});
bool frequencyRangeSlider(const Theme& theme, const char* id, float* low, float* high, float minimumHz, float maximumHz,
                          float width = 0, float height = 0, OptionalValue lowReset = {}, OptionalValue highReset = {},
                          bool allowOff = false);
PillRowResult pillRow(const Theme& theme, const char* id, std::span<const PillDesc> pills, ImVec2 position,
                      float maxWidth);
RowResult valueRow(const Theme& theme, const char* id, std::span<const ValueCell> cells, ImVec2 position, float width,
                   int columns);

}  // namespace zemb::widgets
