// Seeding of the installation's curated default documents.
//
// Index:
//   - File checks: links, the size-limited strict reader, the lock
//   - Bootstrap header and compatibility
//   - First pass: every entry checked, locks taken, receipts loaded (nothing written)
//   - Second pass: defaults written and receipts updated
#include "storage/managed_defaults.hpp"

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "storage/input_correction_library.hpp"
#include "storage/json_files.hpp"
#include "storage/json_values.hpp"
#include "storage/managed_default_rules.hpp"
#include "storage/path_status.hpp"
#include "storage/response_reference.hpp"
#include "storage/section_folders.hpp"

namespace zemb::storage {

namespace {

constexpr std::uintmax_t kManagedJsonLimit = 4194304;  // 4 MiB
constexpr std::size_t kEntryLimit = 1024;
constexpr const char* kReceiptName = ".managed-defaults.json";

constexpr std::string_view kSeeded = "seeded";
constexpr std::string_view kPreservedExisting = "preserved-existing";
constexpr std::string_view kSeedPending = "seed-pending";

}  // namespace

// ---------------------------------------------------------------------------------------------
// File checks
// ---------------------------------------------------------------------------------------------

void refuseLinkedManagedPath(const std::filesystem::path& path) {
    for (std::filesystem::path p = path; p.has_relative_path(); p = p.parent_path()) {
        if (p.filename().empty()) continue;  // a trailing separator names the same folder
        const auto element = platform::queryPathElement(p);
        if (!element || !element->exists) continue;
        ensure(!element->symbolicLink, "Linked managed-default path is not supported");
        ensure(!element->reparsePoint, "Reparse managed-default path is not supported");
    }
}

nlohmann::json readManagedJson(const std::filesystem::path& path) {
    refuseLinkedManagedPath(path);
    ensure(std::filesystem::is_regular_file(path), "Managed defaults/receipt is not a regular file");
    ensure(std::filesystem::file_size(path) <= kManagedJsonLimit, "Managed defaults/receipt exceeds size limit");
    std::ifstream in(path, std::ios::binary);
    ensure(static_cast<bool>(in), "Cannot open managed defaults/receipt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return nlohmann::json::parse(text);  // strict: a syntax error or trailing text raises
}

ManagedDefaultsLock lockManagedDefaults(const std::filesystem::path& sectionFolder) {
    const std::filesystem::path lockPath = sectionFolder / ".managed-defaults.lock";
    refuseLinkedManagedPath(lockPath);
    std::filesystem::create_directories(sectionFolder);
    auto file = platform::openLockFile(lockPath, /*hidden=*/true);
    ensure(file.ok(), "Another process is seeding this default collection");
    return ManagedDefaultsLock(std::move(file.value()));
}

namespace {

// ---------------------------------------------------------------------------------------------
// Bootstrap header and compatibility
// ---------------------------------------------------------------------------------------------

std::string requiredString(const nlohmann::json& object, const char* key) {
    return object.at(key).get<std::string>();  // the library's message for missing or mistyped keys
}

void checkHeader(const nlohmann::json& bootstrap) {
    ensure(bootstrap.is_object() && jsonMemberIsNumber(bootstrap, "schema", 1) &&
               jsonMemberIsNumber(bootstrap, "contentApi", 1) &&
               jsonMemberOr<std::string>(bootstrap, "product", "") == "zembroline",
           "Unsupported managed-default bootstrap");

    const nlohmann::json compatibility = jsonMemberOr<nlohmann::json>(bootstrap, "compatibility", nullptr);
    const nlohmann::json capabilities = jsonMemberOr<nlohmann::json>(compatibility, "requiredCapabilities", nullptr);
    ensure(compatibility.is_object() && jsonMemberIsNumber(compatibility, "contentApi", 1) && capabilities.is_array() &&
               capabilities.empty(),
           "Bundled defaults require unavailable content capabilities");

    const auto release = parseDefaultsSemVer(kApplicationRelease);
    const auto minimum = parseDefaultsSemVer(requiredString(compatibility, "minApp"));
    bool compatible = release >= minimum;
    if (compatible) compatible = release < parseDefaultsSemVer(requiredString(compatibility, "maxAppExclusive"));
    ensure(compatible, "Bundled defaults are incompatible with this application release");

    parseDefaultsSemVer(requiredString(bootstrap, "version"));
    const nlohmann::json entries = jsonMemberOr<nlohmann::json>(bootstrap, "entries", nullptr);
    ensure(entries.is_array() && entries.size() <= kEntryLimit, "Invalid defaults entries");
}

// ---------------------------------------------------------------------------------------------
// First pass
// ---------------------------------------------------------------------------------------------

// One section folder met by the bootstrap: its lock and its receipt.
struct SectionReceipt {
    std::optional<ManagedDefaultsLock> lock;
    std::filesystem::path path;
    nlohmann::json receipt;
};

bool isFirstInstall() {
    for (std::size_t i = 0; i < kSectionCount; ++i) {
        std::error_code ec;
        if (std::filesystem::exists(sectionPath(currentLocations(), i) / kReceiptName, ec)) return false;
    }
    return true;
}

void loadManagedReceipt(SectionReceipt& section, const std::filesystem::path& folder) {
    section.lock.emplace(lockManagedDefaults(folder));
    section.path = folder / kReceiptName;
    refuseLinkedManagedPath(section.path);
    section.receipt = std::filesystem::exists(section.path)
                          ? readManagedJson(section.path)
                          : nlohmann::json{{"schema", 1}, {"processed", nlohmann::json::object()}};
    const nlohmann::json processed = jsonMemberOr<nlohmann::json>(section.receipt, "processed", nullptr);
    ensure(jsonMemberIsNumber(section.receipt, "schema", 1) && processed.is_object(), "Invalid defaults receipt");
    for (const auto& disposition : processed)
        ensure(disposition == kSeeded || disposition == kPreservedExisting || disposition == kSeedPending,
               "Invalid default receipt disposition");
}

// Matches an entry against the accepted combinations; nullopt when it is only validated.
std::optional<StorageSection> matchEntry(const std::string& id, const std::string& area, const std::string& file,
                                         const nlohmann::json& value, const ManagedDefaultReaders& readers,
                                         bool& firstInstallOnly) {
    firstInstallOnly = false;
    if (area == "Settings" && id == "zembroline.defaults.graph-display") {
        ensure(file == "graph_display.json" && value.is_object(), "Invalid graph display default");
        return std::nullopt;
    }
    if (area == "Themes") {
        ensure(isPlainThemeFileName(file), "Named theme file must be a plain file name in the Themes folder");
        return StorageSection::Themes;
    }
    if (area == "Settings") {
        ensure((file == "theme_settings.json" && id == "zembroline.defaults.theme") ||
                   (file == "app_settings.json" && id == "zembroline.defaults.settings"),
               "Unsupported settings default destination");
        return StorageSection::Settings;
    }
    if (area == "Measurements") {
        ensure(file == "General/source-calibration.json" && id == "zembroline.defaults.source-calibration",
               "Unsupported measurement default destination");
        if (readers.readSourceRegistry)
            readers.readSourceRegistry(value);
        else
            ensure(value.is_object(), "Default value has the wrong native shape");
        return std::nullopt;
    }
    if (area == "InputCorrection") {
        ensure(file == "General/starting_chain.json" && id == "zembroline.defaults.input-correction" &&
                   isInputCorrectionChainDocument(value),
               "Unsupported Input Correction default");
        firstInstallOnly = true;
        return StorageSection::InputCorrection;
    }
    if (area == "SystemEQ") {
        ensure(file == "General/starting_convolution.json" && id == "zembroline.defaults.convolution" &&
                   isValidResponseReference(value),
               "Unsupported System EQ default");
        firstInstallOnly = true;
        return StorageSection::SystemEQ;
    }
    ensure(area == "Equalizer" && ((file == "Targets/targets.json" && id == "zembroline.defaults.targets") ||
                                   (file == "Settings/auto_eq.json" && id == "zembroline.defaults.autoeq")),
           "Unsupported default storage area/destination");
    return StorageSection::Equalizer;
}

struct FirstPassResult {
    std::vector<ManagedDefaultEntry> entries;
    std::map<StorageSection, SectionReceipt> sections;
};

void checkEntries(const nlohmann::json& bootstrap, const ManagedDefaultReaders& readers, FirstPassResult& result) {
    std::set<std::string> identities;
    std::set<std::string> destinations;
    for (const nlohmann::json& item : bootstrap.at("entries")) {
        const std::string id = requiredString(item, "id");
        const std::string area = requiredString(item, "area");
        const std::string file = requiredString(item, "file");
        const nlohmann::json& value = item.at("value");
        ensure(isValidManagedDefaultId(id) && identities.insert(id).second,
               "Invalid/duplicate managed-default identity");

        bool firstInstallOnly = false;
        const std::optional<StorageSection> section = matchEntry(id, area, file, value, readers, firstInstallOnly);
        if (!section) continue;

        ensure(file == "Targets/targets.json" ? value.is_array() : value.is_object(),
               "Default value has the wrong native shape");
        if (area == "Themes" || file == "theme_settings.json") {
            const std::string problem = nativeThemeProblem(value);
            ensure(problem.empty(), problem);
        }

        const std::filesystem::path folder = sectionPath(currentLocations(), *section);
        const std::filesystem::path destination = folder / utf8ToPath(file);
        refuseLinkedManagedPath(destination);
        ensure(destinations.insert(pathToUtf8(destination)).second, "Duplicate default destination");
        const auto status = queryPathStatus(destination);
        ensure(!std::filesystem::exists(status) || std::filesystem::is_regular_file(status),
               "Default destination is not a regular file");

        if (!result.sections.contains(*section)) loadManagedReceipt(result.sections[*section], folder);
        result.entries.push_back({id, destination, value, *section, firstInstallOnly});
    }
}

// ---------------------------------------------------------------------------------------------
// Second pass
// ---------------------------------------------------------------------------------------------

bool recordDisposition(SectionReceipt& section, const std::string& id, std::string_view disposition,
                       std::string& error) {
    section.receipt["processed"][id] = disposition;
    return writeJsonFile(section.path, section.receipt, error);
}

}  // namespace

bool seedManagedDefaults(const std::filesystem::path& installationFolder, std::string& error,
                         const ManagedDefaultReaders& readers) {
    error.clear();
    try {
        const std::filesystem::path bootstrapPath = installationFolder / "assets" / "content" / "bootstrap.json";
        refuseLinkedManagedPath(bootstrapPath);
        if (!pathExists(bootstrapPath)) return true;

        const nlohmann::json bootstrap = readManagedJson(bootstrapPath);
        checkHeader(bootstrap);
        const bool firstInstall = isFirstInstall();

        FirstPassResult pass;
        checkEntries(bootstrap, readers, pass);

        bool interrupted = false;
        for (const ManagedDefaultEntry& entry : pass.entries) {
            SectionReceipt& section = pass.sections.at(entry.section);
            const nlohmann::json& processed = section.receipt["processed"];
            const auto recorded = processed.find(entry.id);
            if (recorded != processed.end()) {
                if (*recorded != kSeedPending) continue;
                if (!pathExists(entry.destination)) {
                    // The earlier run stopped between the receipt and the file, or the user has
                    // deleted the file since: never write it, and keep saying so until someone
                    // settles the receipt by hand.
                    interrupted = true;
                    continue;
                }
                ensure(std::filesystem::is_regular_file(entry.destination),
                       "Interrupted default is not a regular file");
                if (!recordDisposition(section, entry.id, kPreservedExisting, error)) return false;
                continue;
            }

            std::string_view disposition = kPreservedExisting;
            if (!pathExists(entry.destination) && (!entry.firstInstallOnly || firstInstall)) {
                if (!recordDisposition(section, entry.id, kSeedPending, error)) return false;
                if (writeJsonFile(entry.destination, entry.value, error, /*replaceExisting=*/false)) {
                    disposition = kSeeded;
                } else if (std::filesystem::is_regular_file(entry.destination)) {
                    error.clear();  // another writer got there first; its file stays
                } else {
                    return false;
                }
            }
            if (!recordDisposition(section, entry.id, disposition, error)) return false;
        }

        ensure(!interrupted,
               "Interrupted bundled default remains absent; preserving possible deletion. "
               "Review before restoring.");
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace zemb::storage
