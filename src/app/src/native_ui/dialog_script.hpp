#pragma once
// Recorded answers for the desktop's dialogs. When the machine root (platform layer) holds
// "dialogs/answers.json", a JSON array of answers, no dialog is shown: the first answer is taken
// from the array. Every dialog, answered from the script or shown, is appended to
// "dialogs/shown.jsonl" there, so that a test can read what the user would have seen.
#include <nlohmann/json.hpp>

#include <optional>

namespace native_ui {

// The next recorded answer; nothing when no script exists; {"fail": true} when it ran out.
std::optional<nlohmann::json> takeScriptedDialogAnswer();
// Appends one dialog with its answer to the record of shown dialogs.
void recordShownDialog(const nlohmann::json& entry);

}  // namespace native_ui
