// The lists' search index and the outlier flags of the entries.
#include "tabs/measurements/lists/list_search.hpp"

#include "sources/source_registry_store.hpp"

namespace zemb::measurements {

// The results are positions in the records of the last rebuild. The reference belongs to the
// index, so a caller that may change the entries meanwhile needs a copy.
const std::vector<std::size_t>& ListSearch::searchEntries(int list, std::string_view listQuery,
                                                          std::string_view globalQuery) {
    return searchIndex.filter(list, listQuery, globalQuery);
}

void ListSearch::rebuildSearchIndex(const std::vector<LibraryIndexRecord>& records,
                                    const std::vector<std::string>& sourceIds) {
    searchIndex.rebuild(records, sourceIds);
}

bool ListSearch::updateSearchRow(std::size_t index, const LibraryIndexRecord& record) {
    return searchIndex.updateEntry(index, record);
}

const CalibrationFlag* ListSearch::outlierFor(const MeasurementLibraryEntry& entry, SourceRegistryStore& store) {
    if (entry.sourceUrl.empty() || entry.fileStem.empty()) return nullptr;
    // A new registry revision drops the remembered answers together with the old index, since both
    // were built from the earlier flags.
    if (store.revision() != catalogLookupRevision) {
        catalogLookupRevision = store.revision();
        catalogLookupMemo.clear();
        // The snapshot is held in a local so that the reference to its flags stays valid while the
        // index is built.
        const auto snapshot = store.current();
        const MeasurementFlags& flags = snapshot->measurementFlags;
        catalogLookupHasRecords = !flags.flags.empty();
        catalogLookup = OutlierIndex(flags);
    }
    if (!catalogLookupHasRecords) return nullptr;
    // The memo also stores null, so an entry without a flag is looked up once per revision rather
    // than in each frame.
    auto found = catalogLookupMemo.find(entry.id);
    if (found == catalogLookupMemo.end())
        found = catalogLookupMemo.emplace(entry.id, catalogLookup.find(entry.sourceUrl, entry.fileStem, "")).first;
    return found->second;
}

}  // namespace zemb::measurements
