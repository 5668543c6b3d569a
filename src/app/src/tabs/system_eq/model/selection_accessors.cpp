#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/state/preset_content.hpp"

namespace zemb {

Profile* SystemEQTab::activeProfile() {
    return const_cast<Profile*>(static_cast<const SystemEQTab&>(*this).activeProfile());
}

const Profile* SystemEQTab::activeProfile() const {
    if (selectedProfile < 0 || selectedProfile >= static_cast<std::int32_t>(profiles.size())) return nullptr;
    return &profiles[static_cast<std::size_t>(selectedProfile)];
}

Preset* SystemEQTab::activePreset() {
    Profile* profile = activeProfile();
    return profile ? profile->activePreset() : nullptr;
}

const Preset* SystemEQTab::activePreset() const {
    const Profile* profile = activeProfile();
    return profile ? profile->activePreset() : nullptr;
}

ChannelCorrection* SystemEQTab::activeCorrection() {
    Profile* profile = activeProfile();
    return profile ? profile->activeChannelCorrection() : nullptr;
}

const ChannelCorrection* SystemEQTab::activeCorrection() const {
    const Profile* profile = activeProfile();
    return profile ? profile->activeChannelCorrection() : nullptr;
}

bool SystemEQTab::editingCorrection() const {
    return activeCorrection() != nullptr && static_cast<std::uint32_t>(correctionSide) <= 1u;
}

std::vector<EQBand>* SystemEQTab::activeBands() {
    if (ChannelCorrection* correction = activeCorrection()) {
        if (correctionSide == 0) return &correction->leftBands;
        if (correctionSide == 1) return &correction->rightBands;
    }
    Preset* preset = activePreset();
    return preset ? &preset->bands : nullptr;
}

std::string SystemEQTab::presetKeyOf(const Preset& preset) const {
    const Profile* profile = activeProfile();
    return profile ? presetKey(profile->id, preset.id) : std::string{};
}

}  // namespace zemb
