#pragma once
// A sandbox machine for the backend tests: a fresh root with two render and two capture
// endpoints, the configurator installed in the data folder's "bin" with the rights an
// installation gives it, and helpers that play the configurator's and the object's part
// (effect slots, class registrations, state files, load reports, runtime files).
#include "audio_backend/backend_write_policy.hpp"
#include "audio_backend/endpoint_state.hpp"

#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"
#include "platform/security.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace zemb::test {

// The configurator's creation of an endpoint's runtime control file (full size, default block).
bool prepareRuntimeFile(const std::string& endpointId);

inline constexpr const char* kSlotPrefix = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},";
inline constexpr const char* kTrustedSddl = "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GRGX;;;BU)";

class BackendSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedPolicy_ = backendWritePolicy();
        setBackendWritePolicy({true, "the user's own storage"});
        savedProgramData_ = platform::environmentVariable("ProgramData");
        platform::setEnvironmentVariable("ProgramData", std::nullopt);
        temporary_ = std::make_unique<TemporaryFolder>("backend");
        auto sandbox = platform::PlatformSandbox::create(temporary_->path() / "root");
        ASSERT_TRUE(sandbox) << sandbox.status().message;
        sandbox_.emplace(std::move(*sandbox));
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");
        installConfigurator(true);
    }
    void TearDown() override {
        sandbox_.reset();
        temporary_.reset();
        platform::setEnvironmentVariable("ProgramData", savedProgramData_);
        setBackendWritePolicy(savedPolicy_);
    }

    std::filesystem::path root() const { return sandbox_->root(); }
    // The script of the scripted configurator, in the machine's root: the one thing of this test's
    // that reaches an elevated run.
    std::filesystem::path configuratorScriptPath() const { return root() / "scripted-configurator.json"; }
    std::string renderId() const { return sandbox_->endpoints()[0].id; }
    std::string secondRenderId() const { return sandbox_->endpoints()[1].id; }
    std::string captureId() const { return sandbox_->endpoints()[2].id; }
    std::filesystem::path dataFolder() const { return tallomir::windows::machineDataDirectory(); }
    std::filesystem::path binFolder() const { return dataFolder() / "bin"; }
    std::filesystem::path expectedLibrary() const { return binFolder() / "TallomirAPO.dll"; }

    static void writeFile(const std::filesystem::path& path, const std::string& bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    static void setSecurity(const std::filesystem::path& path, const char* sddl) {
        auto descriptor = platform::parseSddl(sddl);
        ASSERT_TRUE(descriptor);
        ASSERT_TRUE(platform::setFileSecurity(path, *descriptor));
    }

    // The configurator and the object's library in the data folder's "bin", owned by the
    // administrators (or left with the test user's own rights).
    void installConfigurator(bool trusted) {
        writeFile(binFolder() / "TallomirEndpointConfigurator.exe", "configurator");
        writeFile(expectedLibrary(), "library of this build");
        if (trusted) {
            setSecurity(binFolder(), kTrustedSddl);
            setSecurity(binFolder() / "TallomirEndpointConfigurator.exe", kTrustedSddl);
        }
    }

    // One effect slot value of an endpoint (REG_SZ), as the configurator writes it.
    void placeSlot(const std::string& id, bool capture, int number, const std::string& text,
                   std::uint32_t type = platform::REG_SZ) {
        auto key = platform::createRegistryKey(platform::RegistryHive::LocalMachine,
                                               fxPropertiesKeyPath(id, capture), platform::KEY_SET_VALUE);
        ASSERT_TRUE(key) << key.status().message;
        const auto bytes = type == platform::REG_MULTI_SZ ? platform::registryMultiStringBytes({text})
                                                          : platform::registryStringBytes(text);
        ASSERT_TRUE(platform::setRegistryValue(key->key, kSlotPrefix + std::to_string(number), type, bytes));
    }

    void setFxValue(const std::string& id, bool capture, const std::string& name, std::uint32_t type,
                    const std::vector<std::uint8_t>& bytes) {
        auto key = platform::createRegistryKey(platform::RegistryHive::LocalMachine,
                                               fxPropertiesKeyPath(id, capture), platform::KEY_SET_VALUE);
        ASSERT_TRUE(key);
        ASSERT_TRUE(platform::setRegistryValue(key->key, name, type, bytes));
    }

    // The class's InprocServer32 default value.
    void registerClass(const std::string& classId, const std::filesystem::path& library) {
        auto key = platform::createRegistryKey(platform::RegistryHive::LocalMachine,
                                               "SOFTWARE\\Classes\\CLSID\\" + classId + "\\InprocServer32",
                                               platform::KEY_SET_VALUE);
        ASSERT_TRUE(key);
        ASSERT_TRUE(platform::setRegistryValue(key->key, "", platform::REG_SZ,
                                               platform::registryStringBytes(library.string())));
    }

    void writeStateFile(const std::string& id, nlohmann::json state) {
        writeFile(tallomir::windows::endpointStateFilePath(id), state.dump());
    }

    // The runtime control file as the configurator creates it when it attaches the object.
    void createRuntimeFile(const std::string& id) { ASSERT_TRUE(prepareRuntimeFile(id)); }

    // Everything a verified attach leaves for a render endpoint in CEFX.
    void attachVerified(const std::string& id) {
        placeSlot(id, false, 15, kEndpointClassId);
        registerClass(kEndpointClassId, expectedLibrary());
        writeStateFile(id, {{"endpointId", id},
                            {"verifiedApoLoaded", true},
                            {"processingTransactionVerified", true},
                            {"runtimeVersion", 50},
                            {"loadMarkerLocked", true},
                            {"loadMarkerProcessCalls", 12}});
        createRuntimeFile(id);
    }

    std::unique_ptr<TemporaryFolder> temporary_;
    std::optional<platform::PlatformSandbox> sandbox_;
    BackendWritePolicy savedPolicy_;
    std::optional<std::string> savedProgramData_;
};

}  // namespace zemb::test
