#pragma once
// What the application hands the System EQ page and the other tabs for it: the "Add temporary
// target" menu's two providers, the application's handler behind it, and the openings of a file's
// folder. Kept apart from the application so that each hand-over can be exercised on its own.
// UI thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "widgets/curve_editor.hpp"

namespace platform {
class DesktopOpenings;
}

namespace zemb::system_eq {

// How the application tells the user how an action went: a notice, or a problem when `failed`.
using ShellNotice = std::function<void(bool failed, const std::string& text)>;

inline constexpr const char* kTemporaryTargetRefused =
    "Could not add temporary target; the profile or response is unavailable.";

// The application's handler behind the shared "Add temporary target" menu: the target goes to the
// profile; success names the profile and brings the page up (`showPage`), a refusal says so.
bool addTemporaryTargetFromShell(SystemEQTab* tab, const std::string& profileId, const ComparisonTarget& target,
                                 const ShellNotice& notice, const std::function<void()>& showPage);

// Fills a tab's "Add temporary target" menu: the profiles of the System EQ page and `add` behind
// them. The page is held weakly, so a menu that outlives it lists nothing.
void installTemporaryTargetMenu(widgets::TemporaryTargetMenu& menu, std::weak_ptr<SystemEQTab> tab,
                                std::function<bool(const std::string&, const ComparisonTarget&)> add);

// A response's folder opens through `openings`, the page's own: the folders they could not open
// come back to the page on a later frame, which tells the user in its own words.
void installFileLocationOpenings(ApplicationHooks& hooks, std::shared_ptr<platform::DesktopOpenings> openings);

}  // namespace zemb::system_eq
