#pragma once
// The registry's files: where they lie, the text of the user's registry file, and reading it
// so that a file the program cannot use is kept aside instead of being overwritten.

#include "sources/source_registry_state.hpp"
#include "storage/storage_locations.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace zemb {

// The registry's three files; empty until the start-up loader sets them.
struct SourceRegistryPaths {
    std::filesystem::path registry;   // "source-calibration.json": the user's authored registry
    std::filesystem::path published;  // "published-calibration.json": the maker's calibrations
    std::filesystem::path imported;   // "imported-calibration.json": calibrations the user imported
};

// The three files in the "General" folder of the Measurements section.
SourceRegistryPaths sourceRegistryPaths(const storage::StorageLocations& locations);

// The registry document as its file holds it: two-blank indentation and one final line feed.
// Throws the JSON library's error for text that is not UTF-8.
std::string sourceRegistryDocumentText(const nlohmann::json& document);

enum class SourceRegistryFileStatus {
    Loaded,   // `state` holds the file's registry
    Missing,  // no file: the caller starts from its own seeded registry
    SetAside  // the file could not be used; it was moved aside (see `message`), `state` is default
};

struct SourceRegistryFileRead {
    SourceRegistryFileStatus status = SourceRegistryFileStatus::Missing;
    SourceRegistryState state;
    std::string message;  // for SetAside: why, and where the file went
};

// Reads the user's registry file (older schemas upgraded as the reader does, with the built-in
// database's address). A file that is not JSON, or whose registry the reader refuses, is moved
// aside as "<name>.corrupt-<time>" so the next save cannot overwrite the user's data. When even
// that move fails the status is SetAside with an empty `state` and the message says the file
// stays; the caller must then not save over it.
SourceRegistryFileRead readSourceRegistryFile(const std::filesystem::path& path,
                                              std::string_view builtInDatabaseUrl = {});

}  // namespace zemb
