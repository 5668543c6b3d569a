// Ctrl+S: the active tab saves its work and the outcome shows as a toast.
#include "app.hpp"

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "ui/imgui_compat.hpp"

namespace zemb {

bool saveShortcutPressed(bool ctrl, bool shift, bool alt, bool sPressed, bool wantTextInput, bool itemActive) {
    return ctrl && !shift && !alt && sPressed && !wantTextInput && !itemActive;
}

SaveOutcome saveTabForShortcut(std::string_view activeTabId, EqualizerTab* equalizer) {
    if (activeTabId == "equalizer" && equalizer != nullptr) {
        const EqualizerTab::SaveShortcutResult result = equalizer->saveForShortcut();
        return {result.code, result.component, result.detail};
    }
    return {};
}

bool saveShortcutPressedThisFrame() {
    const ImGuiIO& io = ImGui::GetIO();
    // This version of the UI library indexes keys by scancode, a letter at its own place
    // whatever the layout (imgui_compat::processEvent).
    const bool sPressed = ImGui::IsKeyPressed(SDL_SCANCODE_S, false);
    return saveShortcutPressed(io.KeyCtrl, io.KeyShift, io.KeyAlt, sPressed, io.WantTextInput, ImGui::IsAnyItemActive());
}

void App::handleSaveShortcut() {
    if (!tabBar || !saveShortcutPressedThisFrame()) return;
    SaveOutcome outcome = saveTabForShortcut(tabBar->activeTabId(), equalizerTab.get());
    if (tabBar->activeTabId() == "system_eq" && systemEqTab) {
        const SystemEQTab::SaveShortcutResult result = systemEqTab->saveForShortcut();
        outcome = {result.status, result.subject, result.detail};
    }
    if (tabBar->activeTabId() == "input_corr" && inputCorrectionTab) {
        const InputSaveShortcutResult result = inputCorrectionTab->saveForShortcut();
        outcome = {result.status, result.subject, result.detail};
    }
    const SaveToast toast = saveOutcomeToast(outcome);
    if (!toast.show) return;
    ToastTiming timing;
    if (toast.kind == ToastKind::Notice) timing = {0.9, 0.45};
    showTransientStatus(toast.kind, toast.text, 0.0f, timing);
}

}  // namespace zemb
