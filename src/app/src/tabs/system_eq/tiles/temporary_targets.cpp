#include <algorithm>

#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb {

bool SystemEQTab::addTemporaryTarget(const std::string& profileId, const ComparisonTarget& target) {
    const bool known = std::any_of(profiles.begin(), profiles.end(),
                                   [&profileId](const Profile& profile) { return profile.id == profileId; });
    if (!known || temporaryTargets.add(profileId, target) == 0) return false;
    wakeUi();
    return true;
}

}  // namespace zemb
