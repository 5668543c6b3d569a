/*
 * Builds the profile submenu and maps a chosen id back to a profile through the list stored at
 * build time.
 */
#include "tabs/measurements/detail/temporary_target_menu.hpp"

#include "tabs/measurements/detail/menu_commands.hpp"

namespace zemb {

void TemporaryTargetMenu::appendItems(std::vector<native_ui::NativeMenuItem>& items) {
    // Kept as a member because ids are positions in this list; building the menu again replaces
    // it.
    lastProfiles = profiles ? profiles() : Profiles{};
    native_ui::NativeMenuItem submenu{0, "Add temporary target", 2, true, false, {}};
    if (lastProfiles.empty()) submenu.children.push_back({0, "No System EQ profiles", 0, false, false, {}});
    for (std::size_t i = 0; i < lastProfiles.size(); ++i)
        submenu.children.push_back(
            {kTemporaryTargetFirstId + static_cast<std::uint32_t>(i), lastProfiles[i].second, 0, true, false, {}});
    items.push_back(std::move(submenu));
}

std::string TemporaryTargetMenu::profileIdForCommand(std::uint32_t id) const {
    // The first test prevents unsigned wrap-around; with three profiles, offset 2 is the last
    // valid one.
    if (id < kTemporaryTargetFirstId || id - kTemporaryTargetFirstId >= lastProfiles.size()) return {};
    return lastProfiles[id - kTemporaryTargetFirstId].first;
}

}  // namespace zemb
