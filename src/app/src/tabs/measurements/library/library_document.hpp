#pragma once
// library.json: reading it leniently (every missing or mistyped member takes its default,
// elements without an id are dropped) and building it from a snapshot.
//
// An unreadable document is never overwritten unseen: reading moves it aside as
// "library.json.corrupt-<time>" and says so (the saver retries that move when it failed).
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tabs/measurements/library/library_entry.hpp"

namespace zemb {

class SourceRegistryStore;

inline constexpr const char* kLibraryDocumentName = "library.json";

// The lists of a parsed document.
struct LibraryContent {
    std::vector<MeasurementSourceEntry> sources;
    std::vector<MeasurementLibraryEntry> entries;
};

// How reading the file went.
struct LibraryLoad {
    LibraryContent content;
    // The file existed but was not a library document; it must be kept before the path is
    // written again.
    bool unreadable = false;
    std::filesystem::path keptAside;  // where it was moved; empty when the move failed
    std::string notice;               // a status sentence for the user; empty when all is well
};

// The document built from the snapshot's lists (both keys always present).
nlohmann::json writeLibrary(const LibrarySnapshot& snapshot);

// The lists of a parsed document; anything but an object gives empty lists.
LibraryContent readLibrary(const nlohmann::json& document);

// Reads the file. A missing file gives empty lists and no notice; a file that is not a JSON
// object is moved aside (see above) and the notice says where.
LibraryLoad loadLibraryDocument(const std::filesystem::path& path);

// Tells the registry which source the entry's installed file came from, when it is installed
// with a local file and a source address.
void rememberEntryProvenance(SourceRegistryStore& store, const MeasurementLibraryEntry& entry);
// Tells the registry which source every installed file with a known source address came from,
// so that any tab opening the file knows its provenance.
void announceLibraryProvenance(SourceRegistryStore& store, const std::vector<MeasurementLibraryEntry>& entries);

// Builds and writes the snapshot's document to `path` atomically (the previous file stays
// intact on failure). Safe on any thread.
bool writeLibraryDocument(const std::filesystem::path& path, const LibrarySnapshot& snapshot, std::string& error);

}  // namespace zemb
