#pragma once
// The lists' search: the global and the two list search texts, the index the lists are filtered
// through, and the outlier flags looked up for each entry (kept until the registry changes).
// UI thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calibration/outlier_records.hpp"
#include "measurements/measurement_library.hpp"
#include "tabs/measurements/library/library_entry.hpp"

namespace zemb {

class SourceRegistryStore;

namespace measurements {

class ListSearch {
public:
    static constexpr std::size_t kSearchTextBytes = 192;

    // The text fields' buffers, kSearchTextBytes long and always terminated.
    char* globalSearchText() { return globalSearchText_; }
    char* localSearchText() { return localSearchText_; }
    char* indexedSearchText() { return indexedSearchText_; }

    // The rows of list `list` (0 local, 1 indexed) matching both queries.
    const std::vector<std::size_t>& searchEntries(int list, std::string_view listQuery, std::string_view globalQuery);
    void rebuildSearchIndex(const std::vector<LibraryIndexRecord>& records, const std::vector<std::string>& sourceIds);
    // False when the row cannot be updated in place and the index needs rebuilding.
    bool updateSearchRow(std::size_t index, const LibraryIndexRecord& record);

    // The outlier flag the registry holds for the entry, or null.
    const CalibrationFlag* outlierFor(const MeasurementLibraryEntry& entry, SourceRegistryStore& store);

private:
    MeasurementLibraryIndex searchIndex;
    char globalSearchText_[kSearchTextBytes] = {};
    char localSearchText_[kSearchTextBytes] = {};
    char indexedSearchText_[kSearchTextBytes] = {};

    OutlierIndex catalogLookup;
    bool catalogLookupHasRecords = false;
    std::unordered_map<std::string, const CalibrationFlag*> catalogLookupMemo;
    std::uint64_t catalogLookupRevision = 0;
};

}  // namespace measurements
}  // namespace zemb
