#pragma once
// A sandbox machine whose audio service runs audiodg.exe, with the configurator installed as an
// installation lays it out: the program and the object's library side by side in a folder of
// "Program Files". The test process runs elevated; every configurator is its own process.
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"
#include "platform/security.hpp"
#include "platform/services.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zemb::test {

class ConfiguratorMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<TemporaryFolder>("configurator-e2e");
        savedProgramData_ = platform::environmentVariable("ProgramData");
        savedToken_ = platform::environmentVariable("ZEMB_PLATFORM_TOKEN");
        platform::setEnvironmentVariable("ProgramData", std::nullopt);
        auto sandbox = platform::PlatformSandbox::create(folder_->path() / "root", std::filesystem::path(AUDIODG_PROGRAM));
        ASSERT_TRUE(sandbox) << sandbox.status().message;
        sandbox_.emplace(std::move(*sandbox));
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        installFolder_ = sandbox_->root() / "Program Files" / "Tallomir";
        std::filesystem::create_directories(installFolder_);
        std::filesystem::copy_file(CONFIGURATOR_PROGRAM, configurator());
        installLibrary(TALLOMIR_APO_LIBRARY);
        ASSERT_TRUE(platform::startService("Audiosrv"));
    }
    void TearDown() override {
        sandbox_.reset();
        platform::setEnvironmentVariable("ProgramData", savedProgramData_);
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", savedToken_);
        folder_.reset();
    }

    std::filesystem::path configurator() const { return installFolder_ / "TallomirEndpointConfigurator.exe"; }
    std::filesystem::path installedLibrary() const { return installFolder_ / "TallomirAPO.dll"; }
    std::filesystem::path scratch(const std::string& name) const { return folder_->path() / name; }
    std::string renderId() const { return sandbox_->endpoints()[0].id; }
    std::string renderKey() const { return sandbox_->endpoints()[0].fxPropertiesKey(); }

    // The driver identity the endpoint's device reports, written as the audio system would.
    void setDriverIdentity(const std::string& text) {
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");
        auto key = platform::createRegistryKey(platform::RegistryHive::LocalMachine,
                                               sandbox_->endpoints()[0].propertiesKey(), platform::KEY_ALL_ACCESS);
        ASSERT_TRUE(key);
        ASSERT_TRUE(platform::setRegistryValue(key->key, "{83da6326-97a6-4088-9453-a1923f573b29},3", platform::REG_SZ,
                                               platform::registryStringBytes(text)));
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    }

    // Installed for the main program as an installation lays it out in the data folder's "bin",
    // owned by the administrators, so the program's backend trusts it.
    void installForTheProgram() {
        const auto bin = tallomir::windows::machineDataDirectory() / tallomir::windows::kBinFolder;
        std::filesystem::create_directories(bin);
        std::filesystem::copy_file(configurator(), bin / "TallomirEndpointConfigurator.exe");
        std::filesystem::copy_file(installedLibrary(), bin / "TallomirAPO.dll");
        for (const auto& path : {bin, bin / "TallomirEndpointConfigurator.exe", bin / "TallomirAPO.dll"}) {
            auto descriptor = platform::parseSddl("O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GRGX;;;BU)");
            ASSERT_TRUE(descriptor && platform::setFileSecurity(path, *descriptor));
        }
    }

    void installLibrary(const std::filesystem::path& library) {
        std::filesystem::copy_file(library, installedLibrary(), std::filesystem::copy_options::overwrite_existing);
    }

    // Runs the installed configurator to its end; its exit code.
    int runConfigurator(std::vector<std::string> arguments) {
        platform::SpawnOptions options;
        options.program = configurator();
        options.arguments = std::move(arguments);
        auto child = platform::spawnProcess(options);
        if (!child) return -1;
        auto status = child->waitForExit();
        return status && status->exitedNormally() ? status->exitCode : -2;
    }

    std::unique_ptr<TemporaryFolder> folder_;
    std::optional<platform::PlatformSandbox> sandbox_;
    std::filesystem::path installFolder_;
    std::optional<std::string> savedProgramData_;
    std::optional<std::string> savedToken_;
};

}  // namespace zemb::test
