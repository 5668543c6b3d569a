#pragma once
// Recorded answers for the program's file choosers and message boxes: writes them under a machine
// root and switches the dialog script on for this process and the programs it starts.
#include "native_ui/dialog_script.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zemb::test {

inline void scriptDialogAnswers(const std::filesystem::path& root, const nlohmann::json& answers) {
    std::filesystem::create_directories(root / "dialogs");
    std::ofstream(root / "dialogs" / "answers.json") << answers.dump();
    ::setenv(native_ui::kScriptedDialogsVariable, "1", 1);
}

}  // namespace zemb::test
