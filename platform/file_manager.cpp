#include "platform/file_manager.hpp"

#include "platform/process.hpp"

#include <thread>

namespace platform {

bool openWithDesktop(const std::string& target) {
    if (target.empty()) return false;
    SpawnOptions options;
    options.program = "/usr/bin/xdg-open";
    options.arguments = {target};
    auto child = spawnProcess(options);
    if (!child.ok()) return false;
    // Reaped in the background, so that the opener never lingers as a zombie.
    std::thread([process = std::move(child.value())]() mutable { process.waitForExit(); }).detach();
    return true;
}

void revealInFileManager(const std::filesystem::path& file) { openWithDesktop(file.parent_path().string()); }

void openInFileManager(const std::filesystem::path& folder) { openWithDesktop(folder.string()); }

}  // namespace platform
