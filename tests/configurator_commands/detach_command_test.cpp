// The detach command on the sandbox machine: its exit-code table, and the files a verified
// detach removes while every failure keeps them.
#include "configurator/apo_classes.hpp"
#include "configurator/detach_command.hpp"
#include "configurator_root.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"
#include "tallomir/windows/endpoint_autoconfig/mutation_plan.hpp"
#include "tallomir/windows/endpoint_effect_inspection.hpp"
#include "platform/sandbox.hpp"
#include "tallomir/windows/endpoint_platform/configurator_strings.hpp"
#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace tallomir::windows;

namespace {

// Calls the detach command in process on a sandbox machine, with leftover files planted for the
// endpoint. Whether those files survive is the main sign of whether the detach regarded its work
// as verified.
class DetachCommandTest : public zemb::test::ConfiguratorRootTest {
protected:
    void SetUp() override {
        ConfiguratorRootTest::SetUp();
        ASSERT_TRUE(platform::initializeSandboxMachine());
        endpoints_ = platform::sandboxEndpoints();
    }
    const platform::SandboxEndpoint& render() const { return endpoints_.at(0); }

    // The endpoint's state file, runtime file and one load report.
    std::vector<std::filesystem::path> plantFiles(const std::string& id) {
        // The load report is named after both the endpoint and a class ID, so it uses the same
        // class that attachInRegistry puts in the slot. The content "x" is not a valid record: the
        // detach has to remove these files without being able to read them.
        std::vector<std::filesystem::path> files = {endpointStateFilePath(id), runtimeControlFilePath(id),
                                                    loadReportPath(id, "{1D128F47-C151-425E-A388-153D958BBD7E}")};
        for (const auto& file : files) {
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << "x";
        }
        return files;
    }

    // The object's endpoint class in the endpoint's EFX slot, written as the audio system may.
    void attachInRegistry(const std::string& key) {
        // The value is encoded once and its type and bytes are written as they are, so the slot
        // holds what the inspection expects to decode.
        const EncodedSlotValue value = encodeSlotValue(false, {"{1D128F47-C151-425E-A388-153D958BBD7E}"});
        set("ZEMB_PLATFORM_TOKEN", "system");
        auto opened = platform::createRegistryKey(platform::RegistryHive::LocalMachine, key, platform::KEY_ALL_ACCESS);
        ASSERT_TRUE(opened);
        ASSERT_TRUE(
            platform::setRegistryValue(opened->key, effectSlotValueName(EffectSlotKind::EFX), value.type, value.bytes));
        set("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    }

    std::vector<platform::SandboxEndpoint> endpoints_;
};

TEST_F(DetachCommandTest, ExitCodeTable) {
    struct Case {
        const char* name;
        const char* token;
        std::string endpointId;
        EndpointDirection direction;
        int exitCode;
        std::string errors;
        std::string trace;  // a line the trace holds
        bool filesRemoved;
    };
    const std::string id = render().id;
    // The first row has two faults, no elevation and an unknown endpoint, and expects 15, which
    // shows that elevation is checked before the lookup. The wrong direction gives 52 with nothing
    // on the error stream, so its reason is found in the trace alone. With nothing attached the
    // detach still succeeds and clears the leftover files.
    const std::vector<Case> cases = {
        {"not elevated, even for an unknown endpoint", "user", "{no-such-endpoint}", EndpointDirection::Render, 15,
         "Administrator elevation is required.\n", "", false},
        {"unknown endpoint", "admin-elevated", "{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}",
         EndpointDirection::Render, 10,
         "Selected render endpoint was not found: {0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}\n", "", false},
        {"unknown capture endpoint", "admin-elevated", "{nothing}", EndpointDirection::Capture, 10,
         "Selected capture endpoint was not found: {nothing}\n", "", false},
        {"a render endpoint detached as capture", "admin-elevated", id, EndpointDirection::Capture, 52, "",
         "detach: baseline inspection failed summary=endpoint-has-no-effect-properties", false},
        {"nothing attached", "admin-elevated", id, EndpointDirection::Render, 0, "",
         "summary=nothing-attached cleared=no", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files are planted again for each row, also under IDs that match no endpoint, so a row
        // does not depend on what the one before it removed or kept.
        const auto files = plantFiles(c.endpointId);
        set("ZEMB_PLATFORM_TOKEN", c.token);
        std::ostringstream output, errors;
        EXPECT_EQ(detachEndpointCommand(widenUtf8(c.endpointId), c.direction, output, errors), c.exitCode);
        set("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        EXPECT_EQ(errors.str(), c.errors);
        // The success line belongs to exit code 0, and a failed run must leave the output stream
        // empty.
        EXPECT_EQ(output.str(), c.exitCode == 0 ? "Removed Tallomir from the selected endpoint.\n" : "");
        if (!c.trace.empty()) {
            const auto trace = platform::readFile(configuratorTracePath());
            ASSERT_TRUE(trace);
            // The trace is searched for a fragment instead of being compared whole, since it holds
            // other lines too.
            EXPECT_NE(trace->find(c.trace), std::string::npos) << *trace;
        }
        for (const auto& file : files) EXPECT_EQ(std::filesystem::exists(file), !c.filesRemoved) << file;
    }
}

// The audio system wrote the object into a key administrators may only read: the detach clears
// it through the security exchange (it used to stop with "detach-cleanup-failed").
TEST_F(DetachCommandTest, AProtectedKeyTheAudioSystemWroteIsClearedThroughTheSecurityExchange) {
    // The slot is filled under the audio system's token, while the detach below runs as an
    // elevated administrator, so a plain open for writing is not enough to clear it.
    attachInRegistry(render().fxPropertiesKey());
    const auto files = plantFiles(render().id);
    std::ostringstream output, errors;
    const int code = detachEndpointCommand(widenUtf8(render().id), EndpointDirection::Render, output, errors);
    EXPECT_EQ(code, 0) << errors.str();
    EXPECT_EQ(output.str(), "Removed Tallomir from the selected endpoint.\n");
    for (const auto& file : files) EXPECT_FALSE(std::filesystem::exists(file)) << file;
    // The registry is inspected afresh instead of relying on the exit code, looking for the
    // classes the configurator registers in the endpoint's slots.
    const auto inspected =
        inspectEndpointEffects(render().id, EndpointDirection::Render, apoClassIdsEndpointFirst(), false);
    ASSERT_TRUE(inspected.inspection);
    // entries[0] is evaluated when the expectation fails, which means the list has at least one
    // entry to print.
    for (const auto& slot : inspected.inspection->slots) EXPECT_TRUE(slot.entries.empty()) << slot.entries[0];
}

}  // namespace
