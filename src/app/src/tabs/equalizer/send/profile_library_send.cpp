/*
 * Backs the send popup with the profile library on disk. Both functions load the profiles anew on
 * each call and keep nothing between calls. Storing changes a loaded profile or a fresh one in
 * memory, then saves that single profile, so an id that is no longer in the library fails before
 * anything is written.
 */
#include "tabs/equalizer/send/profile_library_send.hpp"

#include <algorithm>

#include "storage/timestamped_id.hpp"
#include "system_eq_presets/profile_library.hpp"

namespace zemb::equalizer {

std::vector<SendProfileChoice> profileLibraryChoices(const std::filesystem::path& base) {
    std::vector<SendProfileChoice> choices;
    for (const Profile& profile : SystemEqProfileBridge(base).loadAll())
        choices.push_back({profile.id, profile.name, !profile.measurementId.empty()});
    return choices;
}

bool storePresetInProfileLibrary(const std::filesystem::path& base, const std::string& profileId, const Preset& preset,
                                 const std::string& name, const std::shared_ptr<Measurement>& measurement,
                                 std::string& message) {
    SystemEqProfileBridge library(base);
    std::vector<Profile> profiles = library.loadAll();
    Profile created;
    Profile* profile = &created;
    if (profileId.empty()) {
        created.id = makeTimestampedId("profile");
        created.name = name;
    } else {
        const auto found =
            std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.id == profileId; });
        if (found == profiles.end()) {
            message = "The System EQ profile is gone.";
            return false;
        }
        // Points into `profiles`, so that vector must not grow or be reassigned while `profile` is
        // in use.
        profile = &*found;
    }
    Preset stored = preset;
    stored.id = makeTimestampedId("preset");
    stored.name = name;
    profile->presets.push_back(std::move(stored));
    // The added preset becomes the active one: a profile that held two presets now has size 3 and
    // index 2.
    profile->activePresetIndex = static_cast<std::int32_t>(profile->presets.size()) - 1;
    // The short circuit assigns the measurement only after a successful save, so a false result
    // can come from either step.
    if (!library.saveProfile(*profile) || (measurement && !library.assignProfileMeasurement(*profile, *measurement))) {
        message = "Could not store \"" + name + "\" in the System EQ profiles.";
        return false;
    }
    message = "Stored \"" + name + "\" in the System EQ profile \"" + profile->name + "\".";
    return true;
}

}  // namespace zemb::equalizer
