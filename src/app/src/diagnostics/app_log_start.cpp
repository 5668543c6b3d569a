/*
 * Starts the log of a process and routes SDL's messages into it. The crash handler goes in before
 * the log file is opened, so a fault during opening already meets the handler, and the header is
 * written last because it needs the open log. SDL messages arrive separately through the callback
 * and end in the same logging::write.
 */
#include "diagnostics/app_log_start.hpp"

#include "diagnostics/crash_handler.hpp"
#include "diagnostics/diagnostics_info.hpp"
#include "logging/logger.hpp"
#include "platform/process.hpp"
#include "storage/json_files.hpp"
#include "storage/storage_locations.hpp"

#include <string>

namespace zemb::diagnostics {

namespace {

constexpr std::uint64_t kLogLimitBytes = 4194304;
constexpr int kOlderLogFiles = 3;
constexpr int kKeptCrashDumps = 5;
constexpr int kSdlPriorityWarn = 5;
// From here up counts as Error: 7 and 6 give Error, 5 gives Warn, 4 and below give Info.
constexpr int kSdlPriorityError = 6;

}  // namespace

std::string startHeader(std::string_view mode) {
    return "=== " + buildDescription() + " | " + std::string(mode) + " | pid " +
           std::to_string(platform::currentProcessId()) + "\n" + windowsVersionText() + "; executable " +
           pathToUtf8(executablePath()) + " (built " + buildTimeText() + ")\nruntime root " +
           pathToUtf8(storage::currentLocations().runtimeRoot);
}

void startAppLog(std::string_view mode) {
    CrashHandler::install({crashesFolder(), "Zembroline", kKeptCrashDumps});
    LogSink::instance().open({logsFolder() / "zembroline.log", kLogLimitBytes, kOlderLogFiles});
    logging::write(LogLevel::Info, "start", startHeader(mode));
}

void forwardSdlLogMessage(void*, int, int priority, const char* message) {
    const LogLevel level = priority >= kSdlPriorityError  ? LogLevel::Error
                           : priority == kSdlPriorityWarn ? LogLevel::Warn
                                                          : LogLevel::Info;
    // A null message is logged as empty text.
    logging::write(level, "app", message ? message : "");
}

}  // namespace zemb::diagnostics
