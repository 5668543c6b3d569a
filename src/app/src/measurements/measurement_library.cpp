#include "measurements/measurement_library.hpp"

#include "measurements/measurement_text.hpp"
#include "sources/source_identity.hpp"
#include "storage/path_status.hpp"

#include <algorithm>
#include <set>

namespace zemb {

namespace fs = std::filesystem;

// ============================================================================
// Folder scan
// ============================================================================

namespace {

bool isRegularFile(const fs::path& path) {
    return fs::is_regular_file(storage::queryPathStatus(path, "is_regular_file"));
}

std::string utf8(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

void scanLocalMeasurementFolder(std::vector<MeasurementLibraryEntry>& entries, const fs::path& folder) {
    for (MeasurementLibraryEntry& entry : entries)
        if (entry.installed && !isRegularFile(entry.localPath)) {
            entry.installed = false;
            entry.localPath.clear();
        }
    std::set<std::string> downloaded;
    for (const MeasurementLibraryEntry& entry : entries)
        if (entry.installed && entry.sourceId != "local") downloaded.insert(measurementPathKey(entry.localPath));
    std::erase_if(entries, [&](const MeasurementLibraryEntry& e) {
        return e.sourceId == "local" && (!e.installed || downloaded.contains(measurementPathKey(e.localPath)));
    });
    std::set<std::string> known;
    for (const MeasurementLibraryEntry& entry : entries)
        if (entry.installed) known.insert(measurementPathKey(entry.localPath));

    if (!storage::pathExists(folder)) return;

    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        const std::string extension = lowercaseAscii(it->path().extension().string());
        if (extension == ".txt" || extension == ".csv") files.push_back(it->path());
    }
    // Directory order differs between systems; a sorted walk keeps the list stable.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const std::string key = measurementPathKey(file);
        if (known.contains(key)) continue;
        const auto measurement = loadMeasurementFileDefaults(file);
        if (!measurement) continue;
        MeasurementLibraryEntry entry;
        entry.id = "local:" + utf8(file.lexically_relative(folder).make_preferred());
        entry.name = measurement->name;
        entry.sourceId = "local";
        entry.sourceName = "Local file";
        entry.localPath = file;
        entry.installed = true;
        entries.push_back(std::move(entry));
        known.insert(key);
    }
}

bool isLibraryFile(const std::vector<MeasurementLibraryEntry>& entries, const fs::path& libraryFolder,
                   const fs::path& candidate) {
    if (candidate.empty()) return false;
    const fs::path normal = candidate.lexically_normal();
    for (const MeasurementLibraryEntry& entry : entries)
        if (entry.installed && !entry.localPath.empty() && entry.localPath.lexically_normal() == normal) return true;
    if (libraryFolder.empty()) return false;
    const fs::path relative = normal.lexically_relative(libraryFolder.lexically_normal());
    if (relative.empty() || relative.is_absolute()) return false;
    const fs::path first = *relative.begin();
    return first != ".." && first != ".";
}

// ============================================================================
// Search index
// ============================================================================

namespace {

std::string searchTextOf(const LibraryIndexRecord& record) {
    return lowercaseAscii(record.name + " " + record.sourceName + " " + record.fileStem);
}

}  // namespace

std::string prepareLibraryQuery(std::string_view query) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    const auto first = query.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = query.find_last_not_of(kBlanks);
    return lowercaseAscii(query.substr(first, last - first + 1));
}

bool LibraryIndexRecord::belongsToList(int list) const {
    if (list == 0) return installed;
    if (list == 1) return indexed && !installed;
    return false;
}

bool LibraryIndexRecord::matchesQuery(std::string_view query) const {
    const std::string prepared = prepareLibraryQuery(query);
    if (prepared.empty()) return true;
    return searchTextOf(*this).find(prepared) != std::string::npos;
}

void MeasurementLibraryIndex::describe(std::size_t index, const LibraryIndexRecord& record) {
    lowerName[index] = lowercaseAscii(record.name);
    searchText[index] = searchTextOf(record);
    const auto it = sourceOrder.find(record.sourceId);
    entrySourceOrder[index] = it == sourceOrder.end() ? unknownSourceOrder : it->second;
}

bool MeasurementLibraryIndex::ordersBefore(std::size_t a, std::size_t b) const {
    if (entrySourceOrder[a] != entrySourceOrder[b]) return entrySourceOrder[a] < entrySourceOrder[b];
    if (lowerName[a] != lowerName[b]) return lowerName[a] < lowerName[b];
    return a < b;
}

void MeasurementLibraryIndex::resetResult(List& list) {
    list.primary.clear();
    list.secondary.clear();
    list.result = list.base;
}

void MeasurementLibraryIndex::rebuild(const std::vector<LibraryIndexRecord>& records,
                                      const std::vector<std::string>& sources) {
    sourceOrder.clear();
    for (std::size_t i = 0; i < sources.size(); ++i) sourceOrder.emplace(sources[i], static_cast<int>(i));
    sourceOrder["local"] = -1;
    unknownSourceOrder = static_cast<int>(sources.size()) + 1;
    entrySourceOrder.assign(records.size(), 0);
    lowerName.assign(records.size(), {});
    searchText.assign(records.size(), {});
    for (List& list : lists_) list.base.clear();
    for (std::size_t i = 0; i < records.size(); ++i) {
        describe(i, records[i]);
        for (int l = 0; l < 2; ++l)
            if (records[i].belongsToList(l)) lists_[l].base.push_back(i);
    }
    for (List& list : lists_) {
        std::stable_sort(list.base.begin(), list.base.end(),
                         [this](std::size_t a, std::size_t b) { return ordersBefore(a, b); });
        resetResult(list);
    }
}

const std::vector<std::size_t>& MeasurementLibraryIndex::filter(int list, std::string_view primary,
                                                                std::string_view secondary) {
    if (list != 0 && list != 1) return none_;
    List& l = lists_[list];
    std::string p = prepareLibraryQuery(primary), s = prepareLibraryQuery(secondary);
    if (p == l.primary && s == l.secondary) return l.result;
    l.primary = std::move(p);
    l.secondary = std::move(s);
    l.result.clear();
    for (std::size_t index : l.base) {
        const std::string& text = searchText[index];
        if ((l.primary.empty() || text.find(l.primary) != std::string::npos) &&
            (l.secondary.empty() || text.find(l.secondary) != std::string::npos))
            l.result.push_back(index);
    }
    return l.result;
}

bool MeasurementLibraryIndex::updateEntry(std::size_t index, const LibraryIndexRecord& record) {
    if (index >= searchText.size()) return false;
    describe(index, record);
    for (int l = 0; l < 2; ++l) {
        List& list = lists_[l];
        std::erase(list.base, index);
        if (record.belongsToList(l)) {
            const auto at = std::find_if(list.base.begin(), list.base.end(),
                                         [&](std::size_t other) { return !ordersBefore(other, index); });
            list.base.insert(at, index);
        }
        resetResult(list);
    }
    return true;
}

}  // namespace zemb
