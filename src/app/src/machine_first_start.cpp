#include "machine_first_start.hpp"

#include "logging/logger.hpp"
#include "platform/folders.hpp"
#include "platform/machine_setup.hpp"

#include <filesystem>

namespace zemb {

void startMachineOnFirstRun() {
    if (platform::nonEmptyEnvironmentVariable("ZEMB_PLATFORM_ROOT")) return;
#ifdef ZEMB_MACHINE_TOOLS_DIR
    const std::filesystem::path tools = ZEMB_MACHINE_TOOLS_DIR;
    auto started = platform::startMachineIfNew(tools / "zplat", tools / "audiodg.exe");
    if (!started)
        logging::write(LogLevel::Warn, "start", started.status().message);
    else if (*started)
        logging::write(LogLevel::Info, "start", "The machine was set up: its audio devices are the endpoints.");
#endif
}

}  // namespace zemb
