/*
 * Turns the selected indices into pointers to the profile, preset, correction or bands being
 * edited, and resets the dependent choices when the selection changes. The lookups go through the
 * range-checked selected profile, so an index of -1 or past the end gives null. The pointers reach
 * into the profiles vector and must not be kept while it grows or shrinks. For a new profile,
 * selectedProfile has to be set before selectionChanged is called, which reads it.
 */
#include "tabs/system_eq/model/profile_library.hpp"

namespace zemb::system_eq {

Profile* ProfileLibrary::activeProfile() {
    // Casting const away is allowed here because this overload runs on a non-const object.
    return const_cast<Profile*>(static_cast<const ProfileLibrary&>(*this).activeProfile());
}

const Profile* ProfileLibrary::activeProfile() const {
    if (selectedProfile() < 0 || selectedProfile() >= static_cast<std::int32_t>(profiles().size())) return nullptr;
    return &profiles()[static_cast<std::size_t>(selectedProfile())];
}

Preset* ProfileLibrary::activePreset() {
    Profile* profile = activeProfile();
    return profile ? profile->activePreset() : nullptr;
}

const Preset* ProfileLibrary::activePreset() const {
    const Profile* profile = activeProfile();
    return profile ? profile->activePreset() : nullptr;
}

ChannelCorrection* ProfileLibrary::activeCorrection() {
    Profile* profile = activeProfile();
    return profile ? profile->activeChannelCorrection() : nullptr;
}

const ChannelCorrection* ProfileLibrary::activeCorrection() const {
    const Profile* profile = activeProfile();
    return profile ? profile->activeChannelCorrection() : nullptr;
}

bool ProfileLibrary::editingCorrection() const {
    // As unsigned, -1 becomes 4294967295, so one comparison accepts just sides 0 and 1.
    return activeCorrection() != nullptr && static_cast<std::uint32_t>(correctionSide()) <= 1u;
}

std::vector<EQBand>* ProfileLibrary::activeBands() {
    if (ChannelCorrection* correction = activeCorrection()) {
        if (correctionSide() == 0) return &correction->leftBands;
        if (correctionSide() == 1) return &correction->rightBands;
    }
    // With no side chosen, the preset's bands are edited even while a correction is active.
    Preset* preset = activePreset();
    return preset ? &preset->bands : nullptr;
}

bool ProfileLibrary::isProfileIndex(std::int32_t index) const {
    return index >= 0 && index < static_cast<std::int32_t>(profiles().size());
}

void ProfileLibrary::selectionChanged(SelectionChange change) {
    if (change == SelectionChange::Profile) {
        if (Profile* profile = activeProfile()) {
            // -1 is a valid "none". With two corrections, an index of 2 is out of range and is
            // reset in the profile itself.
            if (profile->activeCorrectionIndex < -1 ||
                profile->activeCorrectionIndex >= static_cast<std::int32_t>(profile->channelCorrections.size()))
                profile->activeCorrectionIndex = -1;
            selectedCorrection_ = profile->activeCorrectionIndex;
            selectedProfileId_ = profile->id;
        }
    }
    correctionSide_ = -1;
    selectedBand_ = -1;
}

}  // namespace zemb::system_eq
