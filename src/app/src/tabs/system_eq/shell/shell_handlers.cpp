#include "tabs/system_eq/shell/shell_handlers.hpp"

#include <utility>

#include "platform/file_manager.hpp"
#include "tabs/system_eq/model/preset_list.hpp"

namespace zemb::system_eq {

bool addTemporaryTargetFromShell(SystemEQTab* tab, const std::string& profileId, const ComparisonTarget& target,
                                 const ShellNotice& notice, const std::function<void()>& showPage) {
    const bool added = tab && tab->addTemporaryTarget(profileId, target);
    if (!added) {
        if (notice) notice(true, kTemporaryTargetRefused);
        return false;
    }
    // The profile's name as the menu listed it; the id for one the list does not hold.
    std::string name = profileId;
    for (const auto& [id, profileName] : tab->presetList().targetProfileChoices())
        if (id == profileId) {
            name = profileName;
            break;
        }
    if (notice) notice(false, "Temporary target added to " + name);
    if (showPage) showPage();
    return true;
}

void installTemporaryTargetMenu(widgets::TemporaryTargetMenu& menu, std::weak_ptr<SystemEQTab> tab,
                                std::function<bool(const std::string&, const ComparisonTarget&)> add) {
    menu.listProfiles = [tab] {
        const std::shared_ptr<SystemEQTab> page = tab.lock();
        return page ? page->presetList().targetProfileChoices() : std::vector<std::pair<std::string, std::string>>{};
    };
    menu.addTarget = std::move(add);
}

void installFileLocationOpenings(ApplicationHooks& hooks, std::shared_ptr<platform::DesktopOpenings> openings) {
    if (!openings) return;
    // The folder's bytes as they are: the opener takes a name that is not UTF-8 as well.
    hooks.openFileLocation = [openings](const std::filesystem::path& folder) {
        return openings->open(folder.string());
    };
    hooks.takeFileLocationFailures = [openings] { return openings->takeFailures(); };
}

}  // namespace zemb::system_eq
