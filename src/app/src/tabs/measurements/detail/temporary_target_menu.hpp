#pragma once
// The "Add temporary target" submenu of the measurement rows: one item per System EQ profile (ids
// 30000 and up) and the handler that gives a profile the chosen measurement as a temporary target.
// The shell fills it once after creating the tab. UI thread.

#include "measurements/viewing_compensation.hpp"
#include "native_ui/popup_menu.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zemb {

struct TemporaryTargetMenu {
    using Profiles = std::vector<std::pair<std::string, std::string>>;  // identity, name

    std::function<Profiles()> profiles;
    // True when the profile took the target; may be empty.
    std::function<bool(const std::string& profileId, const ComparisonTarget& target)> handler;
    Profiles lastProfiles;

    // Refreshes the profile list and appends the submenu (or a disabled "No System EQ profiles").
    void appendItems(std::vector<native_ui::NativeMenuItem>& items);
    // The profile of a command id of the last list; empty when out of range.
    std::string profileIdForCommand(std::uint32_t id) const;
};

}  // namespace zemb
