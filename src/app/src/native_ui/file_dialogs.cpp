#include "native_ui/file_dialogs.hpp"

#include "native_ui/dialog_script.hpp"
#include "ui/pointer_button_repair.hpp"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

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

void recordAnswer(const platform::FileDialogRequest& request, const FileDialogResult& result) {
    json paths = json::array();
    for (const auto& path : result.paths) paths.push_back(path.string());
    recordShownDialog({{"kind", kindName(request.kind)},
                       {"title", request.title},
                       {"answer", paths},
                       {"status", static_cast<int>(result.status)}});
}

// Read and written on the UI thread; each chooser's thread calls its own copy.
std::function<void()>& wakeFunction() {
    static std::function<void()> wake;
    return wake;
}

}  // namespace

void setFileDialogWake(std::function<void()> wake) { wakeFunction() = std::move(wake); }

FileDialogTask::~FileDialogTask() { close(); }

bool FileDialogTask::start(const platform::FileDialogRequest& request) {
    if (open()) return false;
    request_ = request;
    std::function<void()> wake = wakeFunction();
    if (auto scripted = takeScriptedDialogAnswer()) {
        scripted_ = scriptedResult(*scripted);
        if (wake) wake();
        return true;
    }
    cancel_ = std::make_shared<platform::FileDialogCancel>();
    answer_.start([request, cancel = cancel_] { return platform::runFileDialog(request, cancel.get()); },
                  std::move(wake));
    return true;
}

std::optional<FileDialogResult> FileDialogTask::take(bool wait) {
    std::optional<FileDialogResult> result;
    if (scripted_) {
        result = std::move(scripted_);
        scripted_.reset();
    } else {
        try {
            result = answer_.take(wait);
        } catch (const std::exception&) {
            result = FileDialogResult{FileDialogStatus::Failed, {}, "Could not start the file chooser."};
        }
    }
    if (result) {
        recordAnswer(request_, *result);
        // The chooser had the pointer; the window's held buttons may be stale until the next click.
        zemb::pointerButtonRepair().arm();
    }
    return result;
}

void FileDialogTask::close() {
    scripted_.reset();
    if (!answer_.running()) return;
    if (cancel_) cancel_->cancel();
    try {
        answer_.take(true);
    } catch (const std::exception&) {
    }
}

platform::FileDialogRequest themeFileRequest(const std::filesystem::path& folder, bool save) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    platform::FileDialogRequest request;
    request.kind = save ? platform::FileDialogKind::Save : platform::FileDialogKind::Open;
    request.title = save ? "Save theme" : "Load theme";
    request.filters = {{"Zembroline Theme", {"*.json"}}, {"All files", {"*"}}};
    request.initialPath = save ? folder / "theme.json" : folder;
    return request;
}

std::optional<std::filesystem::path> chosenThemeFile(const FileDialogResult& result, std::string& status) {
    if (result.status == FileDialogStatus::Chosen && !result.paths.empty()) {
        return result.paths.front();
    }
    status = result.message;
    return std::nullopt;
}

}  // namespace native_ui
