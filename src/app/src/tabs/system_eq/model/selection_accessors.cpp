/*
 * Builds a preset's key from the active profile's id, so the preset passed must belong to that
 * profile.
 */
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/state/preset_content.hpp"

namespace zemb {

// Without an active profile the key is empty.
std::string SystemEQTab::presetKeyOf(const Preset& preset) const {
    const Profile* profile = library().activeProfile();
    return profile ? presetKey(profile->id, preset.id) : std::string{};
}

}  // namespace zemb
