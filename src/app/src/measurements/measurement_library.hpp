#pragma once
// The measurement library's entry list: the scan that keeps the local entries in
// step with the files in the library folder, the test whether a path belongs to
// the library, and the search index the Measurements tab filters and orders its
// two lists with (installed; indexed but not installed). UI thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

// One row of the measurement library (the fields this module reads and writes;
// the Measurements tab adds its own).
struct MeasurementLibraryEntry {
    std::string id;
    std::string name;
    std::string sourceId;  // "local" for files found in the library folder
    std::string sourceName;
    std::string fileStem;
    std::filesystem::path localPath;
    bool indexed = false;
    bool installed = false;  // the file at localPath is present
    std::string sourceUrl;
    std::string variantLabel;
    std::string driverType;
};

// What the index needs of one entry.
struct LibraryIndexRecord {
    std::string name;
    std::string sourceName;
    std::string fileStem;
    bool indexed = false;
    bool installed = false;
    std::string sourceId;

    bool matchesQuery(std::string_view query) const;
    bool belongsToList(int list) const;
};

class MeasurementLibraryIndex {
public:
    // Rebuilds everything from the records (entry order) and the tab's source ids (list order).
    void rebuild(const std::vector<LibraryIndexRecord>& records, const std::vector<std::string>& sources);
    // Entry indexes of list 0 or 1 whose search text holds both queries; reuses the last
    // result while the queries are unchanged.
    const std::vector<std::size_t>& filter(int list, std::string_view primary, std::string_view secondary);
    // Moves one changed entry to its place; false when the index is out of range.
    bool updateEntry(std::size_t index, const LibraryIndexRecord& record);

    std::map<std::string, int> sourceOrder;
    int unknownSourceOrder = 1;
    std::vector<int> entrySourceOrder;
    std::vector<std::string> lowerName;
    std::vector<std::string> searchText;

private:
    struct List {
        std::vector<std::size_t> base;
        std::vector<std::size_t> result;
        std::string primary;
        std::string secondary;
    };

    void describe(std::size_t index, const LibraryIndexRecord& record);
    bool ordersBefore(std::size_t a, std::size_t b) const;
    void resetResult(List& list);

    List lists_[2];
    std::vector<std::size_t> none_;
};

// Trims " \t\n\v\f\r" and lower-cases ASCII.
std::string prepareLibraryQuery(std::string_view query);

// Keeps local entries in step with the files of the folder (".txt" and ".csv" that read).
// Throws the filesystem error of anything but a missing path.
void scanLocalMeasurementFolder(std::vector<MeasurementLibraryEntry>& entries, const std::filesystem::path& folder);
// The candidate is an installed entry's file or lies inside the library folder.
bool isLibraryFile(const std::vector<MeasurementLibraryEntry>& entries, const std::filesystem::path& libraryFolder,
                   const std::filesystem::path& candidate);

}  // namespace zemb
