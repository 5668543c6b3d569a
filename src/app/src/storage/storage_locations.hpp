#pragma once
// Where the user's documents and the program's local working files live.
//
// The Documents root holds eight sections (each may be moved elsewhere by an override); the
// runtime root holds logs, dumps and other machine-local data. The storage locator
// "storage-locations.json" under the default runtime root records the locations in force and a
// relocation requested for the next start.
//
// Thread ownership: set on the main thread during start-up before other threads exist, only
// read afterwards; there is no lock.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zemb::storage {

// ---------------------------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------------------------

// The sections of the Documents root; the order is part of the locator format.
enum class StorageSection : std::size_t {
    Equalizer = 0,
    SystemEQ = 1,
    Measurements = 2,
    InputCorrection = 3,
    Zirk = 4,
    Settings = 5,
    Themes = 6,
    SofaMeasurements = 7,
};
inline constexpr std::size_t kSectionCount = 8;

// One set of storage places; replaced whole, never merged.
struct StorageLocations {
    std::filesystem::path documentsRoot;
    std::filesystem::path runtimeRoot;
    // Empty: the section lies at documentsRoot / its name; otherwise the section's folder itself.
    std::array<std::filesystem::path, kSectionCount> overrides;

    bool operator==(const StorageLocations&) const = default;
};

// The defaults from which the first StorageLocations is made.
struct StorageRoots {
    std::filesystem::path documentsParent;  // Documents folder (or ZEMBROLINE_DOCUMENTS_DIRECTORY)
    std::filesystem::path runtimeRoot;      // local data / "Zembroline" (or ZEMBROLINE_LOCAL_DATA_DIRECTORY)
    std::filesystem::path programFolder;    // folder of the running program, as the caller gives it
    std::filesystem::path legacyRoot;       // where older releases kept their files
};

// The fixed name of a section: its folder name and its locator key.
std::string_view sectionName(StorageSection section);
// The section at an index 0 to 7.
StorageSection sectionAt(std::size_t index);

// ---------------------------------------------------------------------------------------------
// Defaults and the process-wide state
// ---------------------------------------------------------------------------------------------

// The default roots from the known folders and the two environment variables; never fails.
StorageRoots defaultRoots(const std::filesystem::path& programFolder);
// The value of an environment variable as a path; empty when unset or empty.
std::filesystem::path readEnvironmentPath(std::string_view name);

// Known folders that the default roots come from.
enum class KnownFolder { Documents, LocalAppData };
// The path of a known folder; empty when it cannot be resolved.
std::filesystem::path knownFolderPath(KnownFolder folder);

// The locations every subsystem reads; filled with the defaults on first use.
StorageLocations& currentLocations();
// A relocation requested for the next start, if any.
std::optional<StorageLocations>& pendingLocations();

// The locator file and its last read or written document; the path is empty until start-up.
std::filesystem::path& locatorPath();
nlohmann::json& locatorDocument();

// ---------------------------------------------------------------------------------------------
// Validation and the locator format
// ---------------------------------------------------------------------------------------------

// Checks absolute roots, separate roots and non-overlapping sections; false with the reason.
// Touches nothing on disk and never throws.
bool validateLocations(const StorageLocations& locations, std::string& error);

// The locations object of the locator.
nlohmann::json locationsToJson(const StorageLocations& locations);
// Reads a locations object; throws the JSON library's errors for a value that is not an object,
// a missing root or a member that is not a string.
StorageLocations locationsFromJson(const nlohmann::json& value);

// ---------------------------------------------------------------------------------------------
// Relocation for the next start
// ---------------------------------------------------------------------------------------------

// Records new locations in the locator's "pending" member; false with the reason.
bool scheduleRelocation(const StorageLocations& locations, std::string& error);
// Removes the locator's "pending" member; false with the reason.
bool cancelPendingRelocation(std::string& error);

}  // namespace zemb::storage
