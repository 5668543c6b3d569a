#include "system_eq_presets/profile_manifest.hpp"

#include <system_error>

#include "storage/json_files.hpp"

namespace zemb {

void PresetFileEntry::applyTo(Preset& preset) const {
    preset.id = file;
    preset.name = !name.empty() ? name : (file.size() < 4 ? file : file.substr(0, file.size() - 4));
    preset.indicatorColorA = colorA;
    preset.indicatorColorB = colorB;
    preset.favorite = favorite;
}

const PresetFileEntry* ProfileManifest::findPresetEntry(std::string_view file) const {
    for (const PresetFileEntry& entry : presets)
        if (entry.file == file) return &entry;
    return nullptr;
}

bool isPresetNameTaken(std::string_view currentFile, const ProfileManifest& manifest,
                       const std::filesystem::path& presetsFolder, std::string_view candidate) {
    if (!currentFile.empty() && currentFile == candidate) return false;
    if (manifest.findPresetEntry(candidate)) return true;
    try {
        std::error_code ec;
        const bool exists = std::filesystem::exists(presetsFolder / utf8ToPath(candidate), ec);
        return exists && !ec;
    } catch (const std::exception&) {
        return false;  // a name that is no valid text cannot name a file there
    }
}

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("/\\:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace zemb
