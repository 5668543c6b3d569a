#pragma once
// The MEASUREMENTS tile of the side bar and the TARGETS tile of the tool strip: the two list
// bodies, one measurement row with its offset badge, and the RENAME MEASUREMENT dialog.
#include <cstdint>
#include <string>
#include <utility>

#include <imgui.h>

#include "sources/source_registry_state_fwd.hpp"
#include "ui/theme.hpp"

namespace zemb {
class EqualizerTab;
}

namespace zemb::equalizer {

// The two background colours of a measurement row (0xAABBGGRR): its own or palette colour, else
// a fixed pair by row index; dimmed while the row is hidden.
std::pair<std::uint32_t, std::uint32_t> measurementRowColours(const EqualizerTab& tab, std::int32_t row);
// Fill and dark colour of target row `index`: the list colour, shaded on odd rows, dimmed when hidden.
std::pair<std::uint32_t, std::uint32_t> targetRowColours(const Theme& theme, std::int32_t index, bool visible);
// The badge of a measurement row: "OPEN"/"FOLD" for folders, "L"/"R" (+ "*") for channels, else the offset.
std::string measurementRowBadge(const EqualizerTab& tab, std::int32_t row);

void drawMeasurementsTile(EqualizerTab& tab, float width, float height);
void drawMeasurementList(EqualizerTab& tab, float width);
void drawMeasurementRow(EqualizerTab& tab, std::int32_t row, float indent, float width,
                        const SourceRegistryState& registry);
void drawRowOffsetBadge(EqualizerTab& tab, std::int32_t row, ImVec2 badgeMin, ImVec2 badgeMax, bool badgeHovered);

void drawTargetsTile(EqualizerTab& tab, float width, float height);
void drawTargetList(EqualizerTab& tab, float width);

void openRenameMeasurementDialog(EqualizerTab& tab, std::int32_t row);
void drawRenamePopup(EqualizerTab& tab);

}  // namespace zemb::equalizer
