#include "platform/file_manager.hpp"

#include "platform/process.hpp"

#include <thread>

namespace platform {

bool openWithDesktop(const std::string& target) {
    return openWithDesktop(target, "/usr/bin/xdg-open", kDesktopOpenerAnswerLimit);
}

bool openWithDesktop(const std::string& target, const std::filesystem::path& opener,
                     std::chrono::milliseconds answerLimit) {
    if (target.empty()) return false;
    SpawnOptions options;
    options.program = opener;
    options.arguments = {target};
    auto child = spawnProcess(options);
    if (!child.ok()) return false;
    const auto waited = child->wait(answerLimit);
    if (waited.ok() && *waited == WaitResult::Ended) {
        const auto status = child->exitStatus();
        return status && status->exitedNormally() && status->exitCode == 0;
    }
    // Still running: reaped in the background, so that the opener never lingers as a zombie.
    std::thread([process = std::move(child.value())]() mutable { process.waitForExit(); }).detach();
    return true;
}

void revealInFileManager(const std::filesystem::path& file) { openWithDesktop(file.parent_path().string()); }

void openInFileManager(const std::filesystem::path& folder) { openWithDesktop(folder.string()); }

}  // namespace platform
