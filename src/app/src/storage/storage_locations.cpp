/*
 * Keeps the process-wide record of where storage lies, with a requested relocation beside it, and
 * converts locations to and from JSON. Default roots come from the known folders, and environment
 * variables then replace them. A requested relocation is validated, written into a copy of the
 * locator document, and adopted in memory only after the file was written. The locator path has to
 * be set before a relocation is scheduled or cancelled, as both refuse while it is empty. The
 * accessors return references into the shared state, so callers change it directly.
 */
#include "storage/storage_locations.hpp"

#include <exception>
#include <stdexcept>

#include "platform/folders.hpp"
#include "storage/json_files.hpp"
#include "storage/location_paths.hpp"
#include "storage/section_folders.hpp"

namespace zemb::storage {

namespace {

// Indexed by the numeric value of StorageSection, so the order must match the enum. The texts are
// also the keys of stored overrides; after a rename, an override saved under the old name would be
// ignored.
constexpr std::string_view kSectionNames[kSectionCount] = {
    "Equalizer", "System EQ", "Measurements", "Input Correction", "ZIRK", "Settings", "Themes", "SOFA measurements",
};

// The process-wide storage state; see the header for who may touch it when.
struct StorageState {
    StorageLocations current;
    std::optional<StorageLocations> pending;
    std::filesystem::path locatorPath;
    nlohmann::json locatorDocument;
};

// The instance is built on the first call, so it does not depend on the initialization order of
// globals in other source files.
StorageState& state() {
    static StorageState instance;
    return instance;
}

// Writes the locator copy and adopts it when the write succeeded.
bool replaceLocatorDocument(const nlohmann::json& document, std::string& error) {
    // The file is written first so that the document in memory does not get ahead of it when the
    // write fails.
    if (!writeJsonFile(state().locatorPath, document, error)) return false;
    state().locatorDocument = document;
    return true;
}

}  // namespace

std::string_view sectionName(StorageSection section) { return kSectionNames[static_cast<std::size_t>(section)]; }

// The cast would accept any number, so the range is tested here: 7 gives SofaMeasurements and 8
// throws.
StorageSection sectionAt(std::size_t index) {
    if (index >= kSectionCount) throw std::out_of_range("invalid array<T, N> subscript");
    return static_cast<StorageSection>(index);
}

std::filesystem::path readEnvironmentPath(std::string_view name) {
    const std::optional<std::string> value = platform::environmentVariable(name);
    if (!value || value->empty()) return {};
    // Taken as the host gives it, never converted here: the default roots must not fail, and a
    // value that is not UTF-8 text is refused later, where the locator has to record it.
    return std::filesystem::path(*value);
}

std::filesystem::path knownFolderPath(KnownFolder folder) {
    const auto id =
        folder == KnownFolder::Documents ? platform::KnownFolder::Documents : platform::KnownFolder::LocalAppData;
    auto path = platform::knownFolderPath(id);
    return path ? path.value() : std::filesystem::path();
}

StorageRoots defaultRoots(const std::filesystem::path& programFolder) {
    StorageRoots roots;
    roots.programFolder = programFolder;
    roots.documentsParent = knownFolderPath(KnownFolder::Documents);
    const std::filesystem::path localData = knownFolderPath(KnownFolder::LocalAppData);
    // Without a local data folder the root becomes a relative path, so that this function still
    // returns something. validateLocations would refuse such a root.
    roots.runtimeRoot = localData.empty() ? std::filesystem::path("Zembroline") : localData / "Zembroline";
    roots.legacyRoot = roots.runtimeRoot;
    // The two variables work at different depths: this one replaces the parent, to which
    // currentLocations adds a folder, while the other is the runtime root itself. Values /d and /r
    // lead to /d/Zembroline and /r.
    if (auto documents = readEnvironmentPath("ZEMBROLINE_DOCUMENTS_DIRECTORY"); !documents.empty())
        roots.documentsParent = documents;
    if (auto runtime = readEnvironmentPath("ZEMBROLINE_LOCAL_DATA_DIRECTORY"); !runtime.empty()) {
        roots.runtimeRoot = runtime;
        roots.legacyRoot = runtime;
    }
    return roots;
}

StorageLocations& currentLocations() {
    StorageLocations& current = state().current;
    // An empty documentsRoot marks locations that were not filled yet. The filled value is not
    // empty even when the parent is, because a folder name is appended, so the defaults are not
    // computed again.
    if (current.documentsRoot.empty()) {
        const StorageRoots roots = defaultRoots({});
        current = StorageLocations{};
        current.documentsRoot = roots.documentsParent / "Zembroline";
        current.runtimeRoot = roots.runtimeRoot;
    }
    return current;
}

std::optional<StorageLocations>& pendingLocations() { return state().pending; }
std::filesystem::path& locatorPath() { return state().locatorPath; }
nlohmann::json& locatorDocument() { return state().locatorDocument; }

bool validateLocations(const StorageLocations& locations, std::string& error) {
    try {
        if (!locations.documentsRoot.is_absolute() || !locations.runtimeRoot.is_absolute()) {
            error = "Documents and runtime locations must be absolute paths.";
            return false;
        }
        if (locationsOverlap(locations.documentsRoot, locations.runtimeRoot)) {
            error = "Runtime storage must be separate from Documents storage.";
            return false;
        }
        // Sections are tested one by one although the two roots are already known to be separate,
        // because an override can lie anywhere. They are not tested against documentsRoot, since
        // by default they lie inside it.
        std::array<std::filesystem::path, kSectionCount> folders;
        for (std::size_t i = 0; i < kSectionCount; ++i) {
            folders[i] = sectionPath(locations, i);
            if (!folders[i].is_absolute()) {
                error = "Section locations must be absolute paths.";
                return false;
            }
            if (locationsOverlap(folders[i], locations.runtimeRoot)) {
                error = "A section overlaps runtime storage: " + pathToUtf8(folders[i]);
                return false;
            }
            // Looking only at earlier indexes compares each pair once, 28 comparisons for eight
            // sections.
            for (std::size_t j = 0; j < i; ++j) {
                if (locationsOverlap(folders[i], folders[j])) {
                    error = "Section locations overlap: " + pathToUtf8(folders[i]);
                    return false;
                }
            }
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

nlohmann::json locationsToJson(const StorageLocations& locations) {
    nlohmann::json overrides = nlohmann::json::object();
    // Sections without an override are left out, so they keep following documentsRoot. With only
    // Themes moved, the object has that single member.
    for (std::size_t i = 0; i < kSectionCount; ++i)
        if (!locations.overrides[i].empty())
            overrides[std::string(kSectionNames[i])] = pathToUtf8(locations.overrides[i]);
    return {
        {"documentsRoot", pathToUtf8(locations.documentsRoot)},
        {"runtimeRoot", pathToUtf8(locations.runtimeRoot)},
        {"overrides", std::move(overrides)},
    };
}

StorageLocations locationsFromJson(const nlohmann::json& value) {
    StorageLocations locations;
    // at() and get<std::string>() raise the library's own errors for missing or mistyped roots.
    locations.documentsRoot = utf8ToPath(value.at("documentsRoot").get<std::string>());
    locations.runtimeRoot = utf8ToPath(value.at("runtimeRoot").get<std::string>());
    const auto overrides = value.find("overrides");
    // Absent overrides, or ones that are not an object, leave all sections at their default
    // places. Unknown keys are ignored, but a known key whose value is not a string throws.
    if (overrides != value.end() && overrides->is_object()) {
        for (std::size_t i = 0; i < kSectionCount; ++i) {
            const auto member = overrides->find(std::string(kSectionNames[i]));
            if (member != overrides->end()) locations.overrides[i] = utf8ToPath(member->get<std::string>());
        }
    }
    return locations;
}

bool scheduleRelocation(const StorageLocations& locations, std::string& error) {
    if (state().locatorPath.empty()) {
        error = "Storage has not been initialized.";
        return false;
    }
    if (!validateLocations(locations, error)) return false;
    try {
        // Works on a copy, so a failed conversion or write leaves the stored document as it was.
        // Other members are kept, an earlier pending request is replaced, and a null document
        // turns into an object.
        nlohmann::json document = state().locatorDocument;
        document["pending"] = locationsToJson(locations);
        if (!replaceLocatorDocument(document, error)) return false;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // Set only after the write, so a false return leaves the earlier request in place. The current
    // locations do not change here.
    state().pending = locations;
    return true;
}

bool cancelPendingRelocation(std::string& error) {
    if (state().locatorPath.empty()) {
        error = "Storage has not been initialized.";
        return false;
    }
    try {
        nlohmann::json document = state().locatorDocument;
        // Erasing by key throws for a value that is not an object, hence the test. With nothing
        // pending the erase has no effect and the document is written back unchanged.
        if (document.is_object()) document.erase("pending");
        if (!replaceLocatorDocument(document, error)) return false;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    state().pending.reset();
    return true;
}

}  // namespace zemb::storage
