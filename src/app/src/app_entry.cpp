// The whole process entry: names the run, opens the log, fixes the write policy, then runs one
// windowless endpoint operation or the windowed program with its documented exit codes.
#include "app.hpp"
#include "audio_backend/backend_write_policy.hpp"
#include "diagnostics/app_log_start.hpp"
#include "diagnostics/perf_trace.hpp"
#include "logging/logger.hpp"
#include "machine_first_start.hpp"
#include "platform/folders.hpp"
#include "platform/hotkeys.hpp"
#include "process_entry.hpp"
#include "single_instance_guard.hpp"

#include <SDL.h>

namespace zemb {

namespace {

void forwardFromSdl(void* userdata, int category, SDL_LogPriority priority, const char* message) {
    diagnostics::forwardSdlLogMessage(userdata, category,
                                      diagnostics::callbackPriorityOfSdl2(static_cast<int>(priority)), message);
}

// The window library's own messages go to the application log.
void routeSdlLogToAppLog() { SDL_LogSetOutputFunction(&forwardFromSdl, nullptr); }

}  // namespace

int runProcessEntry(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    diagnostics::startAppLog(buildModeText(arguments));
    routeSdlLogToAppLog();

    setBackendWritePolicy(checkBackendWriteAccess(
        true, [](std::string_view name) { return platform::nonEmptyEnvironmentVariable(name); }));
    const BackendWritePolicy policy = backendWritePolicy();
    if (!policy.allowed) {
        logging::write(LogLevel::Info, "start",
                       "Tallomir is read-only for this run (" + policy.reason + "); set " +
                           std::string(kTallomirWritesVariable) + "=1 to let it write.");
    }

    if (const auto request = parseWindowlessMode(arguments)) {
        return runWindowlessMode(*request);
    }

    PerfTrace::mark("main");
    // Before the window library or any thread touches X: the handler is process-wide.
    platform::installXErrorHandler();
    if (!ensureSingleInstance()) {
        return 0;
    }
    startMachineOnFirstRun();
    int exitCode = 0;
    {
        App app;
        if (app.init()) {
            for (int i = countSofaMeasurementsOptions(arguments); i > 0; --i) {
                app.openSofaMeasurements();
            }
            app.run();
            PerfTrace::mark("run exited");
            app.shutdown();
            PerfTrace::mark("shutdown end");
            PerfTrace::flush();
        } else {
            logging::write(LogLevel::Error, "start", "Initialization failed; exiting.");
            exitCode = 1;
        }
    }
    return exitCode;
}

}  // namespace zemb
