#include "diagnostics/diagnostics_info.hpp"

#include "platform/folders.hpp"
#include "platform/host_system.hpp"
#include "platform/local_time.hpp"
#include "platform/process.hpp"
#include "storage/storage_locations.hpp"

#include <chrono>
#include <ctime>
#include <system_error>

namespace zemb {

std::string formatVersion(const VersionTag& tag) {
    return std::string(1, tag.letter) + "." + std::to_string(tag.major) + "." + std::to_string(tag.minor);
}

namespace diagnostics {

std::filesystem::path logsFolder() { return storage::currentLocations().runtimeRoot / "logs"; }

std::filesystem::path crashesFolder() { return logsFolder() / "crashes"; }

std::filesystem::path machineLogsFolder() {
    const auto data = platform::machineDataFolder();
    return data ? *data / "logs" : std::filesystem::path();
}

std::filesystem::path bundleFolder() {
    for (const auto known : {platform::KnownFolder::Desktop, platform::KnownFolder::Documents}) {
        const auto folder = platform::knownFolderPath(known);
        if (!folder) continue;
        std::error_code ec;
        if (std::filesystem::is_directory(*folder, ec)) return *folder;
    }
    return logsFolder();
}

std::filesystem::path executablePath() {
    const auto path = platform::currentExecutablePath();
    return path ? *path : std::filesystem::path();
}

std::string buildTimeText() {
    static const std::string text = [] {
        std::error_code ec;
        const auto written = std::filesystem::last_write_time(executablePath(), ec);
        if (ec) return std::string("unknown");
        const auto system = std::chrono::file_clock::to_sys(written);
        std::tm cal{};
        platform::toLocalCalendar(std::chrono::system_clock::to_time_t(system), cal);
        char buffer[32];
        const auto n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &cal);
        return std::string(buffer, n);
    }();
    return text;
}

std::string buildDescription() {
    return "Zembroline " + formatVersion(appVersionTag) + " (release " + kReleaseNumber + "), Tallomir APO " +
           formatVersion(apoVersionTag);
}

std::string windowsVersionText() {
    // The system this copy really runs on, which is what a reader of the log or the bundle needs;
    // the Windows version the stand-ins report is a setting of the sandbox machine, not a fact.
    const auto text = platform::hostSystemText();
    return text.empty() ? "Operating system (version unknown)" : text;
}

}  // namespace diagnostics
}  // namespace zemb
