#pragma once
// The row context menu of the measurement lists: its items and the ranges its command ids fall in.
// Small fixed ids are the entry's own actions, 40 and up the consensus plans of its device, 690 and
// up the measurement-source commands of a local file, 30000 and up the System EQ profiles of the
// "Add temporary target" submenu. Pure.

#include "consensus/median_consensus.hpp"
#include "native_ui/popup_menu.hpp"
#include "tabs/measurements/library/library_entry.hpp"
#include "widgets/curve_editor.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zemb {

enum MeasurementMenuCommand : std::uint32_t {
    kEntryOpen = 1,
    kEntryInstall = 2,
    kEntryDelete = 3,
    kEntryIndexSource = 4,
    kEntryOpenExternal = 5,
};
inline constexpr std::uint32_t kConsensusFirstId = 40;
inline constexpr std::uint32_t kMeasurementSourceFirstId = 690;
inline constexpr std::uint32_t kTemporaryTargetFirstId = widgets::TemporaryTargetMenu::kFirstCommand;

enum class MenuCommandRange { None, Entry, Consensus, MeasurementSource, TemporaryTarget };

// The range of a chosen id; `planCount` bounds the consensus range. 0 and unknown ids give None.
MenuCommandRange menuCommandRange(std::uint32_t id, std::size_t planCount);

// The number the install item carries: the size of the indexed selection when the entry is not
// installed, is selected there and the selection holds two or more; else 0 ("Install" alone).
std::size_t installMenuCount(const MeasurementLibraryEntry& entry, bool inIndexedSelection,
                             std::size_t indexedSelectionSize);

// One enabled item per plan, ids from `firstId`; the rig is named when there are several plans.
std::vector<native_ui::NativeMenuItem> consensusMenuItems(const std::vector<ConsensusPlan>& plans,
                                                          std::uint32_t firstId);

// The entry's own items in menu order, the consensus items right after "Index Source".
std::vector<native_ui::NativeMenuItem> entryMenuItems(const MeasurementLibraryEntry& entry, std::size_t installCount,
                                                      std::vector<native_ui::NativeMenuItem> consensusItems);

// The indices of the library entries of the same device as entry `index` (itself included);
// empty for an invalid index or an entry without a source address.
std::vector<int> collectDeviceEntries(const std::vector<MeasurementLibraryEntry>& entries, int index);

// One flag per database (ascending canonical address) whose entries among `indices` are all
// outliers by `isOutlier`.
std::vector<CalibrationFlag> allOutlierFlags(const std::vector<MeasurementLibraryEntry>& entries,
                                             const std::vector<int>& indices, const std::string& deviceKey,
                                             const std::function<bool(int index)>& isOutlier);

}  // namespace zemb
