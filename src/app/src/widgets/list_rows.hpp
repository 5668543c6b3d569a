// List rows of every tab: the themed row with its gradient, selection bar, chip, texts, badge,
// warning, progress and drop marks; the lighter simple row; and the segmented control built from
// rows with a sliding highlight.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ui/theme.hpp"

namespace zemb::widgets {

struct ListRowDesc {
    std::string_view title, subtitle, rightText, badge;
    uint32_t badgeColor = 0;
    bool warning = false;
    float* warningMinOut = nullptr;
    float* warningMaxOut = nullptr;
    uint32_t backgroundA = 0, backgroundB = 0;
    uint32_t titleColor = 0;
    bool selected = false, current = false, dropTarget = false, tall = false;
    float width = 0, height = 0;
    int32_t gradientStyle = -1;
    float gradientStrength = -1, gradientFadeStart = -1;
    float progress = -1;
    uint32_t outlineColor = 0;
    bool hatched = false, hatchBold = false, hideRightText = false;
    float* rightTextMinOut = nullptr;
    float* rightTextMaxOut = nullptr;
    int32_t focusKind = 0;
    const void* focusHighlight = nullptr;
    uint32_t hoverFill = 0;
    bool clickOnRelease = false, forceHover = false, focusBorder = false;
    float rangeFrom = 0, rangeTo = 0;
    int32_t chipNumber = 0;
    uint32_t chipColor = 0;
    bool chipJoinAbove = false, chipJoinBelow = false, chipDimmed = false;
    bool* chipClickedOut = nullptr;
};

struct SegmentAnimation {
    float position = 0, from = 0, to = 0, elapsed = 0;
    bool animating = false, initialized = false;
};

struct RailRow {
    int32_t id = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct RailDragState {
    bool dragging = false;
    float grabOffset = 0, scrollY = 0;
};
struct RailClip {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0, scrollY = 0, scrollMaxY = 0;
};

// The row whose centre is nearest to y (the first on ties); -1 for no rows.
int nearestRailRow(std::span<const RailRow> rows, float centreY);

// One frame of the segmented control's slide towards `selected`.
void stepSegmentAnimation(SegmentAnimation& animation, const Theme& theme, int selected, float frameSeconds);

bool listRow(const Theme& theme, const ListRowDesc& desc, const char* id);
// The colour of a tall row's subtitle: the theme's disabled-text colour, lifted where needed until
// it reads on the row's two background colours (as drawn, hovered or not).
uint32_t listRowSubtitleColor(const Theme& theme, uint32_t backgroundA, uint32_t backgroundB, bool hot);
// An entry of a window's section list: a simple row with its label; true when clicked.
bool sectionListItem(const Theme& theme, std::string_view label, bool selected, float width, const char* id);
bool simpleListRow(const Theme& theme, std::string_view title, std::string_view rightText, bool selected,
                   const char* id, float width = 0);
// An item of a combo's list: a simple row showing `description`; true when clicked.
bool selectableRow(const Theme& theme, std::string_view description, bool selected, const char* label);
// Fills the zero-terminated buffer of a rename or Save As field with `name`, cut where the buffer
// ends back to the last whole UTF-8 character, so the field never ends in half a character.
void fillRenameBuffer(char* buffer, std::size_t capacity, std::string_view name);
template <std::size_t N>
void fillRenameBuffer(char (&buffer)[N], std::string_view name) {
    fillRenameBuffer(buffer, N, name);
}
template <std::size_t N>
void fillRenameBuffer(std::array<char, N>& buffer, std::string_view name) {
    fillRenameBuffer(buffer.data(), N, name);
}
// `mark` (such as a favourite's star) stands before the field, where the row shows it before its title.
bool inlineRename(const Theme& theme, const ListRowDesc& rowDesc, const char* id, char* buffer, size_t bufferSize,
                  bool* focusRequest, bool simpleStyle, std::string_view mark = {});
int32_t listRail(const Theme& theme, const char* id, std::span<const RailRow> rows, int32_t currentId,
                 RailDragState& dragState, bool contained, const RailClip* clip, bool compact);
bool segmentedControl(const Theme& theme, const char* id, std::span<const std::string_view> labels, int* selectedIndex,
                      SegmentAnimation& animation, float width = 0, bool disabled = false);

}  // namespace zemb::widgets
