#include "system_eq_presets/legacy_conversion.hpp"

#include "logging/logger.hpp"
#include "storage/json_files.hpp"
#include "system_eq_presets/legacy_library.hpp"
#include "system_eq_presets/profile_folders.hpp"

namespace zemb {

namespace {

// A document is known by its name, size and modification time; a changed document is tried again.
nlohmann::json fingerprint(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    const auto time = std::filesystem::last_write_time(file, ec);
    return {{"size", ec ? 0 : size}, {"modified", ec ? 0 : time.time_since_epoch().count()}};
}

class FailureRecord {
public:
    explicit FailureRecord(std::filesystem::path path) : path_(std::move(path)) {
        document_ = readJsonFile(path_);
        if (!document_.is_object() || !document_["files"].is_object())
            document_ = {{"files", nlohmann::json::object()}};
    }
    bool isKnown(const std::filesystem::path& file) const {
        const auto& files = document_["files"];
        const auto it = files.find(pathToUtf8(file.filename()));
        if (it == files.end() || !it->is_object()) return false;
        const nlohmann::json now = fingerprint(file);
        return it->value("size", nlohmann::json()) == now["size"] &&
               it->value("modified", nlohmann::json()) == now["modified"];
    }
    void add(const std::filesystem::path& file, const std::string& message) {
        nlohmann::json entry = fingerprint(file);
        entry["message"] = message;
        document_["files"][pathToUtf8(file.filename())] = std::move(entry);
        changed_ = true;
    }
    void forget(const std::filesystem::path& file) {
        changed_ = document_["files"].erase(pathToUtf8(file.filename())) > 0 || changed_;
    }
    void save() {
        if (!changed_) return;
        std::string error;
        if (document_["files"].empty()) {
            std::error_code ec;
            std::filesystem::remove(path_, ec);
        } else if (!writeJsonFile(path_, document_, error, true)) {
            logging::write(LogLevel::Warn, "system-eq", "legacy conversion record not written: " + error);
        }
    }

private:
    std::filesystem::path path_;
    nlohmann::json document_;
    bool changed_ = false;
};

}  // namespace

std::pair<std::int32_t, std::int32_t> countPresetsAndBands(const std::filesystem::path& base,
                                                           const ProfileManifest& m) {
    std::int32_t presets = 0, bands = 0;
    for (const PresetFileEntry& entry : m.presets) {
        std::string refusal;
        if (const auto preset = loadPresetFile(base, m, entry.file, &refusal)) {
            ++presets;
            bands += static_cast<std::int32_t>(preset->bands.size());
        } else if (!refusal.empty()) {
            ++presets;  // written and read back, with no band the reader keeps
        }
    }
    return {presets, bands};
}

LegacyConversionSummary convertLegacyProfile(const std::filesystem::path& legacyFolder,
                                             const std::filesystem::path& base) {
    LegacyConversionSummary summary;
    std::error_code ec;
    if (!std::filesystem::is_directory(legacyFolder, ec)) return summary;
    FailureRecord record(legacyFolder / kLegacyConversionRecordName);
    std::vector<LegacyLibraryProblem> problems;
    std::vector<LegacyPresetLibrary> libraries;
    try {
        libraries = listLegacyPresetLibraries(ensureFolder(legacyFolder), &problems);
    } catch (const std::exception& e) {
        logging::write(LogLevel::Warn, "system-eq", std::string("legacy profiles not listed: ") + e.what());
        summary.messages.push_back(std::string("Legacy profiles could not be listed: ") + e.what());
        return summary;
    }
    for (const LegacyLibraryProblem& problem : problems) {
        if (record.isKnown(problem.file)) continue;
        const std::string message =
            pathToUtf8(problem.file.filename()) + ": could not be read (" + problem.reason + ")";
        summary.messages.push_back(message);
        record.add(problem.file, message);
    }
    std::filesystem::create_directories(profilesRoot(base), ec);

    for (const LegacyPresetLibrary& library : libraries) {
        const Profile& q = library.profile;
        if (record.isKnown(library.file)) continue;  // failed before and unchanged since: reported then
        const auto fail = [&](const std::string& message) {
            summary.messages.push_back(message);
            record.add(library.file, message);
        };
        ProfileManifest m;
        m.id = q.id;
        m.name = q.name.empty() ? q.id : q.name;
        const std::string label = m.name;
        m.folderName = uniqueProfileFolderName(base, label, "");
        m.measurementRig = q.measurementRig;
        m.thumbnailColorA = q.thumbnailColorA;
        m.thumbnailColorB = q.thumbnailColorB;
        m.channelCorrections = q.channelCorrections;
        m.activeCorrectionIndex = q.activeCorrectionIndex;
        std::filesystem::create_directories(presetsFolder(base, m), ec);

        bool written = true;
        for (std::size_t k = 0; k < q.presets.size(); ++k) {
            const Preset& preset = q.presets[k];
            const std::string presetLabel = preset.name.empty() ? preset.id : preset.name;
            const std::string file = uniquePresetFileName(base, m, presetLabel, "");
            if (!writePresetFile(base, m, file, preset)) {
                written = false;
                break;
            }
            m.presets.push_back({file, presetLabel, preset.indicatorColorA, preset.indicatorColorB, preset.favorite});
            if (static_cast<std::int32_t>(k) == q.activePresetIndex) m.activePresetFile = file;
        }
        if (!written) {
            fail(label + ": failed to write one or more preset files");
            continue;
        }
        if (!q.measurementId.empty()) {
            const std::filesystem::path source = utf8ToPath(q.measurementId);
            std::error_code copyError;
            if (std::filesystem::is_regular_file(source, copyError) &&
                std::filesystem::copy_file(source, profileFolder(base, m) / "measurement.txt",
                                           std::filesystem::copy_options::overwrite_existing, copyError)) {
                m.measurementFile = "measurement.txt";
                ++summary.measurementsCopied;
            } else {
                m.unresolvedMeasurementPath = q.measurementId;
                ++summary.measurementsUnresolved;
            }
        }
        if (!writeProfileJson(base, m)) {
            fail(label + ": failed to write profile.json");
            continue;
        }
        const auto [readPresets, readBands] = countPresetsAndBands(base, m);
        const auto expectedPresets = static_cast<std::int32_t>(q.presets.size());
        const std::int32_t expectedBands = q.totalBandCount();
        if (readPresets != expectedPresets || readBands != expectedBands) {
            fail(label + ": verification failed (presets " + std::to_string(readPresets) + "/" +
                 std::to_string(expectedPresets) + ", bands " + std::to_string(readBands) + "/" +
                 std::to_string(expectedBands) + ") \xE2\x80\x94 legacy file kept");
            continue;
        }
        // Retire the very file that was read; an "id" inside the document never names a path.
        std::filesystem::path retired = library.file;
        retired += ".migrated";
        std::error_code renameError;
        std::filesystem::rename(library.file, retired, renameError);
        if (renameError) {
            fail(label + ": converted but could not retire the legacy file");
            continue;
        }
        record.forget(library.file);
        ++summary.convertedProfiles;
        summary.convertedPresets += readPresets;
        summary.convertedBands += readBands;
    }
    record.save();
    return summary;
}

}  // namespace zemb
