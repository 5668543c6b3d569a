// The update service's install step over the stand-in: an installed copy knows it is a per-user
// installation, and the installer it starts (msiexec from the machine's system folder, with the
// basic interface) replaces the older version and restarts the program.
#include "installer_test_support.hpp"

#include "platform/files.hpp"
#include "updates/update_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace zemb::test;
using namespace std::chrono_literals;

class UpdateInstall : public SandboxMachine {};

TEST_F(UpdateInstall, AnInstalledCopyIsPerUserAndItsUpdateReplacesItAndRestartsTheProgram) {
    MessageRecorder recorder;
    EXPECT_TRUE(zemb::updates::findInstallLocation().empty());
    ASSERT_EQ(platform::installProduct(smallPackage("1.0.3"), "DESKTOPSHORTCUT=0", recorder.ui()), 0u);

    const auto installed = zemb::updates::findInstallLocation();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_FALSE(installed[0].perMachine);
    const zemb::InstallationInfo installation = zemb::classifyInstallation(installFolder(), installed);
    EXPECT_EQ(installation.kind, zemb::InstallKind::PerUser);

    // The machine's system folder holds msiexec.exe, as on every Windows.
    const fs::path system = folder_ / "root" / "Windows" / "System32";
    fs::create_directories(system);
    fs::create_symlink(fs::path(ZEMB_MSIEXEC), system / "msiexec.exe");
    std::string error;
    ASSERT_TRUE(zemb::updates::launchInstaller(installation, smallPackage("1.0.4"), error)) << error;

    // The installer runs on its own; the restarted program says it is back.
    std::string ran;
    for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        auto text = platform::readFile(programsRunLog());
        ran = text ? *text : "";
        if (ran.find("Zembroline.exe") != std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(ran.find("Zembroline.exe"), std::string::npos);
    // msiexec ends once its run is over (it holds the installer's mutex until then).
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         platform::windowsInstallerBusy() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(ran.find("--uninstall-cleanup"), std::string::npos);  // an upgrade keeps the endpoints attached
    EXPECT_EQ(platform::queryProductState(kProductCode104), platform::INSTALLSTATE_DEFAULT);
    EXPECT_EQ(platform::queryProductState(kProductCode103), platform::INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(zemb::updates::findInstallLocation().size(), 1u);
}

}  // namespace
