#pragma once
// The tab's operations on its measurement rows: selection and the attached row, the order the
// list shows, adding, duplicating, removing and restoring rows, the rows the tab makes (averages,
// baked curves), folders of a left/right pair and the rows' colours. Every operation keeps the
// indices that point at rows in step (reindexAfterRowChange). UI thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tabs/equalizer/model/measurement_row.hpp"

namespace zemb {
class EqualizerTab;
}  // namespace zemb

namespace zemb::equalizer {

// Rows taken out of the list, kept so that an undo can put them back where they were.
struct MeasurementRemoval {
    std::vector<std::pair<std::int32_t, MeasurementRow>> rows;  // old index and row, ascending
    std::vector<std::shared_ptr<Measurement>> order;            // every row's measurement before
    std::shared_ptr<Measurement> attached;
    std::shared_ptr<Measurement> flat;
};

// --- Selection and order ---
void selectMeasurement(EqualizerTab& tab, std::int32_t row);
void ensureAttachedMeasurement(EqualizerTab& tab);
// Remaps every member that holds a row index; `oldToNew[i]` is the new index of old row i or -1.
void reindexAfterRowChange(EqualizerTab& tab, const std::vector<std::int32_t>& oldToNew);
// Row indices in the order the list shows them (folders before their members).
std::vector<std::int32_t> displayOrder(const EqualizerTab& tab);
std::int32_t findFolderRow(const EqualizerTab& tab, const std::string& folderId);
std::vector<std::int32_t> folderChildren(const EqualizerTab& tab, const std::string& folderId);  // left, then right
std::vector<std::int32_t> selectedRows(const EqualizerTab& tab);

// --- Adding and removing ---
// Adds a copy of `measurement` (or refreshes the row that already holds it); false for no curve.
bool addMeasurement(EqualizerTab& tab, const std::shared_ptr<Measurement>& measurement, bool select);
void duplicateMeasurements(EqualizerTab& tab, std::vector<std::int32_t> indices);
MeasurementRemoval removeMeasurementRows(EqualizerTab& tab, const std::vector<std::int32_t>& indices, bool keepRemoval);
void restoreMeasurementRemoval(EqualizerTab& tab, const MeasurementRemoval& removal);
// Removes the rows; with `recordUndo` a "Delete measurements" step can put them back.
void deleteMeasurements(EqualizerTab& tab, const std::vector<std::int32_t>& indices, bool recordUndo);
// Inserts a row; every member that holds a row index follows.
void insertMeasurementRow(EqualizerTab& tab, std::int32_t at, MeasurementRow row);

// --- Rows the tab makes ---
bool addAverageRow(EqualizerTab& tab, const std::vector<std::int32_t>& indices, const std::string& name);
bool bakeMeasurement(EqualizerTab& tab, std::int32_t row);
void pruneGeneratedRows(EqualizerTab& tab);

// --- Folders, colours and sources ---
std::string rowKey(const EqualizerTab& tab, std::int32_t row);
std::vector<FolderRowState> rowGrouping(const EqualizerTab& tab);
// The pair becomes the left and right channel of a folder headed by `folderRow`.
bool groupAsFolder(EqualizerTab& tab, const std::vector<std::int32_t>& pair, std::int32_t folderRow,
                   const std::string& folderId);
std::uint32_t rowColor(const EqualizerTab& tab, std::int32_t row);
void assignPaletteColors(EqualizerTab& tab);
// Opens a checked web address of the row's source, or shows its local file in its folder.
bool goToSource(EqualizerTab& tab, std::int32_t row);

}  // namespace zemb::equalizer
