/*
 * Appends single stamped lines to a size-limited log file and decides whether ordinary lines are
 * wanted at all. Nothing is cached between calls: each one looks up the switch and the folder
 * again, so a flag file that appears or goes takes effect at the next line. Every failure on the
 * way drops the line or skips the rotation without telling the caller.
 */
#include "tallomir/windows/apo-runtime/apo_log.hpp"

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace tallomir::apo {

bool apoDebugEnabled() {
    // Any value, also "0", switches debugging on; an empty one leaves it to the flag file.
    if (platform::nonEmptyEnvironmentVariable("TALLOMIR_APO_DEBUG")) return true;
    const auto root = windows::machineDataDirectory();
    if (root.empty()) return false;
    std::error_code error;
    // With the error_code overload a failed lookup gives false instead of throwing, so a flag that
    // cannot be queried counts as off.
    return std::filesystem::exists(root / "apo-debug.flag", error);
}

void apoLog(std::string_view message, bool forced) {
    if (!forced && !apoDebugEnabled()) return;
    const auto root = windows::machineDataDirectory();
    if (root.empty()) return;
    const auto folder = root / windows::kLogsFolder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const auto path = folder / "apo.log";
    // This call overwrites whatever create_directories left in `error`, so the test below judges
    // the size query alone: a log that does not exist yet sets the error and skips the move.
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size >= kApoLogRotateBytes)
        (void)platform::moveFile(path, folder / "apo.log.1", {.replaceExisting = true, .writeThrough = true});

    const auto now = platform::localTimeNow();
    char prefix[128];
    std::snprintf(prefix, sizeof prefix, "%04u-%02u-%02u %02u:%02u:%02u.%03u pid=%lu ", unsigned{now.year},
                  unsigned{now.month}, unsigned{now.day}, unsigned{now.hour}, unsigned{now.minute},
                  unsigned{now.second}, unsigned{now.milliseconds},
                  static_cast<unsigned long>(platform::currentProcessId()));
    // Only the prefix goes through the fixed buffer; the message is appended as it is, so its
    // length and any percent signs in it do not matter.
    std::string line = prefix;
    line.append(message);
    line.append("\r\n");
    // The audio service writes here; a link another user planted at the name is never followed.
    auto file = platform::openFile(path, {.read = false, .write = true, .append = true,
                                          .disposition = platform::Disposition::OpenAlways, .refuseLinks = true});
    if (!file) return;
    (void)file->write(std::string_view(line));
}

}  // namespace tallomir::apo
