// The facts the program states about the machine it runs on: the system's name and version, and
// the desktop's screenshot key.
#include "platform/host_system.hpp"

#include "scoped_environment.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace host_system_test_cases {

TEST(HostSystem, NamesTheDistributionAndTheKernel) {
    zemb::test::TemporaryFolder folder("host-system");
    struct Case {
        const char* osRelease;  // nullptr: no file
        const char* kernel;
        const char* expected;
    };
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", "6.1.0-18-amd64",
         "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64"},
        {"PRETTY_NAME='Arch Linux'\n", "6.7.1", "Arch Linux, Linux 6.7.1"},
        {"PRETTY_NAME=Plain\n", "", "Plain"},
        {"ID=unnamed\n", "5.10.0", "Linux 5.10.0"},
        {nullptr, "5.10.0", "Linux 5.10.0"},
        {nullptr, "", ""},
    };
    for (const auto& c : cases) {
        const auto file = folder.path() / "os-release";
        std::filesystem::remove(file);
        if (c.osRelease) std::ofstream(file) << c.osRelease;
        EXPECT_EQ(platform::hostSystemText(file, c.kernel), c.expected) << (c.osRelease ? c.osRelease : "(none)");
    }
    // This machine's own: a Linux kernel at least, and never the sandbox's Windows version.
    EXPECT_NE(platform::hostSystemText().find("Linux "), std::string::npos);
}

TEST(HostSystem, ScreenshotKeyIsTheDesktopsOwn) {
    const std::pair<const char*, const char*> cases[] = {
        {"GNOME", "Print"}, {"ubuntu:GNOME", "Print"}, {"KDE", ""}, {"XFCE", ""}, {"", ""},
    };
    for (const auto& [desktop, key] : cases) {
        zemb::test::ScopedEnvironment environment("XDG_CURRENT_DESKTOP", desktop);
        EXPECT_EQ(platform::desktopScreenshotKey(), key) << desktop;
    }
}

}  // namespace host_system_test_cases
