// What the other tabs and the shell reach the System EQ page through: a response's folder opens
// through the shell's openings (a refusal comes back on the status line), and a target sent from
// the Equalizer's or the Measurements' "Add temporary target" menu lands on the chosen profile.
#include "app.hpp"

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/graph/graph_ui_state.hpp"
#include "tabs/measurements/hosted/tab_panels.hpp"
#include "tabs/measurements/measurements_tab.hpp"
#include "tabs/system_eq/shell/shell_handlers.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"

namespace zemb {

bool App::addTemporaryTarget(const std::string& profileId, const ComparisonTarget& target) {
    return system_eq::addTemporaryTargetFromShell(
        systemEqTab.get(), profileId, target,
        [this](bool failed, const std::string& text) {
            showTransientStatus(failed ? ToastKind::Problem : ToastKind::Notice, text);
        },
        [this] {
            if (tabBar) tabBar->selectById("system_eq", "system_eq");
        });
}

void App::installSystemEqHandlers() {
    if (!systemEqTab) return;
    systemEqTab->hooks().openFileLocation = system_eq::folderOpenerThrough(shellDesktopOpenings());
    const auto add = [this](const std::string& profileId, const ComparisonTarget& target) {
        return addTemporaryTarget(profileId, target);
    };
    if (equalizerTab)
        system_eq::installTemporaryTargetMenu(equalizerTab->graphUi().editor.temporaryTargets, systemEqTab, add);
    if (measurementsTab)
        system_eq::installTemporaryTargetMenu(measurementsTab->panels().temporaryTargets, systemEqTab, add);
}

}  // namespace zemb
