// The built package removed from a machine where its processing object is attached: the removal's
// cleanup (the installed configurator, elevated through the consent prompt) detaches the object
// from the endpoint, and the user's documents stay.
#include "platform/files.hpp"
#include "platform/installer/windows_installer.hpp"
#include "platform/process.hpp"
#include "platform/sandbox.hpp"
#include "platform/services.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;

constexpr const char* kProductCode = "{AD2BF72C-BB67-4C34-A41E-DFA7B558C1BD}";

class InstalledCleanup : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"ZEMB_PLATFORM_TOKEN", "XDG_DATA_HOME", "XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR"}) {
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            else saved_.emplace_back(name, std::nullopt);
        }
        auto sandbox = platform::PlatformSandbox::create(folder_.path() / "root", fs::path(AUDIODG_PROGRAM));
        ASSERT_TRUE(sandbox) << sandbox.status().message;
        sandbox_.emplace(std::move(*sandbox));
        ::setenv("XDG_DATA_HOME", (folder_.path() / "local").c_str(), 1);
        ::setenv("XDG_DESKTOP_DIR", (folder_.path() / "desktop").c_str(), 1);
        ::setenv("XDG_DOCUMENTS_DIR", (folder_.path() / "documents").c_str(), 1);
    }
    void TearDown() override {
        sandbox_.reset();
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    static void runAs(const char* token) { ::setenv("ZEMB_PLATFORM_TOKEN", token, 1); }
    fs::path installFolder() const { return folder_.path() / "local" / "Apps" / "Zembroline"; }
    fs::path scratch(const std::string& name) const { return folder_.path() / name; }
    std::string text(const fs::path& path) const {
        auto t = platform::readFile(path);
        return t ? *t : std::string();
    }

    // Runs the installed configurator; its exit code and standard output.
    std::pair<int, std::string> configurator(std::vector<std::string> arguments) const {
        return run(installFolder() / "TallomirEndpointConfigurator.exe", std::move(arguments));
    }
    // Its standard output goes to a file, not a pipe: the audio engine it restarts inherits it.
    std::pair<int, std::string> run(const fs::path& program, std::vector<std::string> arguments) const {
        const fs::path output = scratch("output.txt");
        const int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(file, 0);
        auto child = platform::spawnProcess({.program = program,
                                             .arguments = std::move(arguments),
                                             .descriptors = {{1, file}}});
        ::close(file);
        if (!child) return {-1, child.status().message};
        const auto ended = child->waitForExit();
        return {ended && ended->exitedNormally() ? ended->exitCode : -2, text(output)};
    }

    zemb::test::TemporaryFolder folder_{"installed-cleanup"};
    std::optional<platform::PlatformSandbox> sandbox_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(InstalledCleanup, RemovalDetachesTheAttachedObjectAndKeepsTheDocuments) {
    runAs("user");
    platform::InstallerUi ui;  // no interface, as the setup program and "msiexec /x /qn" run it
    ASSERT_EQ(platform::installProduct(ZEMB_PACKAGE, "REBOOT=ReallySuppress", ui, scratch("install.log")), 0u)
        << text(scratch("install.log"));

    // Attached through the installed configurator, as the main program's Apply does.
    runAs("admin-elevated");
    ASSERT_TRUE(platform::startService("Audiosrv"));
    const std::string render = sandbox_->endpoints()[0].id;
    std::ofstream(scratch("result.json")) << "";
    std::ofstream(scratch("progress.json")) << "";
    const auto attached = configurator({"--auto-configure", "--direction", "render", "--endpoint", render,
                                        "--operation", "attach", "--result-file", scratch("result.json").string(),
                                        "--progress-file", scratch("progress.json").string(), "--json"});
    ASSERT_EQ(attached.first, 0) << attached.second << text(scratch("result.json"));
    const auto before = configurator({"--uninstall-cleanup", "--dry-run"});
    ASSERT_NE(before.second.find("attached render " + render), std::string::npos) << before.second;
    ASSERT_NE(before.second.find("registered=yes"), std::string::npos) << before.second;

    const fs::path document = folder_.path() / "documents" / "Zembroline" / "Settings" / "app_settings.json";
    fs::create_directories(document.parent_path());
    std::ofstream(document) << "{}";

    // Removal by the user: the cleanup asks for elevation (accepted) and detaches.
    runAs("user");
    ASSERT_EQ(platform::removeProduct(kProductCode, "", ui, scratch("uninstall.log")), 0u) << text(scratch("uninstall.log"));
    EXPECT_NE(text(scratch("uninstall.log")).find("RemoveTallomirOnUninstall ended with exit code 0"), std::string::npos)
        << text(scratch("uninstall.log"));
    EXPECT_NE(text(sandbox_->root() / "elevation" / "requests.jsonl").find("--uninstall-cleanup-elevated"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(installFolder()));
    EXPECT_TRUE(fs::exists(document));

    // Nothing attached or registered is left: a configurator of the same build finds no work.
    const fs::path probe = folder_.path() / "probe";
    fs::create_directories(probe);
    fs::copy_file(CONFIGURATOR_PROGRAM, probe / "TallomirEndpointConfigurator.exe");
    const auto [code, after] = run(probe / "TallomirEndpointConfigurator.exe", {"--uninstall-cleanup", "--dry-run"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(after.find("attached "), std::string::npos) << after;
    EXPECT_NE(after.find("registered=no unreadable-endpoints=0 complete=yes prompt=no"), std::string::npos) << after;
}

}  // namespace
