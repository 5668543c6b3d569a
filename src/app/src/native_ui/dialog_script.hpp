#pragma once
// Recorded answers for the desktop's dialogs, for tests. While ZEMB_DIALOG_SCRIPT is set (and not
// "0") and the machine root (platform layer) holds "dialogs/answers.json", a JSON array of answers,
// no dialog is shown: the first answer is taken from the array. While it is set, every dialog,
// answered from the script or shown, is appended to "dialogs/shown.jsonl" there, so that a test can
// read what the user would have seen. A normal run neither reads nor writes either file: the record
// would keep the paths a person chose.
#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace native_ui {

inline constexpr const char* kScriptedDialogsVariable = "ZEMB_DIALOG_SCRIPT";

// Whether this process answers and records its dialogs from the script.
bool scriptedDialogsEnabled();

// The next recorded answer; nothing when no script exists; {"fail": true} when it ran out.
std::optional<nlohmann::json> takeScriptedDialogAnswer();
// Appends one dialog with its answer to the record of shown dialogs.
void recordShownDialog(const nlohmann::json& entry);

}  // namespace native_ui
