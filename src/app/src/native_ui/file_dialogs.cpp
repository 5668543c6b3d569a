#include "native_ui/file_dialogs.hpp"

#include "diagnostics/hang_watchdog.hpp"
#include "native_ui/dialog_script.hpp"

namespace native_ui {

namespace {

using nlohmann::json;
using platform::FileDialogResult;
using platform::FileDialogStatus;

const char* kindName(platform::FileDialogKind kind) {
    switch (kind) {
        case platform::FileDialogKind::Save: return "file-save";
        case platform::FileDialogKind::ChooseFolder: return "choose-folder";
        default: return "file-open";
    }
}

FileDialogResult scriptedResult(const json& answer) {
    FileDialogResult result;
    if (answer.is_object() && answer.contains("paths") && answer["paths"].is_array()) {
        for (const json& path : answer["paths"]) {
            if (path.is_string()) result.paths.emplace_back(path.get<std::string>());
        }
    }
    if (answer.is_object() && answer.value("fail", false)) {
        result.status = FileDialogStatus::Failed;
        result.message = "The file chooser ended with an error.";
    } else {
        result.status = result.paths.empty() ? FileDialogStatus::Cancelled : FileDialogStatus::Chosen;
    }
    return result;
}

}  // namespace

FileDialogResult showFileDialog(const platform::FileDialogRequest& request) {
    FileDialogResult result;
    if (auto scripted = takeScriptedDialogAnswer()) {
        result = scriptedResult(*scripted);
    } else {
        zemb::HangWatchdog::beginExpectedStall();
        result = platform::runFileDialog(request);
        zemb::HangWatchdog::endExpectedStall();
    }
    json paths = json::array();
    for (const auto& path : result.paths) paths.push_back(path.string());
    recordShownDialog({{"kind", kindName(request.kind)},
                       {"title", request.title},
                       {"answer", paths},
                       {"status", static_cast<int>(result.status)}});
    return result;
}

std::optional<std::filesystem::path> chooseThemeFile(const std::filesystem::path& folder, bool save,
                                                     std::string& status) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    platform::FileDialogRequest request;
    request.kind = save ? platform::FileDialogKind::Save : platform::FileDialogKind::Open;
    request.title = save ? "Save theme" : "Load theme";
    request.filters = {{"Zembroline Theme", {"*.json"}}, {"All files", {"*"}}};
    request.initialPath = save ? folder / "theme.json" : folder;
    const FileDialogResult result = showFileDialog(request);
    if (result.status == FileDialogStatus::Chosen) {
        return result.paths.front();
    }
    status = result.message;
    return std::nullopt;
}

}  // namespace native_ui
