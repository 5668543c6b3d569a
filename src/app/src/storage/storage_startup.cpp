#include "storage/storage_startup.hpp"

#include <exception>
#include <system_error>

#include "storage/equalizer_snapshot.hpp"
#include "storage/input_correction_library.hpp"
#include "storage/json_files.hpp"
#include "storage/section_folders.hpp"

namespace zemb::storage {

namespace {

using S = StorageSection;

// True when the locator exists (of any kind); absence in any of its forms is not an error.
bool locatorExists(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec) {
        if (status.type() == std::filesystem::file_type::not_found || ec == std::errc::not_a_directory ||
            ec == std::errc::filename_too_long || ec == std::errc::invalid_argument)
            return false;
        throw std::filesystem::filesystem_error("exists", path, ec);
    }
    return std::filesystem::exists(status);
}

bool isValidLocator(const nlohmann::json& document) {
    if (!document.is_object()) return false;
    const auto schema = document.find("schema");
    // A schema of another JSON type raises the library's type error, which ends start-up.
    const double value = schema == document.end() ? 0.0 : schema->get<double>();
    return value == 1.0;
}

bool legacyImported(const nlohmann::json& document) {
    const auto flag = document.find("legacyImported");
    return flag != document.end() && flag->is_boolean() && flag->get<bool>();
}

std::vector<RootPair> relocationList(const StorageLocations& from, const StorageLocations& to) {
    std::vector<RootPair> pairs;
    for (std::size_t i = 0; i < kSectionCount; ++i) pairs.push_back({sectionPath(from, i), sectionPath(to, i)});
    pairs.push_back({from.runtimeRoot / "zirk-sdk-v1", to.runtimeRoot / "zirk-sdk-v1"});
    return pairs;
}

std::vector<RootPair> referencePairs(const nlohmann::json& updates) {
    std::vector<RootPair> pairs;
    for (const nlohmann::json& update : updates)
        pairs.push_back({utf8ToPath(update.at("source").get<std::string>()),
                         utf8ToPath(update.at("destination").get<std::string>())});
    return pairs;
}

// Moves "targets" and "autoEQ" out of an older single-file Equalizer state.
bool splitEqualizerSnapshot(const StorageLocations& locations, std::string& error) {
    const nlohmann::json snapshot = readJsonFile(generalFolder(locations, S::Equalizer) / "snapshot.json");
    if (!snapshot.is_object() || !(snapshot.contains("targets") || snapshot.contains("autoEQ"))) return true;
    const std::filesystem::path folder = sectionPath(locations, S::Equalizer);
    return writeEqualizerSnapshot(folder, readEqualizerSnapshot(folder), error);
}

// Moves the preference members out of an older combined Input Correction presets file; each preset
// is written as the tab reads it.
bool splitInputCorrectionPreferences(const StorageLocations& locations, const InputCorrectionPresetReader& readPreset,
                                     std::string& error) {
    const std::filesystem::path presets = sectionPath(locations, S::InputCorrection) / "Presets" / "presets.json";
    const nlohmann::json document = readJsonFile(presets);
    if (!document.is_object() || !(document.contains("layout") || document.contains("activePresetId"))) return true;
    const InputCorrectionPresetStore store{presets, generalFolder(locations, S::InputCorrection) / "preferences.json"};
    InputCorrectionLibrary library = readInputCorrectionLibrary(store);
    if (readPreset)
        for (nlohmann::json& preset : library.presets) {
            // A preset that cannot be read stays as it stands: the tab names it when it loads the
            // library, where a raise here would keep the program from starting at all.
            try {
                preset = readPreset(preset);
            } catch (const std::exception&) {
            }
        }
    if (writeInputCorrectionLibrary(store, library)) return true;
    error = "Could not split Input Correction preferences: " + pathToUtf8(presets);
    return false;
}

}  // namespace

std::vector<RootPair> legacyMigrationList(const StorageRoots& roots, const StorageLocations& locations) {
    const std::filesystem::path& L = roots.legacyRoot.empty() ? roots.runtimeRoot : roots.legacyRoot;
    const std::filesystem::path& P = roots.programFolder;
    const auto section = [&](S s) { return sectionPath(locations, s); };
    const auto general = [&](S s) { return generalFolder(locations, s); };
    return {
        {L / "app_settings.json", section(S::Settings) / "app_settings.json"},
        {L / "input_bindings.json", section(S::Settings) / "input_bindings.json"},
        {L / "theme_settings.json", section(S::Settings) / "theme_settings.json"},
        {L / "themes", section(S::Themes)},
        {L / "System EQ" / "Profiles", section(S::SystemEQ) / "Profiles"},
        {L / "profiles", section(S::SystemEQ) / "Legacy Profiles"},
        {L / "System EQ" / "Imports", section(S::SystemEQ) / "Imports"},
        {L / "System EQ" / "config.json", general(S::SystemEQ) / "config.json"},
        {L / "system_eq_layout.json", general(S::SystemEQ) / "layout.json"},
        {L / "measurements" / "local", section(S::Measurements) / "Library"},
        {L / "measurements" / "measurements_library.json", general(S::Measurements) / "library.json"},
        {L / "measurements" / "measurements_layout.json", general(S::Measurements) / "layout.json"},
        {L / "input-correction-presets.json", section(S::InputCorrection) / "Presets" / "presets.json"},
        {L / "zirk-sdk-v1" / "configuration", section(S::Zirk) / "Scenes"},
        {P / "zemb_eq_snapshot.json", general(S::Equalizer) / "snapshot.json"},
    };
}

bool initialize(const StorageRoots& roots, std::string& error, const InputCorrectionPresetReader& readPreset) {
    error.clear();
    try {
        locatorPath() = roots.runtimeRoot / "storage-locations.json";
        const std::filesystem::path& locator = locatorPath();
        nlohmann::json document = readJsonFile(locator);
        locatorDocument() = document;
        if (locatorExists(locator) && !isValidLocator(document)) {
            error = "Invalid storage locator: " + pathToUtf8(locator);
            return false;
        }
        if (document.is_null()) document = nlohmann::json::object();

        StorageLocations candidate;
        if (document.contains("active")) {
            candidate = locationsFromJson(document["active"]);
        } else {
            candidate.documentsRoot = roots.documentsParent / "Zembroline";
            candidate.runtimeRoot = roots.runtimeRoot;
        }
        if (!validateLocations(candidate, error)) return false;
        currentLocations() = candidate;
        pendingLocations().reset();

        nlohmann::json referenceUpdates =
            document.contains("referenceUpdates") ? document["referenceUpdates"] : nlohmann::json::array();
        const bool alreadyMigrated = legacyImported(document);

        if (document.contains("pending")) {
            const StorageLocations pending = locationsFromJson(document["pending"]);
            pendingLocations() = pending;
            const std::vector<RootPair> relocation = relocationList(candidate, pending);
            if (!validateLocations(pending, error) || !migrateRoots(relocation, error)) {
                // A failed relocation keeps the old places and stays requested for the next start.
                std::string folderError;
                if (alreadyMigrated && createFolders(candidate, folderError)) return true;
                return false;
            }
            candidate = pending;
            for (const RootPair& pair : relocation)
                referenceUpdates.push_back({{"source", pathToUtf8(pair.from)}, {"destination", pathToUtf8(pair.to)}});
        }

        if (!alreadyMigrated && !migrateRoots(legacyMigrationList(roots, candidate), error)) return false;
        if (!createFolders(candidate, error)) return false;

        nlohmann::json rewritten = {
            {"schema", 1},
            {"active", locationsToJson(candidate)},
            {"legacyImported", true},
            {"referenceUpdates", referenceUpdates},
        };
        if (!writeJsonFile(locator, rewritten, error)) return false;
        locatorDocument() = rewritten;
        currentLocations() = candidate;
        pendingLocations().reset();

        if (!referenceUpdates.empty()) {
            if (!applyReferenceUpdates(referencePairs(referenceUpdates), error)) return false;
            rewritten.erase("referenceUpdates");
            if (!writeJsonFile(locator, rewritten, error)) return false;
            locatorDocument() = rewritten;
        }

        if (!splitEqualizerSnapshot(candidate, error)) return false;
        if (!splitInputCorrectionPreferences(candidate, readPreset, error)) return false;
        error.clear();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace zemb::storage
