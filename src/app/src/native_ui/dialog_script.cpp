#include "native_ui/dialog_script.hpp"

#include "platform/folders.hpp"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace native_ui {

namespace {
std::filesystem::path dialogsFolder() { return platform::platformRootPath() / "dialogs"; }
}  // namespace

bool scriptedDialogsEnabled() {
    const auto value = platform::environmentVariable(kScriptedDialogsVariable);
    return value && !value->empty() && *value != "0";
}

void recordShownDialog(const nlohmann::json& entry) {
    if (!scriptedDialogsEnabled()) return;
    std::error_code ec;
    std::filesystem::create_directories(dialogsFolder(), ec);
    std::ofstream out(dialogsFolder() / "shown.jsonl", std::ios::app | std::ios::binary);
    out << entry.dump() << '\n';
}

std::optional<nlohmann::json> takeScriptedDialogAnswer() {
    using nlohmann::json;
    if (!scriptedDialogsEnabled()) return std::nullopt;
    const std::filesystem::path file = dialogsFolder() / "answers.json";
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    json answers = json::parse(in, nullptr, false);
    in.close();
    if (!answers.is_array() || answers.empty()) {
        return json{{"fail", true}};  // a script that ran out: the dialog cannot be shown
    }
    json first = answers.front();
    answers.erase(answers.begin());
    const std::filesystem::path temporary = file.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << answers.dump(2) << '\n';
    }
    std::error_code ec;
    std::filesystem::rename(temporary, file, ec);
    return first;
}

}  // namespace native_ui
