// A preset dragged out of the window becomes its Equalizer APO text file.
#include <algorithm>

#include "native_ui/drag_drop/drag_out.hpp"
#include "system_eq_presets/preset_text_format.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/model/preset_list.hpp"

namespace zemb {

// Turns one preset into a named text file for a drag that leaves the window. The offer holds a
// callback that looks the profile and preset up by id when it is invoked, so no pointer into the
// library has to survive until then. An empty preset id stands for the profile's active preset. An
// unknown id or an active index out of range gives no file.
std::optional<DragDrop::OutputTextFile> system_eq::PresetList::profileOutputFile(const std::string& profileId,
                                                                       const std::string& presetId) const {
    const auto profile = std::find_if(tab.library().profiles().begin(), tab.library().profiles().end(),
                                      [&](const Profile& candidate) { return candidate.id == profileId; });
    if (profile == tab.library().profiles().end()) return std::nullopt;
    const Preset* preset = nullptr;
    if (presetId.empty()) {
        if (profile->activePresetIndex >= 0 &&
            profile->activePresetIndex < static_cast<std::int32_t>(profile->presets.size()))
            preset = &profile->presets[static_cast<std::size_t>(profile->activePresetIndex)];
    } else {
        const auto found = std::find_if(profile->presets.begin(), profile->presets.end(),
                                        [&](const Preset& candidate) { return candidate.id == presetId; });
        if (found != profile->presets.end()) preset = &*found;
    }
    if (!preset) return std::nullopt;
    DragDrop::OutputTextFile file;
    // The file is named after what was asked for: with an empty preset id it takes the profile's
    // name, though its contents are those of the active preset.
    file.fileName = presetId.empty() ? DragDrop::sanitizeFileName(profile->name, ".txt", "EQ Profile")
                                     : DragDrop::sanitizeFileName(preset->name, ".txt", "EQ Preset");
    file.contents = formatPresetText(*preset, presetStorageOptions());
    file.type = DragDrop::ItemType::Measurement;
    return file;
}

void system_eq::PresetList::offerPresetDragOut(const std::string& profileId, const std::string& presetId) {
    DragDrop::DragOutOffer offer;
    // The ids are captured by value, as the callback outlives this call's reference parameters. A
    // preset deleted in the meantime gives an empty list.
    offer.produceFiles = [this, profileId, presetId]() -> std::vector<DragDrop::OutputTextFile> {
        if (std::optional<DragDrop::OutputTextFile> file = profileOutputFile(profileId, presetId)) return {*file};
        return {};
    };
    offer.onStatus = [this](const std::string& text) { tab.statusText.set(text); };
    DragDrop::setDragOutOffer(std::move(offer));
}

}  // namespace zemb
