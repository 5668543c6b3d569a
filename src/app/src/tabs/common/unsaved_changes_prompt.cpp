#include "tabs/common/unsaved_changes_prompt.hpp"

#include <string_view>

#include "ui/theme_state.hpp"
#include "widgets/containers.hpp"

namespace zemb {

std::string unsavedChangesQuestion(const UnsavedChangesNames& names) {
    std::string text = "Save the changes to \"" + names.current.value_or("this preset") + "\"";
    text += names.target ? " before switching to \"" + *names.target + "\"?" : std::string("?");
    return text;
}

UnsavedChangesAnswer drawUnsavedChangesPrompt(const UnsavedChangesPrompt& prompt,
                                              const std::function<UnsavedChangesNames()>& names) {
    const Theme& theme = currentTheme().theme();
    widgets::DialogDesc dialog;
    dialog.title = "UNSAVED CHANGES";
    dialog.openNow = prompt.openNow;
    dialog.anchorMin = prompt.anchorMin;
    dialog.anchorMax = prompt.anchorMax;
    const int shown = widgets::beginDialog(theme, prompt.id, dialog);
    if (shown == 0) return UnsavedChangesAnswer::Closed;
    if (shown == 2) return UnsavedChangesAnswer::Dismissed;
    widgets::dialogText(theme, unsavedChangesQuestion(names()), 0);
    static constexpr std::string_view kButtons[] = {"Save", "Don't save", "Cancel"};
    const int clicked = widgets::dialogButtons(theme, kButtons, 0, true);
    UnsavedChangesAnswer answer = UnsavedChangesAnswer::Open;
    if (clicked >= 0 && clicked <= 2) {
        static constexpr UnsavedChangesAnswer kAnswers[] = {UnsavedChangesAnswer::Save, UnsavedChangesAnswer::Discard,
                                                            UnsavedChangesAnswer::Cancel};
        answer = kAnswers[clicked];
        widgets::closeDialog();
    }
    widgets::endDialog();
    return answer;
}

}  // namespace zemb
