// The uninstall cleanup platform on the sandbox machine: the survey finds the endpoint that
// carries the object and the registration, unregistration removes whole key trees, the log has
// its stamped lines, and the elevated start answers the consent prompt's decision.
#include "tallomir/windows/uninstall_cleanup/uninstall_cleanup_run.hpp"
#include "tallomir/windows/uninstall_cleanup/win32_uninstall_cleanup_platform.hpp"

#include "tallomir/windows/endpoint_plan_store.hpp"

#include "configurator_root.hpp"
#include "scripted_platform.hpp"

#include "platform/files.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace tallomir::windows;

namespace {

// Gives each test a sandbox machine with its own registry and endpoints, and a cleanup platform
// whose data root lies below the test's root.
class Win32UninstallPlatformTest : public zemb::test::ConfiguratorRootTest {
protected:
    void SetUp() override {
        ConfiguratorRootTest::SetUp();
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs on
        // a machine that was not set up.
        ASSERT_TRUE(platform::initializeSandboxMachine());
        endpoints_ = platform::sandboxEndpoints();
    }

    // Writes a value as the audio system may (the effect keys let administrators only read).
    void setAsSystem(const std::string& key, const std::string& name, const RegistryValueSnapshot& value) {
        set("ZEMB_PLATFORM_TOKEN", "system");
        // The key is opened and written while the token is system, and the token then returns to
        // admin-elevated, so the platform under test works with an administrator's rights.
        auto opened = platform::createRegistryKey(platform::RegistryHive::LocalMachine, key, platform::KEY_ALL_ACCESS);
        ASSERT_TRUE(opened);
        ASSERT_TRUE(platform::setRegistryValue(opened->key, name, value.type, value.data));
        set("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    }

    // Both pointers passed to the constructor are null, and the detach test relies on that to get
    // endpoint-platform-unavailable. Without an argument the log path is empty.
    Win32UninstallCleanupPlatform makePlatform(const std::filesystem::path& log = {}) {
        UninstallCleanupSettings settings;
        settings.dataRoot = root() / "ProgramData" / "Tallomir";
        settings.classIds = zemb::test::kOwnClasses;
        settings.logPath = log;
        return Win32UninstallCleanupPlatform(std::move(settings), nullptr, nullptr);
    }

    std::vector<platform::SandboxEndpoint> endpoints_;
};

TEST_F(Win32UninstallPlatformTest, SurveyFindsTheAttachedEndpointAndTheRegistration) {
    auto platform = makePlatform();
    const UninstallSurvey clean = platform.surveyEndpoints();
    EXPECT_TRUE(clean.complete);
    EXPECT_TRUE(clean.attached.empty());
    EXPECT_FALSE(clean.registered);
    // The user run shows no prompt when a survey needs no work.
    EXPECT_FALSE(uninstallSurveyNeedsWork(clean));

    const auto& render = endpoints_.at(1);
    // The slot lists a vendor class first and the object's class second, given in lower case while
    // kOwnClasses has it in upper case. The survey must therefore look past the first entry and
    // ignore case.
    setAsSystem(render.fxPropertiesKey(), effectSlotValueName(EffectSlotKind::CEFX),
                zemb::test::slotValue({zemb::test::kVendorA, "{1d128f47-c151-425e-a388-153d958bbd7e}"}, true));
    // find_if returns a temporary iterator, and binding it to a const reference keeps it alive to
    // the end of the test.
    const auto& capture = std::find_if(endpoints_.begin(), endpoints_.end(), [](auto& e) { return e.capture; });
    ASSERT_NE(capture, endpoints_.end());
    // A capture endpoint whose slots no longer name the object, but whose created key is on record.
    ASSERT_EQ(replacePlanFile(capture->id, std::nullopt, std::vector<std::uint8_t>{'x'}, {}, false, ".created-key"),
              PlanStoreStatus::Done);
    // One subkey below a single registration path is enough for registered to become true. It also
    // gives unregisterComponent a key with a child to remove.
    ASSERT_TRUE(platform::createRegistryKey(platform::RegistryHive::LocalMachine,
                                            componentRegistrationKeyPaths()[3] + "\\InprocServer32",
                                            platform::KEY_ALL_ACCESS));

    const UninstallSurvey survey = platform.surveyEndpoints();
    // Fatal on a wrong size, because the next checks index both entries. They also fix the order,
    // render before capture.
    ASSERT_EQ(survey.attached.size(), 2u);
    EXPECT_EQ(survey.attached[0].endpointId, render.id);
    EXPECT_EQ(survey.attached[0].direction, EndpointDirection::Render);
    EXPECT_EQ(survey.attached[1].endpointId, capture->id);
    EXPECT_EQ(survey.attached[1].direction, EndpointDirection::Capture);
    EXPECT_TRUE(survey.registered);
    // This is the text the cleanup's log lines carry after the word "survey".
    EXPECT_EQ(describeUninstallSurvey(survey), "attached=2 registered=yes unreadable-endpoints=0 complete=yes");

    EXPECT_TRUE(platform.unregisterComponent());
    // A new survey on the same object must read the registry again rather than repeat its earlier
    // answer.
    EXPECT_FALSE(platform.surveyEndpoints().registered);
    EXPECT_TRUE(platform.unregisterComponent()) << "keys already gone still succeed";
}

TEST_F(Win32UninstallPlatformTest, DetachWithoutAnEndpointPlatformChangesNothing) {
    auto platform = makePlatform();
    const DetachResult result = platform.detachEndpoint({endpoints_.at(0).id, EndpointDirection::Render});
    // RecoveryRequired is the outcome that makes the cleanup run stop with exit code 62.
    EXPECT_EQ(result.outcome, AutoConfigureOutcome::RecoveryRequired);
    EXPECT_EQ(result.summary, "endpoint-platform-unavailable");
    // An unknown id fails with a different summary from the known one above, so the endpoint is
    // inspected before the lack of an endpoint platform is reported.
    EXPECT_EQ(platform.detachEndpoint({"{no-such-endpoint}", EndpointDirection::Render}).summary,
              "baseline-inspection-failed");
    EXPECT_FALSE(platform.reloadAudioEngine({"", EndpointDirection::Render}));
}

TEST_F(Win32UninstallPlatformTest, LogLinesCarryTimeAndProcess) {
    const std::filesystem::path log = path("cleanup.log");
    auto platform = makePlatform(log);
    platform.writeLogLine("uninstall-cleanup: first");
    platform.writeLogLine("uninstall-cleanup: second");
    const std::string text = platform::readFile(log).value();
    // regex_match must cover the whole text, so the file holds exactly these two lines. The second
    // was appended to the first, and each ends in a carriage return and line feed.
    EXPECT_TRUE(std::regex_match(text, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[\\d+\\] "
                                                  "uninstall-cleanup: first\r\n"
                                                  "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[\\d+\\] "
                                                  "uninstall-cleanup: second\r\n")))
        << text;
}

TEST_F(Win32UninstallPlatformTest, ElevatedStartFollowsTheConsentPrompt) {
    // The shell takes the role of the elevated copy and leaves with 63, a code that can be
    // recognised when it is passed back.
    Win32UninstallElevation elevation("/bin/sh", {"-c", "exit 63"});
    EXPECT_TRUE(elevation.isElevated());
    const ElevatedRunResult ran = elevation.relaunchElevated();
    EXPECT_EQ(ran.status, 0u);
    EXPECT_EQ(ran.exitCode, 63u);
    // A kept path with quotes and spaces reaches the elevated copy as one unchanged argument.
    const std::string kept = "/data/a \"kept\" folder\\";
    // With sh -c, the first argument after the script becomes $0 and the rest count from $1: $0 is
    // the kept path, $1 is --keep and $2 the path again, so $# is 2. The script exits with 0 only
    // if all three tests hold. The path also ends in a backslash, which must not escape a closing
    // quote.
    Win32UninstallElevation quoted("/bin/sh", {"-c", "[ \"$#\" = 2 ] && [ \"$1\" = --keep ] && [ \"$2\" = \"$0\" ]",
                                               kept, "--keep", kept});
    EXPECT_EQ(quoted.relaunchElevated().exitCode, 0u);

    // The policy is read at each relaunch, so the same object now meets a refusal. The shell is
    // not run, or the exit code would again be 63.
    ASSERT_TRUE(platform::replaceFileAtomically(root() / "elevation" / "policy.json", R"({"decision": "decline"})"));
    const ElevatedRunResult declined = elevation.relaunchElevated();
    EXPECT_EQ(declined.status, 1u);
    EXPECT_EQ(declined.exitCode, 60u);

    ASSERT_TRUE(platform::replaceFileAtomically(root() / "elevation" / "policy.json", R"({"decision": "fail:2"})"));
    EXPECT_EQ(elevation.relaunchElevated().exitCode, 61u);

    set("ZEMB_PLATFORM_TOKEN", "user");
    // The same object answered true above, so the token is checked on each call and not
    // remembered.
    EXPECT_FALSE(elevation.isElevated());
}

}  // namespace
