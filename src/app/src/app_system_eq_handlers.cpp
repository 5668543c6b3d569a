// What the other tabs and the shell reach the System EQ page through: a response's folder opens
// through openings of the page's own (a refusal comes back to the page), and a target sent from
// the Equalizer's or the Measurements' "Add temporary target" menu lands on the chosen profile.
#include "app.hpp"

#include "frame_wake_scheduler.hpp"
#include "shell_utilities.hpp"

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
    // The page's own openings: it words their failures itself, so the shell's notice stays out.
    system_eq::installFileLocationOpenings(systemEqTab->hooks(),
                                           makeShellOpenings([] { FrameWakeScheduler::instance().wake(); }));
    const auto add = [this](const std::string& profileId, const ComparisonTarget& target) {
        return addTemporaryTarget(profileId, target);
    };
    if (equalizerTab)
        system_eq::installTemporaryTargetMenu(equalizerTab->graphUi().editor.temporaryTargets, systemEqTab, add);
    if (measurementsTab)
        system_eq::installTemporaryTargetMenu(measurementsTab->panels().temporaryTargets, systemEqTab, add);
}

}  // namespace zemb
