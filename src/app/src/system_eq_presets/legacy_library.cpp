#include "system_eq_presets/legacy_library.hpp"

#include <algorithm>

#include "measurements/measurement_text.hpp"
#include "sources/source_registry_store.hpp"
#include "storage/json_files.hpp"
#include "system_eq_presets/json_fields.hpp"
#include "system_eq_presets/legacy_documents.hpp"

namespace zemb {

std::filesystem::path legacyPresetLibraryPath(const std::filesystem::path& folder, const std::string& id) {
    return folder / std::filesystem::path(id + ".json");
}

std::filesystem::path ensureFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    return folder;
}

Preset readLegacyPreset(const nlohmann::json& v) {
    Preset p;
    p.id = strictMember<std::string>(v, "id", "");
    p.name = strictMember<std::string>(v, "name", "");
    p.preamp = strictMember<float>(v, "preampDb", 0.0f);
    if (const auto it = v.find("indicatorColorA"); it != v.end()) p.indicatorColorA = legacyColor(*it);
    if (const auto it = v.find("indicatorColorB"); it != v.end()) p.indicatorColorB = legacyColor(*it);
    p.favorite = strictMember<bool>(v, "favorite", false);
    if (const auto it = v.find("convolution"); it != v.end() && it->is_object())
        p.convolution = readLegacyConvolution(*it);
    if (const auto it = v.find("bands"); it != v.end()) p.bands = readLegacyBandList(*it);
    return p;
}

std::optional<Profile> readLegacyPresetLibraryFile(const std::filesystem::path& file) {
    const JsonDocumentRead read = readJsonDocument(file);
    const nlohmann::json& doc = read.value;
    if (!doc.is_object()) return std::nullopt;

    Profile p;
    p.id = strictMember<std::string>(doc, "id", "");
    p.name = strictMember<std::string>(doc, "name", "");
    p.measurementId = strictMember<std::string>(doc, "measurementId", "");
    p.measurementRig = rigFromText(strictMember<std::string>(doc, "measurementRig", "Unknown"));
    if (!doc.contains("measurementRig") && !p.measurementId.empty()) {
        if (const auto m = loadMeasurementFileUtf8(p.measurementId))
            p.measurementRig = m->sourceRig(*SourceRegistryStore::instance().current());
    }
    p.activePresetIndex = strictMember<std::int32_t>(doc, "activePresetIndex", -1);
    p.activeCorrectionIndex = strictMember<std::int32_t>(doc, "activeCorrectionIndex", -1);
    if (const auto it = doc.find("thumbnailColorA"); it != doc.end()) p.thumbnailColorA = legacyColor(*it);
    if (const auto it = doc.find("thumbnailColorB"); it != doc.end()) p.thumbnailColorB = legacyColor(*it);
    if (const auto it = doc.find("convolution"); it != doc.end() && it->is_object())
        p.convolution = readLegacyConvolution(*it);
    if (const auto it = doc.find("importedConvolutions"); it != doc.end() && it->is_array())
        for (const auto& e : *it)
            if (e.is_string()) addImportedConvolution(p.importedConvolutions, e.get<std::string>());
    if (const auto it = doc.find("additionalProcessing"); it != doc.end() && it->is_object())
        p.additionalProcessing = readLegacyAdditionalProcessing(*it);
    if (const auto it = doc.find("presets"); it != doc.end() && it->is_array())
        for (const auto& e : *it)
            if (e.is_object()) p.presets.push_back(readLegacyPreset(e));
    if (!p.convolution.enabled && p.convolution.sourcePath.empty()) {
        const auto donor = std::find_if(p.presets.begin(), p.presets.end(), [](const Preset& preset) {
            return preset.convolution.enabled || !preset.convolution.sourcePath.empty();
        });
        if (donor != p.presets.end()) p.convolution = donor->convolution;
    }
    addImportedConvolution(p.importedConvolutions, p.convolution.sourcePath);
    for (const Preset& preset : p.presets)
        addImportedConvolution(p.importedConvolutions, preset.convolution.sourcePath);
    if (const auto it = doc.find("channelCorrections"); it != doc.end() && it->is_array())
        for (const auto& e : *it) readLegacyChannelCorrection(p.channelCorrections, e);
    if (p.activePresetIndex < 0 || static_cast<std::size_t>(p.activePresetIndex) >= p.presets.size())
        p.activePresetIndex = -1;
    if (p.activeCorrectionIndex < 0 || static_cast<std::size_t>(p.activeCorrectionIndex) >= p.channelCorrections.size())
        p.activeCorrectionIndex = -1;
    return p;
}

std::optional<Profile> readLegacyPresetLibrary(const std::filesystem::path& folder, const std::string& id) {
    return readLegacyPresetLibraryFile(legacyPresetLibraryPath(folder, id));
}

std::vector<LegacyPresetLibrary> listLegacyPresetLibraries(const std::filesystem::path& folder,
                                                           std::vector<LegacyLibraryProblem>* problems) {
    std::vector<LegacyPresetLibrary> out;
    if (!std::filesystem::exists(folder)) return out;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        try {
            // Each library is read by its identity, the file name without ".json".
            if (auto profile = readLegacyPresetLibrary(folder, file.stem().string()))
                out.push_back({file, std::move(*profile)});
        } catch (const std::exception& e) {
            // One malformed document stays where it is; the others are still listed.
            logSkippedMember("legacy profile " + file.filename().string(), "document", e.what());
            if (problems) problems->push_back({file, e.what()});
        }
    }
    return out;
}

}  // namespace zemb
