/*
 * Turns a library entry into the items of its context menu, and a chosen id back into the kind of
 * command it stands for. The consensus items are built from plans first and handed to
 * entryMenuItems, which places them among the entry's own. collectDeviceEntries finds the rows of
 * one device, and allOutlierFlags takes such a list of rows to decide which databases get a flag.
 * No state is kept here, so ids and indices are valid just as long as the plans and the library
 * they came from stay unchanged.
 */
#include "tabs/measurements/detail/menu_commands.hpp"

#include "sources/source_identity.hpp"

#include <cctype>
#include <map>

namespace zemb {

namespace {

// The device part of a key (before the unit separator), letters and digits only, lower case.
std::string reducedDevicePart(std::string_view text) {
    std::string reduced;
    // Without a separator find gives npos and the whole text is used. The casts to unsigned char
    // are needed because the character functions are undefined for negative values, which a plain
    // char above 127 may have.
    for (char c : text.substr(0, text.find('\x1f')))
        if (std::isalnum(static_cast<unsigned char>(c)))
            reduced.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return reduced;
}

std::string deviceKeyOf(const MeasurementLibraryEntry& entry) {
    return consensusDeviceKey(entry.name, entry.variantLabel, entry.fileStem);
}

}  // namespace

// The tests go from the highest range down, so the upper two need no upper bound. With three
// plans, id 42 is 42 - 40 = 2 and below 3, so Consensus; id 43 fails that test and the entry test
// and gives None. Checking the lower bound first keeps the unsigned subtraction from wrapping.
MenuCommandRange menuCommandRange(std::uint32_t id, std::size_t planCount) {
    if (id >= kTemporaryTargetFirstId) return MenuCommandRange::TemporaryTarget;
    if (id >= kMeasurementSourceFirstId) return MenuCommandRange::MeasurementSource;
    if (id >= kConsensusFirstId && id - kConsensusFirstId < planCount) return MenuCommandRange::Consensus;
    if (id >= kEntryOpen && id <= kEntryOpenExternal) return MenuCommandRange::Entry;
    return MenuCommandRange::None;
}

std::size_t installMenuCount(const MeasurementLibraryEntry& entry, bool inIndexedSelection,
                             std::size_t indexedSelectionSize) {
    return !entry.installed && inIndexedSelection && indexedSelectionSize >= 2 ? indexedSelectionSize : 0;
}

std::vector<native_ui::NativeMenuItem> consensusMenuItems(const std::vector<ConsensusPlan>& plans,
                                                          std::uint32_t firstId) {
    std::vector<native_ui::NativeMenuItem> items;
    // Ids follow the order of the plans, so a chosen id minus firstId is the index into the same
    // list.
    for (std::size_t i = 0; i < plans.size(); ++i)
        items.push_back(
            {firstId + static_cast<std::uint32_t>(i), consensusLabel(plans[i], plans.size() >= 2), 0, true, false, {}});
    return items;
}

std::vector<native_ui::NativeMenuItem> entryMenuItems(const MeasurementLibraryEntry& entry, std::size_t installCount,
                                                      std::vector<native_ui::NativeMenuItem> consensusItems) {
    const bool web = !entry.sourceUrl.empty();
    std::vector<native_ui::NativeMenuItem> items;
    items.push_back(
        {kEntryOpen, web ? "Open Source" : "Open Local File", 0, web || !entry.localPath.empty(), false, {}});
    items.push_back({kEntryOpenExternal, "Open External", 0, web, false, {}});
    items.push_back({kEntryInstall,
                     installCount > 0 ? "Install " + std::to_string(installCount) : "Install",
                     0,
                     entry.indexed && !entry.installed,
                     false,
                     {}});
    items.push_back(
        {kEntryIndexSource, "Index Source", 0, !entry.sourceId.empty() && entry.sourceId != "local", false, {}});
    for (auto& item : consensusItems) items.push_back(std::move(item));
    items.push_back({0, "", 1, true, false, {}});
    items.push_back({kEntryDelete, "Delete", 0, true, false, {}});
    return items;
}

std::vector<int> collectDeviceEntries(const std::vector<MeasurementLibraryEntry>& entries, int index) {
    if (index < 0 || index >= static_cast<int>(entries.size())) return {};
    const MeasurementLibraryEntry& clicked = entries[std::size_t(index)];
    if (clicked.sourceUrl.empty()) return {};
    const std::string key = deviceKeyOf(clicked);
    const std::string needle = reducedDevicePart(key);
    std::vector<int> found;
    if (needle.empty()) return found;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MeasurementLibraryEntry& e = entries[i];
        if (e.sourceUrl.empty()) continue;
        // Cheap name test that skips most of the work of building a full key; the exact key
        // comparison below still decides.
        if (reducedDevicePart(e.name).find(needle) == std::string::npos) continue;
        if (deviceKeyOf(e) == key) found.push_back(static_cast<int>(i));
    }
    return found;
}

std::vector<CalibrationFlag> allOutlierFlags(const std::vector<MeasurementLibraryEntry>& entries,
                                             const std::vector<int>& indices, const std::string& deviceKey,
                                             const std::function<bool(int index)>& isOutlier) {
    struct Count {
        int entries = 0, outliers = 0;
    };
    std::map<std::string, Count> groups;  // ordered by canonical address
    for (int index : indices) {
        // Grouping by canonical address counts different spellings of one address together. The
        // indices are not checked here and must be valid for entries.
        Count& count = groups[canonicalSourceUrl(entries[std::size_t(index)].sourceUrl)];
        ++count.entries;
        if (isOutlier(index)) ++count.outliers;
    }
    std::vector<CalibrationFlag> flags;
    // A single entry that is no outlier keeps its database unflagged: 3 of 3 gives a flag, 2 of 3
    // gives none.
    for (const auto& [url, count] : groups)
        if (count.entries > 0 && count.outliers == count.entries) {
            CalibrationFlag flag;
            flag.deviceId = deviceKey;
            flag.sourceUrl = url;
            flags.push_back(std::move(flag));
        }
    return flags;
}

}  // namespace zemb
