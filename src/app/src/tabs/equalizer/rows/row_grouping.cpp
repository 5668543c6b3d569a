// Row identity, folder grouping, palette colours and opening a row's source.
#include <algorithm>
#include <array>
#include <system_error>

#include "sources/source_identity.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "ui/colour_utils.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

namespace zemb {

namespace {

// Only a well-formed http(s) address goes to the desktop's opener, never a command or a file.
bool isWebAddress(const std::string& text) { return !canonicalSourceUrl(text).empty(); }

// Writes back the fields that rowGrouping reads out. The entry's id is left aside, since it is a
// key worked out from the measurement and the row does not store it.
void applyFolderState(equalizer::MeasurementRow& r, const FolderRowState& entry) {
    r.folderId = entry.folderId;
    r.folderRole = entry.folderRole;
    r.folderExpanded = entry.folderExpanded;
    r.channelDirty = entry.channelDirty;
    r.generated = entry.generated;
    r.protectedGenerated = entry.protectedGenerated;
    r.selected = entry.selected;
}

}  // namespace

// Without an id the key is built from position and name, such as "measurement:3:Front" for row 3,
// so it holds only until the row moves or is renamed. A row without a measurement has an empty
// key.
std::string equalizer::rowKey(const EqualizerTab& tab, std::int32_t row) {
    if (!equalizer::holdsMeasurement(tab.rowList().measurements(), row)) return {};
    const Measurement& m = *tab.rowList().measurements()[row].measurement;
    if (!m.id.empty()) return m.id;
    return "measurement:" + std::to_string(row) + ":" + m.name;
}

// Rows without a measurement get an entry too, so an entry's position equals its row index;
// groupAsFolder indexes the result that way.
std::vector<FolderRowState> equalizer::rowGrouping(const EqualizerTab& tab) {
    std::vector<FolderRowState> grouping;
    grouping.reserve(tab.rowList().measurements().size());
    for (std::size_t i = 0; i < tab.rowList().measurements().size(); ++i) {
        const MeasurementRow& r = tab.rowList().measurements()[i];
        grouping.push_back({equalizer::rowKey(tab, static_cast<std::int32_t>(i)), r.folderId, r.folderRole,
                            r.folderExpanded, r.channelDirty, r.generated, r.protectedGenerated, r.selected});
    }
    return grouping;
}

// Works on copies of the grouping state and writes to the rows only once groupStereoFolder has
// accepted them, so a false result leaves the list as it was.
bool equalizer::groupAsFolder(EqualizerTab& tab, const std::vector<std::int32_t>& pair, std::int32_t folderRow,
                              const std::string& folderId) {
    if (pair.size() != 2) return false;
    // The folder comes first, then the pair in the order given. `grouping` is filled in this
    // order, and the write-back below pairs entry i with rows[i].
    const std::array<std::int32_t, 3> rows{folderRow, pair[0], pair[1]};
    for (const std::int32_t row : rows)
        if (row < 0 || static_cast<std::size_t>(row) >= tab.rowList().measurements().size()) return false;
    // Only these three rows take part: a copy of a row shares its key, and neither it nor its
    // original may be grouped in the other's place.
    const std::vector<FolderRowState> all = equalizer::rowGrouping(tab);
    std::vector<FolderRowState> grouping;
    for (const std::int32_t row : rows) grouping.push_back(all[static_cast<std::size_t>(row)]);
    if (!groupStereoFolder(grouping, folderId, grouping[0].id, grouping[1].id, grouping[2].id)) return false;
    for (std::size_t i = 0; i < rows.size(); ++i)
        applyFolderState(tab.rowList().measurements()[static_cast<std::size_t>(rows[i])], grouping[i]);
    return true;
}

// Zero stands for "no colour": a colour set on the row wins over the palette colour, and a bad
// index returns zero.
std::uint32_t equalizer::rowColor(const EqualizerTab& tab, std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= tab.rowList().measurements().size()) return 0;
    const MeasurementRow& r = tab.rowList().measurements()[row];
    return r.colorRgba != 0 ? r.colorRgba : r.paletteRgba;
}

// Each colour is stored before the next row is handled, so later rows see the ones just given.
// Rows that already have a palette colour are passed over, and a run that assigns nothing does not
// mark the tab dirty.
void equalizer::assignPaletteColors(EqualizerTab& tab) {
    for (std::size_t i = 0; i < tab.rowList().measurements().size(); ++i) {
        if (tab.rowList().measurements()[i].paletteRgba != 0) continue;
        std::vector<std::uint32_t> used;
        for (std::size_t j = 0; j < tab.rowList().measurements().size(); ++j)
            if (j != i) used.push_back(equalizer::rowColor(tab, static_cast<std::int32_t>(j)));
        tab.rowList().measurements()[i].paletteRgba = pickDistinctColor(used);
        tab.markDirty();
    }
}

// Tries the source address, then the id as a local path, then the source id as an address. The
// first that qualifies decides the result: if its opener is unset or fails, the later ones are not
// tried.
bool equalizer::goToSource(EqualizerTab& tab, std::int32_t row) {
    if (!equalizer::holdsMeasurement(tab.rowList().measurements(), row)) return false;
    const Measurement& m = *tab.rowList().measurements()[row].measurement;
    const equalizer::SourceOpeners& openers = tab.frameUi().openers;
    if (!m.sourceUrl.empty() && isWebAddress(m.sourceUrl))
        return openers.openAddress && openers.openAddress(m.sourceUrl);
    if (!m.id.empty()) {
        // The id is read as a UTF-8 path. symlink_status looks at the link itself, so a link whose
        // target is gone still counts as present, and the error code keeps a failed lookup from
        // throwing.
        const std::filesystem::path path = std::filesystem::u8path(m.id);
        std::error_code error;
        // A local file is shown where it lies; opening it could run it.
        if (std::filesystem::exists(std::filesystem::symlink_status(path, error)))
            return openers.showInFolder && openers.showInFolder(path);
    }
    if ((m.sourceId.starts_with("http://") || m.sourceId.starts_with("https://")) && isWebAddress(m.sourceId))
        return openers.openAddress && openers.openAddress(m.sourceId);
    return false;
}

}  // namespace zemb
