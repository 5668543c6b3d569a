#include "system_eq_presets/text_helpers.hpp"
#include "system_eq_presets/profile_folders.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "logging/logger.hpp"
#include "platform/files.hpp"
#include "storage/json_files.hpp"
#include "system_eq_presets/channel_correction_json.hpp"
#include "system_eq_presets/json_fields.hpp"
#include "system_eq_presets/preset_text_format.hpp"
#include "system_eq_presets/preset_text_import.hpp"

namespace zemb {

namespace {

bool existsNoThrow(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !ec;
}

void logFolderProblem(const std::string& what) { logging::write(LogLevel::Warn, "system-eq", what); }

// The first error that makes a stored preset text no preset of ours, with its line. A boost
// without bands is not one: it is what a preset saved before its first band holds.
std::optional<std::string> presetFileRefusal(const PresetImportResult& read) {
    for (const PresetImportDiagnostic& diagnostic : read.diagnostics) {
        if (diagnostic.severity != PresetImportSeverity::Error) continue;
        if (read.preset.bands.empty() && diagnostic.message.rfind("Preamp of +", 0) == 0) continue;
        return diagnostic.line > 0 ? "line " + std::to_string(diagnostic.line) + ": " + diagnostic.message
                                   : diagnostic.message;
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path profilesRoot(const std::filesystem::path& base) { return base / "Profiles"; }

std::filesystem::path profileFolder(const std::filesystem::path& base, const ProfileManifest& m) {
    return profilesRoot(base) / utf8ToPath(m.folderName);
}

std::filesystem::path presetsFolder(const std::filesystem::path& base, const ProfileManifest& m) {
    return profileFolder(base, m) / "Presets";
}

std::filesystem::path presetFilePath(const std::filesystem::path& base, const ProfileManifest& m,
                                     std::string_view file) {
    return presetsFolder(base, m) / utf8ToPath(file);
}

std::string sanitizeProfileFileName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool bad = byte < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
        out += bad ? '_' : c;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    const auto first = out.find_first_not_of(' ');
    out.erase(0, first == std::string::npos ? out.size() : first);
    return out.empty() ? "Profile" : out;
}

bool hasTxtSuffix(std::string_view name) {
    return name.size() >= 4 && lowerAscii(name.substr(name.size() - 4)) == ".txt";
}

bool hasTxtExtension(const std::filesystem::path& path) { return lowerAscii(path.extension().string()) == ".txt"; }

std::string presetFileNameFor(std::string_view name) {
    if (name.size() > 3 && hasTxtSuffix(name)) name.remove_suffix(4);
    std::string safe = sanitizeProfileFileName(name);
    if (safe == "Profile" && name.empty()) safe = "Preset";
    return safe + ".txt";
}

// Both searches go on past 9999 rather than hand back a name already in use.
std::string uniqueProfileFolderName(const std::filesystem::path& base, std::string_view name,
                                    std::string_view currentFolderName) {
    const std::string s = sanitizeProfileFileName(name);
    if (!currentFolderName.empty() && currentFolderName == s) return s;
    if (!existsNoThrow(profilesRoot(base) / utf8ToPath(s))) return s;
    for (long n = 2;; ++n) {
        const std::string c = s + " (" + std::to_string(n) + ")";
        if (!currentFolderName.empty() && currentFolderName == c) return c;
        if (!existsNoThrow(profilesRoot(base) / utf8ToPath(c))) return c;
    }
}

std::string uniquePresetFileNameIn(const std::filesystem::path& folder, const ProfileManifest& m, std::string_view name,
                                   std::string_view currentFile) {
    const std::string a = presetFileNameFor(name);
    if (!isPresetNameTaken(currentFile, m, folder, a)) return a;
    const std::string stem = a.substr(0, a.size() - 4);
    for (long n = 2;; ++n) {
        const std::string c = stem + " (" + std::to_string(n) + ").txt";
        if (!currentFile.empty() && currentFile == c) return c;
        if (!m.findPresetEntry(c) && !existsNoThrow(folder / utf8ToPath(c))) return c;
    }
}

std::string uniquePresetFileName(const std::filesystem::path& base, const ProfileManifest& m, std::string_view name,
                                 std::string_view currentFile) {
    return uniquePresetFileNameIn(presetsFolder(base, m), m, name, currentFile);
}

ProfileManifest readProfileManifest(const nlohmann::json& doc, std::string folderName) {
    const std::string label = "profile.json of \"" + folderName + "\"";
    ProfileManifest m;
    m.folderName = std::move(folderName);
    lenientMember(doc, "id", m.id, label);
    m.name = m.folderName;
    lenientMember(doc, "name", m.name, label);
    lenientMember(doc, "thumbnailColorA", m.thumbnailColorA, label);
    lenientMember(doc, "thumbnailColorB", m.thumbnailColorB, label);
    lenientMember(doc, "measurementFile", m.measurementFile, label);
    // The file must lie in the profile's own folder; a path elsewhere is never followed.
    if (!m.measurementFile.empty() && !isPlainFileName(m.measurementFile)) {
        logSkippedMember(label, "measurementFile", "not a file name inside the profile folder");
        m.measurementFile.clear();
    }
    lenientMember(doc, "measurementCleared", m.measurementCleared, label);
    if (const auto it = doc.find("measurementRig"); it != doc.end() && it->is_string())
        m.measurementRig = rigFromText(it->get<std::string>());
    lenientMember(doc, "unresolvedMeasurementPath", m.unresolvedMeasurementPath, label);
    lenientMember(doc, "activePresetFile", m.activePresetFile, label);
    lenientMember(doc, "activeCorrectionIndex", m.activeCorrectionIndex, label);
    if (const auto it = doc.find("presets"); it != doc.end() && it->is_array()) {
        for (const nlohmann::json& e : *it) {
            if (!e.is_object()) continue;
            PresetFileEntry entry;
            lenientMember(e, "file", entry.file, label);
            if (entry.file.empty()) continue;
            // Like the measurement, a preset lies in the profile's own presets folder.
            if (!isPlainFileName(entry.file)) {
                logSkippedMember(label, "presets", "\"" + entry.file + "\" is not a file name inside the profile folder");
                continue;
            }
            lenientMember(e, "name", entry.name, label);
            lenientMember(e, "colorA", entry.colorA, label);
            lenientMember(e, "colorB", entry.colorB, label);
            lenientMember(e, "favorite", entry.favorite, label);
            m.presets.push_back(std::move(entry));
        }
    }
    // A correction of the wrong kind refuses the document: read without it, the profile's next
    // save would write it without it.
    if (const auto it = doc.find("channelCorrections"); it != doc.end() && it->is_array())
        for (const nlohmann::json& e : *it)
            if (e.is_object()) m.channelCorrections.push_back(readChannelCorrection(e));
    return m;
}

nlohmann::json manifestToJson(const ProfileManifest& m) {
    nlohmann::json presets = nlohmann::json::array();
    for (const PresetFileEntry& e : m.presets)
        presets.push_back(
            {{"colorA", e.colorA}, {"colorB", e.colorB}, {"favorite", e.favorite}, {"file", e.file}, {"name", e.name}});
    nlohmann::json corrections = nlohmann::json::array();
    for (const ChannelCorrection& c : m.channelCorrections) corrections.push_back(writeChannelCorrection(c));
    nlohmann::json doc = {{"schema", 3},
                          {"id", m.id},
                          {"name", m.name},
                          {"thumbnailColorA", m.thumbnailColorA},
                          {"thumbnailColorB", m.thumbnailColorB},
                          {"measurementFile", m.measurementFile},
                          {"measurementCleared", m.measurementCleared},
                          {"unresolvedMeasurementPath", m.unresolvedMeasurementPath},
                          {"activePresetFile", m.activePresetFile},
                          {"activeCorrectionIndex", m.activeCorrectionIndex},
                          {"presets", std::move(presets)},
                          {"channelCorrections", std::move(corrections)}};
    if (m.measurementRig) doc["measurementRig"] = rigName(*m.measurementRig);
    return doc;
}

bool writeProfileJson(const std::filesystem::path& base, const ProfileManifest& m) {
    std::error_code ec;
    std::filesystem::create_directories(presetsFolder(base, m), ec);
    std::string error;
    return writeJsonFile(profileFolder(base, m) / "profile.json", manifestToJson(m), error, true);
}

std::vector<ProfileManifest> readProfileFolders(const std::filesystem::path& base, std::vector<std::string>* refusals) {
    std::vector<ProfileManifest> out;
    const std::filesystem::path root = profilesRoot(base);
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) return out;
    std::filesystem::directory_iterator it(root, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        try {
            std::error_code typeError;
            if (!it->is_directory(typeError)) continue;
            const std::string folderName = pathToUtf8(it->path().filename());
            const JsonDocumentRead read = readJsonDocument(it->path() / "profile.json");
            if (read.status == JsonReadStatus::Unreadable || read.status == JsonReadStatus::CannotOpen)
                logFolderProblem("profile folder " + it->path().string() + " was passed over: " + read.error);
            const nlohmann::json& doc = read.value;
            if (!doc.is_object()) continue;
            ProfileManifest m = readProfileManifest(doc, folderName);
            std::error_code fileError;
            if (m.measurementFile.empty() && !m.measurementCleared && m.unresolvedMeasurementPath.empty() &&
                std::filesystem::is_regular_file(it->path() / "measurement.txt", fileError))
                m.measurementFile = "measurement.txt";
            syncPresetFiles(base, m);
            out.push_back(std::move(m));
        } catch (const std::exception& e) {
            logFolderProblem("profile folder " + it->path().string() + " was passed over: " + e.what());
            // Nothing writes a folder the store does not know, so it stays as it is on disk.
            if (refusals)
                refusals->push_back("Profile \"" + it->path().filename().string() + "\" was not loaded (" +
                                    plainJsonError(e) + "); its folder stays as it is.");
        }
    }
    if (ec) logFolderProblem("listing of " + root.string() + " stopped early: " + ec.message());
    std::sort(out.begin(), out.end(),
              [](const ProfileManifest& a, const ProfileManifest& b) { return a.folderName < b.folderName; });
    return out;
}

std::optional<Preset> loadPresetFile(const std::filesystem::path& base, const ProfileManifest& m,
                                     std::string_view file, std::string* refusal) {
    if (!isPlainFileName(file)) return std::nullopt;
    std::ifstream in(presetFilePath(base, m, file), std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PresetImportResult read = parsePresetText(text, PresetTextFormat::Auto);
    // A text the import refuses (a graphic equalizer, only includes, filters for one channel) is
    // not a preset of ours: read as one it would show no bands and a save would overwrite it.
    if (const auto why = presetFileRefusal(read)) {
        if (refusal != nullptr) *refusal = *why;
        return std::nullopt;
    }
    Preset preset = std::move(read.preset);
    // The boost alone is the preset the user saved; it comes back with it.
    if (preset.bands.empty() && read.droppedPreampDb > 0.0f) preset.preamp = read.droppedPreampDb;
    if (const PresetFileEntry* entry = m.findPresetEntry(file)) {
        preset.name = entry->name;
        preset.indicatorColorA = entry->colorA;
        preset.indicatorColorB = entry->colorB;
        preset.favorite = entry->favorite;
    }
    return preset;
}

bool isRefusedPresetFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return presetFileRefusal(parsePresetText(text, PresetTextFormat::Auto)).has_value();
}

bool writePresetFileAt(const std::filesystem::path& path, const Preset& preset) {
    std::string error;
    return writeTextFile(path, formatPresetText(preset, presetFileOptions()), error, true);
}

bool writePresetFile(const std::filesystem::path& base, const ProfileManifest& m, std::string_view file,
                     const Preset& preset) {
    return writePresetFileAt(presetFilePath(base, m, file), preset);
}

bool syncPresetFiles(const std::filesystem::path& base, ProfileManifest& m) {
    std::vector<std::string> names;
    std::error_code ec;
    const std::filesystem::path folder = presetsFolder(base, m);
    if (std::filesystem::is_directory(folder, ec)) {
        std::filesystem::directory_iterator it(folder, ec);
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::error_code typeError;
            if (it->is_regular_file(typeError) && hasTxtExtension(it->path()))
                names.push_back(pathToUtf8(it->path().filename()));
        }
    }
    std::sort(names.begin(), names.end());
    bool changed = false;
    const auto kept = std::remove_if(m.presets.begin(), m.presets.end(), [&](const PresetFileEntry& e) {
        return !std::binary_search(names.begin(), names.end(), e.file);
    });
    changed = kept != m.presets.end();
    m.presets.erase(kept, m.presets.end());
    for (const std::string& name : names) {
        if (m.findPresetEntry(name)) continue;
        PresetFileEntry entry;
        entry.file = name;
        entry.name = name.substr(0, name.size() - 4);
        m.presets.push_back(std::move(entry));
        changed = true;
    }
    if (!m.activePresetFile.empty() && !m.findPresetEntry(m.activePresetFile)) {
        m.activePresetFile.clear();
        changed = true;
    }
    return changed;
}

bool renameProfileFolder(const std::filesystem::path& base, ProfileManifest& m, std::string_view newName) {
    const std::string f = uniqueProfileFolderName(base, newName, m.folderName);
    if (f != m.folderName) {
        const std::filesystem::path from = profileFolder(base, m);
        if (existsNoThrow(from)) {
            std::error_code ec;
            std::filesystem::rename(from, profilesRoot(base) / utf8ToPath(f), ec);
            if (ec) return false;
        }
        m.folderName = f;
    }
    m.name = std::string(newName);
    return writeProfileJson(base, m);
}

}  // namespace zemb
