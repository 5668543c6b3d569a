#pragma once
// The "UNSAVED CHANGES" prompt a tab shows before it switches away from a preset with unsaved
// edits, beside the row the switch came from: "Save the changes to "<current>" before switching
// to "<target>"?" with Save, Don't save and Cancel. UI thread, inside the tab's frame.
#include <functional>
#include <optional>
#include <string>

#include <imgui.h>

namespace zemb {

struct UnsavedChangesPrompt {
    const char* id = "";                      // the dialog's UI id
    bool openNow = false;                     // the switch was asked on this frame
    ImVec2 anchorMin{0, 0}, anchorMax{0, 0};  // the row the switch was asked from
};

// What the question names: the preset being left (none: "this preset") and the one switched to
// (none: the question ends after the first name).
struct UnsavedChangesNames {
    std::optional<std::string> current;
    std::optional<std::string> target;
};

enum class UnsavedChangesAnswer {
    Closed,     // not shown on this frame
    Open,       // shown, not answered yet
    Dismissed,  // closed without a button (Escape or a click outside)
    Save,
    Discard,
    Cancel,
};

// Draws the prompt; `names` is asked only while it is shown.
UnsavedChangesAnswer drawUnsavedChangesPrompt(const UnsavedChangesPrompt& prompt,
                                              const std::function<UnsavedChangesNames()>& names);
std::string unsavedChangesQuestion(const UnsavedChangesNames& names);

}  // namespace zemb
