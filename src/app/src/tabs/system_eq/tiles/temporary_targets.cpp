/*
 * Adds a measurement to a profile as a temporary comparison target, either directly or through a
 * context menu of profiles. The menu's choice leads back into addTemporaryTarget, which checks the
 * profile again.
 */
#include <algorithm>

#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "widgets/curve_editor.hpp"
#include "tabs/system_eq/model/preset_list.hpp"

namespace zemb {

bool SystemEQTab::addTemporaryTarget(const std::string& profileId, const ComparisonTarget& target) {
    const bool known = std::any_of(library().profiles().begin(), library().profiles().end(),
                                   [&profileId](const Profile& profile) { return profile.id == profileId; });
    // An unknown profile never reaches add, and a 0 from add counts as refusal; the UI is woken
    // only after a success.
    if (!known || library().temporaryTargets().add(profileId, target) == 0) return false;
    wakeUi();
    return true;
}

void SystemEQTab::offerTemporaryTarget(std::shared_ptr<Measurement> measurement) {
    if (!measurement) return;
    widgets::TemporaryTargetMenu menu;
    menu.listProfiles = [this] { return presetListRole->targetProfileChoices(); };
    menu.addTarget = [this](const std::string& id, const ComparisonTarget& target) {
        return addTemporaryTarget(id, target);
    };
    std::vector<native_ui::NativeMenuItem> items;
    // The code below takes the children of the first item, so appendItems has to have added at
    // least one.
    menu.appendItems(items);
    // The menu answers on a later frame; the profiles are found by the list shown.
    native_ui::showNativeContextMenu(std::move(items.front().children),
                                     [menu, measurement = std::move(measurement)](std::uint32_t chosen) {
                                         // The handler owns copies of the menu and the measurement
                                         // pointer, so both outlast this call. An empty id means
                                         // no profile was chosen.
                                         const std::string id = menu.profileIdForCommand(chosen);
                                         if (!id.empty()) menu.addTarget(id, ComparisonTarget{*measurement, {}, {}});
                                     });
}

}  // namespace zemb
