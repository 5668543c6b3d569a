#pragma once
// Shared pieces of the extension-host tests: the built modules, a package folder with the
// sample worker, a host config over fresh storage folders, and string views.
#include "extensions/v1/extension_host.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "sample_state.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace zemb::extensions::v1::test {

inline std::filesystem::path modulePath(const std::string& target) {
    return std::filesystem::path(EXTENSION_MODULES_DIR) / (target + ".so");
}

inline ZEMBStringViewV1 sv(const char* text) { return {text, static_cast<std::uint32_t>(std::strlen(text)), 0}; }
inline ZEMBStringViewV1 sv(const std::string& text) { return {text.data(), static_cast<std::uint32_t>(text.size()), 0}; }

// The module's steps for a prepared-audio artifact: write through a temporary file, commit into
// "zirk-final", seal by size and SHA-256; the sealed file's handle.
inline std::uint64_t sealInFinalArea(const SampleModuleState& state, const std::string& name, const std::string& bytes) {
    const ZEMBHostStorageV1& s = *state.storage;
    const ZEMBStringViewV1 temporary = sv("zirk-temporary"), final = sv("zirk-final"), n = sv(name);
    std::uint64_t write = 0, sealed = 0;
    EXPECT_EQ(s.beginWrite(s.context, &temporary, &n, &write), ZEMB_RESULT_OK);
    ZEMBStorageAreaListV1 areas{};
    s.listAreas(s.context, &areas);
    const std::filesystem::path root(std::string(areas.areas[0].root.data, areas.areas[0].root.size));
    for (const auto& entry : std::filesystem::directory_iterator(root))
        if (entry.path().filename().string().rfind(name + ".", 0) == 0) platform::replaceFileAtomically(entry.path(), bytes);
    EXPECT_EQ(s.commitWrite(s.context, write, &final, &n), ZEMB_RESULT_OK);
    const auto digest = platform::sha256(bytes);
    EXPECT_EQ(s.sealFile(s.context, &final, &n, bytes.size(), digest.data(), &sealed), ZEMB_RESULT_OK);
    return sealed;
}

// A machine of its own (named objects live under the platform root) with an extension package
// holding the sample worker as bin/worker, and the four storage areas the program configures.
class ExtensionHostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        previousRoot_ = std::getenv("ZEMB_PLATFORM_ROOT") ? std::getenv("ZEMB_PLATFORM_ROOT") : "";
        ::setenv("ZEMB_PLATFORM_ROOT", (folder_ / "machine").c_str(), 1);
        std::filesystem::create_directories(folder_ / "machine");
        package_ = folder_ / "package";
        std::filesystem::create_directories(package_ / "bin");
        std::filesystem::copy_file(SAMPLE_WORKER, package_ / "bin" / "worker");
        for (const char* area : {"temporary", "configuration", "sofa", "final"})
            std::filesystem::create_directories(folder_ / "areas" / area);
    }
    void TearDown() override {
        if (previousRoot_.empty())
            ::unsetenv("ZEMB_PLATFORM_ROOT");
        else
            ::setenv("ZEMB_PLATFORM_ROOT", previousRoot_.c_str(), 1);
    }

    std::filesystem::path area(const char* name) const { return folder_ / "areas" / name; }

    ExtensionHostV1Config config() const {
        ExtensionHostV1Config c;
        c.workerRoot = package_;
        c.allowedWorkerExecutables = {"bin/worker"};
        c.storageAreas = {{"zirk-temporary", area("temporary"), 43},
                          {"zirk-configuration", area("configuration"), 55},
                          {"sofa-measurements", area("sofa"), 5},
                          {"zirk-final", area("final"), 119}};
        return c;
    }

    // The sample module's own view of what the host granted it.
    static SampleModuleState& sampleState() {
        // A second reference keeps the module's image (and its state) alive between hosts.
        static platform::Module again = [] {
            auto loaded = platform::loadModule(modulePath("ext_sample_module"));
            return std::move(*loaded);
        }();
        return *reinterpret_cast<SampleModuleStateFn>(again.symbol(SAMPLE_MODULE_STATE_EXPORT))();
    }

    zemb::test::TemporaryFolder folder_{"extensions"};
    std::filesystem::path package_;
    std::string previousRoot_;
};

}  // namespace zemb::extensions::v1::test
