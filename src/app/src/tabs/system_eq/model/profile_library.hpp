#pragma once
// The document the System EQ page edits: the loaded profiles with their store, the System EQ
// configuration and config.json's path, what is selected (profile, correction, side, band, the
// preset list's order) and the EQ and correction switches, plus the comparison targets sent to a
// profile for this session (never saved). The tab's document operations (model/, state/, undo/)
// change it; every other role reads it through the tab's library(). UI thread only.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "measurements/viewing_compensation.hpp"
#include "system_eq_presets/profile.hpp"
#include "system_eq_presets/profile_library.hpp"
#include "system_eq_presets/system_eq_config.hpp"
#include "tabs/system_eq/state/selection_change.hpp"

namespace zemb::system_eq {

class ProfileLibrary {
public:
    std::vector<Profile>& profiles() { return profiles_; }
    const std::vector<Profile>& profiles() const { return profiles_; }
    // Reads and writes the profiles' files; null until the tab has its section folder.
    std::unique_ptr<SystemEqProfileBridge>& profileStore() { return profileStore_; }
    const std::unique_ptr<SystemEqProfileBridge>& profileStore() const { return profileStore_; }
    SystemEqConfig& config() { return config_; }
    const SystemEqConfig& config() const { return config_; }
    std::filesystem::path& configPath() { return configPath_; }
    const std::filesystem::path& configPath() const { return configPath_; }

    // The selection: -1 where nothing is selected; correctionSide 0 left, 1 right, else the
    // preset is edited.
    std::string& selectedProfileId() { return selectedProfileId_; }
    const std::string& selectedProfileId() const { return selectedProfileId_; }
    std::int32_t& selectedProfile() { return selectedProfile_; }
    std::int32_t selectedProfile() const { return selectedProfile_; }
    std::int32_t& selectedCorrection() { return selectedCorrection_; }
    std::int32_t selectedCorrection() const { return selectedCorrection_; }
    std::int32_t& selectedBand() { return selectedBand_; }
    std::int32_t selectedBand() const { return selectedBand_; }
    std::int32_t& correctionSide() { return correctionSide_; }
    std::int32_t correctionSide() const { return correctionSide_; }
    std::int32_t& presetSort() { return presetSort_; }
    std::int32_t presetSort() const { return presetSort_; }
    bool& eqEnabled() { return eqEnabled_; }
    bool eqEnabled() const { return eqEnabled_; }
    bool& correctionEnabled() { return correctionEnabled_; }
    bool correctionEnabled() const { return correctionEnabled_; }

    // What the selection points at (null when nothing is selected): the profile, its active
    // preset and correction, and the bands edited (the correction's side, else the preset's).
    Profile* activeProfile();
    const Profile* activeProfile() const;
    Preset* activePreset();
    const Preset* activePreset() const;
    ChannelCorrection* activeCorrection();
    const ChannelCorrection* activeCorrection() const;
    bool editingCorrection() const;
    std::vector<EQBand>* activeBands();
    bool isProfileIndex(std::int32_t index) const;
    // A new profile takes its own active correction (none when its index is out of range) and
    // its id; any new choice leaves the edited side and the selected band.
    void selectionChanged(SelectionChange change);

    TemporaryTargetSet& temporaryTargets() { return temporaryTargets_; }
    const TemporaryTargetSet& temporaryTargets() const { return temporaryTargets_; }

private:
    std::unique_ptr<SystemEqProfileBridge> profileStore_;
    SystemEqConfig config_;
    std::filesystem::path configPath_;
    std::vector<Profile> profiles_;
    std::string selectedProfileId_;
    std::int32_t selectedProfile_ = -1;
    std::int32_t selectedCorrection_ = -1;
    std::int32_t selectedBand_ = -1;
    std::int32_t correctionSide_ = -1;
    std::int32_t presetSort_ = 0;
    bool eqEnabled_ = true;
    bool correctionEnabled_ = true;
    TemporaryTargetSet temporaryTargets_;
};

}  // namespace zemb::system_eq
