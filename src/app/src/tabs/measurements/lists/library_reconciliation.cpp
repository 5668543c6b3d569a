// Keeping the lists consistent with the library: the search index follows the entries, and the
// entries follow the measurement files of the library folder.
#include "tabs/measurements/measurements_tab.hpp"

#include <algorithm>
#include <system_error>

#include "measurements/measurement_text.hpp"
#include "sources/source_identity.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/measurements/detail/detail_focus.hpp"
#include "tabs/measurements/frame/detail_web_page.hpp"
#include "tabs/measurements/frame/text_utilities.hpp"
#include "tabs/measurements/library/library_document.hpp"
#include "tabs/measurements/library/library_lists.hpp"
#include "tabs/measurements/lists/list_search.hpp"
#include "tabs/measurements/lists/list_selections.hpp"

namespace zemb {

namespace {

// The values are matched to the record's fields by position, so their order here has to follow the
// record's declaration.
LibraryIndexRecord searchRecordOf(const MeasurementLibraryEntry& entry) {
    return LibraryIndexRecord{entry.name,    entry.sourceName, entry.fileStem,
                              entry.indexed, entry.installed,  entry.sourceId};
}

// Fills the source fields of an installed file without a source address from the file itself.
void adoptFileProvenance(MeasurementLibraryEntry& entry) {
    // A file that cannot be loaded, or that names no source address, leaves the entry exactly as
    // it was.
    const auto measurement = loadMeasurementFileDefaults(entry.localPath);
    if (!measurement || measurement->sourceUrl.empty()) return;
    entry.sourceUrl = measurement->sourceUrl;
    // The id stored in the file wins; without one it is derived from the address.
    entry.sourceId = !measurement->sourceId.empty() ? measurement->sourceId : sourceIdForUrl(measurement->sourceUrl);
    // The address stands in as the name. The reconciliation below replaces only an empty name or
    // "Local file", so this one stays.
    entry.sourceName = measurement->sourceUrl;
    entry.fileStem = measurement->sourceFileStem;
    entry.variantLabel = measurement->variantLabel;
    entry.driverType = measurement->driverType;
}

}  // namespace

// Record number i describes entry number i, and the panels use the search results as rows of the
// entries. The index therefore has to be rebuilt whenever entries are added, removed or reordered.
void MeasurementsTab::rebuildSearchIndex() {
    const std::vector<MeasurementLibraryEntry>& entries = library().entries();
    const std::vector<MeasurementSourceEntry>& sources = library().sources();
    std::vector<LibraryIndexRecord> records;
    records.reserve(entries.size());
    for (const auto& entry : entries) records.push_back(searchRecordOf(entry));
    std::vector<std::string> sourceIds;
    sourceIds.reserve(sources.size());
    for (const auto& source : sources) sourceIds.push_back(source.id);
    listSearch().rebuildSearchIndex(records, sourceIds);
}

bool MeasurementsTab::reconcileLibrary() {
    std::vector<MeasurementLibraryEntry>& entries = library().entries();
    const std::vector<MeasurementSourceEntry>& sources = library().sources();
    const auto idAt = [&](int row) {
        return row >= 0 && row < static_cast<int>(entries.size()) ? entries[std::size_t(row)].id : std::string();
    };
    // Rows are turned into ids before the scan, because the scan can shift them. With the detail
    // on row 5 and row 2 removed, the same entry is found again at row 4. A row of -1 gives an
    // empty id, which later maps back to -1.
    const std::string detailId = idAt(detailFocus().detailRow());
    const std::string webPageId = idAt(detailWebPage().webPageRow());
    invalidatePreviews();

    // A failed scan ends only this step; the source matching, row lookup and pruning below still
    // run on the entries at hand.
    try {
        scanLocalMeasurementFolder(entries, library().folder());
    } catch (const std::exception& e) {
        // The entries keep what is known; the next reconciliation scans again.
        status.set(std::string("Could not scan the measurement library folder: ") + e.what());
    }

    SourceRegistryStore& store = registry();
    const std::filesystem::path folder = library().folder().lexically_normal();
    for (auto& entry : entries) {
        const bool hasFile = entry.installed && !entry.localPath.empty();
        if (hasFile && entry.sourceUrl.empty()) adoptFileProvenance(entry);

        std::string key = entry.sourceId;
        // A local file in a subfolder is matched by the name of the folder that directly holds it:
        // "acme/x.txt" inside the library folder looks for a source with the id "acme", while
        // "x.txt" directly inside it keeps the key "local". Both paths are normalised first, so
        // that spellings such as "a/./b" do not make equal folders differ.
        if (entry.sourceId == "local" && hasFile) {
            const std::filesystem::path parent = entry.localPath.parent_path().lexically_normal();
            if (parent != folder) key = parent.filename().string();
        }
        const auto source =
            std::find_if(sources.begin(), sources.end(), [&](const MeasurementSourceEntry& s) { return s.id == key; });
        // Without a matching source the entry keeps its fields. With one, the id is taken over,
        // but a name or address already known is not overwritten.
        if (source != sources.end()) {
            entry.sourceId = source->id;
            if (entry.sourceName.empty() || entry.sourceName == "Local file") entry.sourceName = source->name;
            if (entry.sourceUrl.empty()) entry.sourceUrl = source->url;
        }
        // Comes after the adoption and the matching, so the registry is handed the settled source
        // fields.
        rememberEntryProvenance(store, entry);
    }

    // The scan may have removed rows: the detail and the open page follow their entries by id.
    const auto rowOf = [&](const std::string& id) {
        if (!id.empty())
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (entries[i].id == id) return static_cast<int>(i);
        return -1;
    };
    setDetailEntry(rowOf(detailId));
    detailWebPage().setWebPageRow(rowOf(webPageId));

    // Each selection keeps only the ids still shown in its list.
    const auto prune = [&](MeasurementSelection& selection, MeasurementListKind kind) {
        // An entry that was installed since it was selected has left the indexed list, so its id
        // drops out of that selection. The anchor is checked apart from the ids, since it only has
        // to be in the list, not selected.
        std::unordered_set<std::string> kept;
        bool anchorKept = false;
        for (const auto& entry : entries) {
            const bool inList = kind == MeasurementListKind::Local ? entry.installed : !entry.installed;
            if (!inList) continue;
            if (selection.contains(entry)) kept.insert(entry.id);
            anchorKept = anchorKept || entry.id == selection.anchor;
        }
        selection.ids = std::move(kept);
        if (!anchorKept) selection.anchor.clear();
    };
    prune(selections().local(), MeasurementListKind::Local);
    prune(selections().indexed(), MeasurementListKind::Indexed);

    // Comes last, so the save is asked for once rows, source fields and selections have settled.
    saveLibraryInBackground(true);
    return true;
}

}  // namespace zemb
