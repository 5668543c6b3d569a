// The direct slot configuration and Apply on one endpoint of a sandbox machine with audiodg.exe
// and the real processing object: the load is proved by a probe stream and a fresh load report,
// and both commands register the same content-addressed staged copy of the library, so neither
// leaves the endpoint naming a build the registration does not.
#include "configurator_machine.hpp"

#include "configurator/apo_classes.hpp"
#include "configurator/apo_registration.hpp"
#include "configurator/component_registration_journal.hpp"
#include "configurator/probe_command.hpp"
#include "tallomir/windows/endpoint_platform/apo_module_staging.hpp"
#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

using namespace tallomir::windows;

namespace {

std::string textOf(const std::filesystem::path& path) {
    auto text = platform::readFile(path);
    return text ? *text : std::string();
}

class DirectConfigurationEndToEndTest : public zemb::test::ConfiguratorMachineTest {
protected:
    std::filesystem::path stagedLibrary() const {
        return stagedApoModulePath(dataRootPath(), sha256File(installedLibrary()).value());
    }
    // Every class's server names this module.
    void expectRegistrationNames(const std::filesystem::path& module) const {
        Win32ComponentRegistrationStore store;
        for (const auto& description : apoClassDescriptions()) {
            const auto server =
                store.readValue("SOFTWARE\\Classes\\CLSID\\" + std::string(description.classId) + "\\InprocServer32", "");
            const auto named = modulePathFromRegistryValue(server.value);
            ASSERT_TRUE(named) << description.classId;
            EXPECT_EQ(named->lexically_normal(), module.lexically_normal()) << description.classId;
        }
    }
    nlohmann::json state() const {
        return nlohmann::json::parse(textOf(endpointStateFilePath(renderId())), nullptr, false);
    }
};

TEST_F(DirectConfigurationEndToEndTest, DirectConfigurationProvesTheLoadAndApplyKeepsTheSameStagedCopy) {
    setDriverIdentity("sandbox-driver 1.0");
    // The legacy reload proves the load: a probe stream, a fresh load report, the module scan.
    ASSERT_EQ(runConfigurator({"--configure-render", renderId(), "--legacy-reload"}), 0)
        << textOf(configuratorTracePath());
    const auto staged = stagedLibrary();
    ASSERT_TRUE(std::filesystem::exists(staged));
    expectRegistrationNames(staged);
    auto direct = state();
    ASSERT_TRUE(direct.is_object());
    EXPECT_EQ(direct["schemaVersion"], 2);
    EXPECT_EQ(direct["apoDll"], staged.string());
    EXPECT_EQ(direct["verifiedApoLoaded"], true);
    EXPECT_EQ(direct["verificationBypassed"], false);
    EXPECT_EQ(direct["loadMarkerFresh"], true);
    EXPECT_EQ(direct["moduleScanApoLoaded"], true) << "the scan knows the staged copy's name";

    // The probe command sees the tone pass through the object.
    std::ostringstream probeOutput;
    ASSERT_EQ(probeRenderEndpoint(renderId(), probeOutput), 0) << probeOutput.str();
    const auto probe = nlohmann::json::parse(probeOutput.str());
    EXPECT_EQ(probe["apoModuleScan"], true);
    EXPECT_EQ(probe["apoLoaded"], true);
    EXPECT_EQ(probe["stage"], "shared render start");
    EXPECT_EQ(probe["loadMarkerInitialized"], true) << probe.dump(2);
    EXPECT_GT(probe["processCallsAfter"].get<std::uint64_t>(), probe["processCallsBefore"].get<std::uint64_t>());

    // Apply on the same endpoint: the registration is already current and the copy stays.
    std::ofstream(scratch("result.json")) << "";
    std::ofstream(scratch("progress.json")) << "";
    ASSERT_EQ(runConfigurator({"--auto-configure", "--direction", "render", "--endpoint", renderId(), "--operation",
                               "after-direct", "--result-file", scratch("result.json").string(), "--progress-file",
                               scratch("progress.json").string(), "--json"}),
              0)
        << textOf(configuratorTracePath());
    const auto result = nlohmann::json::parse(textOf(scratch("result.json")), nullptr, false);
    EXPECT_EQ(result["outcome"], "verified") << result.dump(2);
    EXPECT_EQ(result["componentRegistration"]["state"], "current");
    EXPECT_TRUE(std::filesystem::exists(staged));
    expectRegistrationNames(staged);
    EXPECT_EQ(state()["apoDll"], staged.string());
    EXPECT_EQ(state()["schemaVersion"], 3);
}

// A capture endpoint: the object in LFX is proved by draining a capture stream; the load report
// of the stream-effect class must show processing.
TEST_F(DirectConfigurationEndToEndTest, CaptureConfigurationIsProvedByACaptureStream) {
    const auto capture = sandbox_->endpoints()[2];
    ASSERT_EQ(runConfigurator({"--configure-capture", capture.id}), 0);
    const auto document =
        nlohmann::json::parse(textOf(endpointStateFilePath(capture.id)), nullptr, false);
    ASSERT_TRUE(document.is_object());
    EXPECT_EQ(document["flow"], "Capture");
    EXPECT_EQ(document["selectedSlot"], "LFX");
    EXPECT_EQ(document["verifiedApoLoaded"], true);
    EXPECT_EQ(document["verificationBypassed"], false);
    EXPECT_EQ(document["loadedApoClsid"], std::string(apoClassDescriptions()[0].classId));
    EXPECT_EQ(document["loadMarkerProcessed"], true);
    expectRegistrationNames(stagedLibrary());
}

}  // namespace
