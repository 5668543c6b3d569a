#include "platform/file_manager.hpp"

#include "platform/process.hpp"

#include <thread>

namespace platform {

namespace {

void openWithDesktop(const std::filesystem::path& target)
{
    SpawnOptions options;
    options.program = "/usr/bin/xdg-open";
    options.arguments = {target.string()};
    auto child = spawnProcess(options);
    if (!child.ok())
        return;
    // Reaped in the background, so that the opener never lingers as a zombie.
    std::thread([process = std::move(child.value())]() mutable { process.waitForExit(); }).detach();
}

} // namespace

void revealInFileManager(const std::filesystem::path& file)
{
    openWithDesktop(file.parent_path());
}

void openInFileManager(const std::filesystem::path& folder)
{
    openWithDesktop(folder);
}

} // namespace platform
