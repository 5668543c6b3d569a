// The compact table of an equalizer's parametric bands: a numbered chip that switches a band on and
// off, the filter type, frequency, a gain bar against the table's range, gain and Q. Cells read as
// plain text until the row is hovered, selected or edited.
#pragma once

#include <cstdint>

#include "ui/theme.hpp"

namespace zemb::widgets {

struct BandTableLayout {
    float rowHeight = 0, columnGap = 0, paddingX = 0, paddingY = 0;
    float enableX = 0, enableWidth = 0, typeX = 0, typeWidth = 0, frequencyX = 0, frequencyWidth = 0;
    float gainBarX = 0, gainBarWidth = 0, gainX = 0, gainWidth = 0, qX = 0, qWidth = 0;
};

struct BandRowDesc {
    float opacity = 1;
    int32_t* typeIndex = nullptr;
    float* frequency = nullptr;
    float* gain = nullptr;
    float* q = nullptr;
    bool* enabled = nullptr;
    const char* const* typeNames = nullptr;
    int32_t typeCount = 0;
    uint32_t color = 0xffffffffu;
    // The highlighted frequency region the band lies in; shown as the number chip's tooltip, so
    // the row's columns keep their widths. Null or empty: no region.
    const char* regionLabel = nullptr;
    bool selected = false, focused = false, scrollIntoView = false;
    float frequencyMin = 20, frequencyMax = 20000;
    float gainMin = -24, gainMax = 24;
    float qMin = 0.1f, qMax = 10;
    int32_t density = 0;
    float width = 0;
    int32_t bandNumber = 0;
    bool chipJoinAbove = false, chipJoinBelow = false;
    float gainRange = 0;
};

struct BandRowResult {
    bool changed = false, enableToggled = false, clicked = false, hovered = false, removeRequested = false,
         scrolled = false;
    // The pointer is on the frequency, gain or Q field, where Ctrl+click opens the field to type
    // a value: a Ctrl held there is the start of that click, not a hold of the band.
    bool valueFieldHovered = false;
};

float bandGainRange(float maxAbsGain);
BandTableLayout bandTableLayout(int32_t density, float width);
float bandTableRowHeight();
uint32_t gainTextColor(float gain);
// The text shown in the gain cell ("0.0" for |gain| < 0.05, else signed with one decimal; with
// fewer decimals the zero reaches as far as they round to it).
void formatGainCell(float gain, char* buffer, size_t size, int decimals = 1);
// Where the gain bar's fill ends, from its centre `cx` over a track from left to right.
float gainBarEnd(float left, float right, float gain, float range);
void drawBandTableHeader(const Theme& theme, int32_t density, float width, float gainRange);
BandRowResult drawBandTableRow(const Theme& theme, const char* id, const BandRowDesc& desc);

}  // namespace zemb::widgets
