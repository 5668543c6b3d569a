#pragma once
// The installation run: unpacks the package the program carries, reads its identity, runs it
// through Windows Installer with Windows Installer's own interface off, turns its messages into
// a status line, a progress fraction and questions, waits while another installation holds
// Windows Installer, and keeps the setup log.
#include "setup_state.hpp"

#include "platform/installer/windows_installer.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zemb::setup {

inline constexpr const char* kSetupVersion = "1.0.4";
inline constexpr int kPackageResource = 101;
inline constexpr int kLicenceResource = 102;

struct InstallCallbacks {
    std::function<void(const std::string&)> onActionText;
    std::function<void(double)> onProgress;
    std::function<int(const std::string& text, unsigned style)> ask;
    std::function<void(double seconds)> onWaitingForInstaller;
    std::function<bool()> isCancelRequested;
};

// Windows Installer's progress records turned into one fraction of the bar.
struct InstallProgress {
    bool active = false;
    std::int64_t total = 0;
    std::int64_t done = 0;
    double rangeStart = 0.0;
    double rangeEnd = 0.0;
    std::int64_t ticksPerActionData = 0;
    bool incrementOnActionData = false;

    // A progress record's fields 1 to 4.
    void apply(int type, std::int64_t field2, std::int64_t field3, std::int64_t field4);
    void actionData();
    std::optional<double> fraction() const;
};

struct InstallUiContext {
    const InstallCallbacks* callbacks = nullptr;
    InstallProgress progress;
};

void setupLog(SetupState& state, const std::string& line);

void unpackInstallerPackage(SetupState& state);
void runInstallThread(SetupState& state, bool desktopShortcut);

std::uint32_t installPackage(const std::filesystem::path& package, const std::string& commandLine,
                             const std::filesystem::path& logFile, const InstallCallbacks& callbacks);
int installerUiHandler(InstallUiContext& context, std::uint32_t messageType, const platform::InstallerRecord& record);

std::optional<PackageProperties> readPackageProperties(const std::filesystem::path& package);
bool isProductInstalled(const std::string& productCode);
std::optional<std::string> findRelatedInstallLocation(const std::string& upgradeCode);
std::string buildInstallCommandLine(bool desktopShortcut, bool reinstall);
// "%d s" below a minute, else "%d min %02d s", from the whole seconds.
std::string formatElapsed(double seconds);

}  // namespace zemb::setup
