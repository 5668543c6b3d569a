#pragma once
// The context menus of the measurement list's rows: one row or a multi-selection, a folder row,
// a channel row. Each menu is described as items, shown by the program's menu service, and its
// answer (a command id, on a later frame) is carried out on the rows it was opened for, found
// again by their measurements, since rows may move while the menu is open.
#include <cstdint>
#include <vector>

#include "native_ui/popup_menu.hpp"

namespace zemb {
class EqualizerTab;
}

namespace zemb::equalizer {

// The rows a measurement menu acts on: the selection when the clicked row is part of it, else the row.
std::vector<std::int32_t> measurementMenuRows(const EqualizerTab& tab, std::int32_t clickedRow);

std::vector<native_ui::NativeMenuItem> measurementMenuItems(const EqualizerTab& tab,
                                                            const std::vector<std::int32_t>& rows);
std::vector<native_ui::NativeMenuItem> folderMenuItems(const EqualizerTab& tab, std::int32_t row);
std::vector<native_ui::NativeMenuItem> channelRowMenuItems(const EqualizerTab& tab, std::int32_t row);

void runMeasurementMenuCommand(EqualizerTab& tab, const std::vector<std::int32_t>& rows, std::uint32_t command);
void runFolderMenuCommand(EqualizerTab& tab, std::int32_t row, std::uint32_t command);
void runChannelRowMenuCommand(EqualizerTab& tab, std::int32_t row, std::uint32_t command);

// Open a menu for a row; nothing for an index that names no row with a measurement.
void openMeasurementRowMenu(EqualizerTab& tab, std::int32_t row);
void openFolderRowMenu(EqualizerTab& tab, std::int32_t row);
void openChannelRowMenu(EqualizerTab& tab, std::int32_t row);
// The measurement list's right click: the measurement menu on a row of a multi-selection, else the
// menu of the row's kind.
void openRowMenu(EqualizerTab& tab, std::int32_t row);

}  // namespace zemb::equalizer
