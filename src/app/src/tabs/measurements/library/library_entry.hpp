#pragma once
// The two records of the measurement library: one measurement and one source. The tab keeps
// them in two vectors in the order of library.json; a save works on a snapshot of both.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "measurements/measurement_library.hpp"

namespace zemb {

// One measurement of the library (MeasurementLibraryEntry) is the record of the library folder
// scan and search index; the tab keeps it as is.

// One source of the library: an online database or a local folder.
struct MeasurementSourceEntry {
    static constexpr std::int32_t kWeb = 0;
    static constexpr std::int32_t kLocal = 1;

    std::string id;  // never empty in a kept source
    std::string name;
    std::string url;
    std::int32_t kind = kWeb;
    std::int32_t indexedCount = 0;  // what the last successful index found

    bool operator==(const MeasurementSourceEntry&) const = default;
};

// What a save writes: copies of both lists, so the UI thread may change them meanwhile.
struct LibrarySnapshot {
    std::vector<MeasurementSourceEntry> sources;
    std::vector<MeasurementLibraryEntry> entries;
    std::filesystem::path documentPath;  // used by background saves
};

}  // namespace zemb
