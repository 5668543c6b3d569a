// The uninstall cleanup command on the sandbox machine: its options, the dry run's report and the
// exit codes of the user and elevated runs.
#include "configurator/uninstall_cleanup_command.hpp"
#include "configurator_root.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"
#include "tallomir/windows/endpoint_effect_inspection.hpp"
#include "tallomir/windows/endpoint_platform/configurator_strings.hpp"
#include "tallomir/windows/uninstall_cleanup/win32_uninstall_cleanup_platform.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace tallomir::windows;

namespace {

// Drives the uninstall cleanup command in process against a sandbox registry and judges it by exit
// code, standard output, error text and the keys left afterwards. The rights of a run come from
// the ZEMB_PLATFORM_TOKEN variable, so tests switch it between preparing the machine and running
// the command. A typical test registers the component key, sets the token, runs the command and
// then opens the same key again to see whether it survived.
class UninstallCleanupCommandTest : public zemb::test::ConfiguratorRootTest {
protected:
    void SetUp() override {
        ConfiguratorRootTest::SetUp();
        ASSERT_TRUE(platform::initializeSandboxMachine());
    }

    // Keeps the two outputs apart: output is the captured standard output, errors is what went to
    // the stream passed to the command.
    struct Run {
        int exitCode;
        std::string output;
        std::string errors;
    };
    // Puts a program name in front, as in a real argument list, so callers pass only the options.
    // Standard output has to be captured because the command takes no stream for its report.
    Run run(std::initializer_list<const char*> words) {
        std::vector<std::u16string> args{u"TallomirEndpointConfigurator.exe"};
        for (const char* word : words) args.push_back(widenUtf8(word));
        std::ostringstream errors;
        ::testing::internal::CaptureStdout();
        const int code = uninstallCleanupCommand(args, errors);
        // Braced initializers are evaluated left to right, and fetching the captured text also
        // ends the capture, so the next run can start its own.
        return {code, ::testing::internal::GetCapturedStdout(), errors.str()};
    }

    // Creates the first component registration key, which is enough for the command to report
    // registered=yes. The key is written with the system token and the token is left at
    // admin-elevated, so a test that wants a user run must set its token after this call.
    void registerClasses() {
        set("ZEMB_PLATFORM_TOKEN", "system");
        ASSERT_TRUE(platform::createRegistryKey(platform::RegistryHive::LocalMachine,
                                                componentRegistrationKeyPaths().front(), platform::KEY_ALL_ACCESS));
        set("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    }
};

TEST_F(UninstallCleanupCommandTest, ArgumentsAndExitCodes) {
    struct Case {
        std::vector<const char*> words;
        const char* token;
        int exitCode;
        std::string errors;
    };
    // The table stores bare pointers into these strings, so they are named variables that outlive
    // it rather than temporaries.
    const std::string firstLog = path("a.log").string(), secondLog = path("b.log").string();
    // An option that lacks its value is reported like an unknown one: a trailing --log or --keep
    // gives exit code 1 and is named in the message. --dry-run is accepted by the user form alone.
    // The elevated form under a user token ends with 15 and no error text.
    const std::vector<Case> cases = {
        {{"--uninstall-cleanup-elevated", "--dry-run"}, "admin-elevated", 1,
         "Unknown uninstall-cleanup argument: --dry-run\n"},
        {{"--uninstall-cleanup", "--keep"}, "user", 1, "Unknown uninstall-cleanup argument: --keep\n"},
        {{"--uninstall-cleanup", "--log"}, "user", 1, "Unknown uninstall-cleanup argument: --log\n"},
        {{"--uninstall-cleanup", "--force"}, "user", 1, "Unknown uninstall-cleanup argument: --force\n"},
        {{"--uninstall-cleanup-elevated"}, "user", 15, ""},
        // Nothing attached or registered: no prompt, 0.
        {{"--uninstall-cleanup", "--log", firstLog.c_str(), "--log", secondLog.c_str()}, "user", 0, ""},
    };
    for (const auto& c : cases) {
        // Two cases can share both first word and word count, so the trace narrows a failure down
        // without always naming a single case.
        SCOPED_TRACE(std::string(c.words.front()) + " " + std::to_string(c.words.size()));
        set("ZEMB_PLATFORM_TOKEN", c.token);
        std::vector<std::u16string> args{u"TallomirEndpointConfigurator.exe"};
        for (const char* word : c.words) args.push_back(widenUtf8(word));
        std::ostringstream errors;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(uninstallCleanupCommand(args, errors), c.exitCode);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(errors.str(), c.errors);
    }
    // The last "--log" wins.
    EXPECT_FALSE(std::filesystem::exists(firstLog));
    EXPECT_TRUE(std::filesystem::exists(secondLog));
}

TEST_F(UninstallCleanupCommandTest, DryRunReportsAndChangesNothing) {
    // The temporary path string lives until the end of this full expression, so the pointer stays
    // valid during the run.
    const Run clean = run({"--uninstall-cleanup", "--dry-run", "--log", path("dry.log").string().c_str()});
    EXPECT_EQ(clean.exitCode, 0);
    EXPECT_NE(clean.output.find("registered=no unreadable-endpoints=0 complete=yes prompt=no"), std::string::npos)
        << clean.output;
    // A dry run leaves no log file even when --log names one.
    EXPECT_FALSE(std::filesystem::exists(path("dry.log")));

    registerClasses();
    const Run registered = run({"--uninstall-cleanup", "--dry-run", "--keep", "/kept/folder"});
    EXPECT_EQ(registered.exitCode, 0);
    EXPECT_NE(registered.output.find("would keep /kept/folder"), std::string::npos) << registered.output;
    // Compared with the first run, registered and prompt both turn to yes: the registration alone
    // is work that needs elevation.
    EXPECT_NE(registered.output.find("registered=yes unreadable-endpoints=0 complete=yes prompt=yes"),
              std::string::npos)
        << registered.output;
    // The key must still open, since the run above only reported what it would do.
    EXPECT_TRUE(platform::openRegistryKey(platform::RegistryHive::LocalMachine, componentRegistrationKeyPaths().front(),
                                          platform::KEY_READ));
}

TEST_F(UninstallCleanupCommandTest, UserRunWithWorkAsksForElevationAndADeclineRemovesNothing) {
    registerClasses();
    std::filesystem::create_directories(root() / "elevation");
    // The sandbox answers the elevation request from this file, so it has to be in place before
    // the user run.
    ASSERT_TRUE(platform::replaceFileAtomically(root() / "elevation" / "policy.json", R"({"decision": "decline"})"));
    set("ZEMB_PLATFORM_TOKEN", "user");
    const Run declined = run({"--uninstall-cleanup", "--log", path("u.log").string().c_str()});
    // A declined prompt gives 60, unlike the 15 for the elevated form started without elevation.
    EXPECT_EQ(declined.exitCode, 60);
    set("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    EXPECT_TRUE(platform::openRegistryKey(platform::RegistryHive::LocalMachine, componentRegistrationKeyPaths().front(),
                                          platform::KEY_READ));

    // Elevated: cleaned in place, the registration is gone.
    const Run cleaned = run({"--uninstall-cleanup-elevated", "--log", path("u.log").string().c_str()});
    EXPECT_EQ(cleaned.exitCode, 0) << cleaned.output;
    EXPECT_FALSE(platform::openRegistryKey(platform::RegistryHive::LocalMachine,
                                           componentRegistrationKeyPaths().front(), platform::KEY_READ));
}

// An attached endpoint is detached on this machine's own endpoint platform, the audio engine is
// restarted once, and only then are the registration and the data folder removed.
TEST_F(UninstallCleanupCommandTest, ElevatedRunDetachesAnAttachedEndpointOnTheMachinesPlatform) {
    registerClasses();
    const auto endpoint = platform::sandboxEndpoints().front();
    set("ZEMB_PLATFORM_TOKEN", "system");
    // The endpoint's effect key is written under the system token, and the run below goes back to
    // admin-elevated.
    auto key = platform::createRegistryKey(platform::RegistryHive::LocalMachine, endpoint.fxPropertiesKey(),
                                           platform::KEY_ALL_ACCESS);
    ASSERT_TRUE(key);
    // One of our class identifiers in the EFX value is what makes this endpoint count as attached;
    // the same identifier heads the list given to the inspection below.
    ASSERT_TRUE(platform::setRegistryValue(key->key, effectSlotValueName(EffectSlotKind::EFX), platform::REG_SZ,
                                           platform::registryStringBytes("{1D128F47-C151-425E-A388-153D958BBD7E}")));
    set("ZEMB_PLATFORM_TOKEN", "admin-elevated");

    const Run cleaned = run({"--uninstall-cleanup-elevated", "--log", path("u.log").string().c_str()});
    EXPECT_EQ(cleaned.exitCode, 0) << cleaned.output;
    EXPECT_NE(cleaned.output.find("uninstall-cleanup: detach render " + endpoint.id), std::string::npos) << cleaned.output;
    EXPECT_NE(cleaned.output.find("uninstall-cleanup: audio engine reload ok"), std::string::npos) << cleaned.output;
    // Reads the endpoint back through the inspection code instead of the raw key, so the detach is
    // judged by the state of the slot.
    const auto inspected = inspectEndpointEffects(endpoint.id, EndpointDirection::Render,
                                                  {"{1D128F47-C151-425E-A388-153D958BBD7E}",
                                                   "{4729880E-B181-4984-8801-BAA84F25FBFA}",
                                                   "{8D4DA10A-44F5-4B38-8714-5B89127C6519}"},
                                                  true);
    // Must stop the test on failure, because the next line dereferences the inspection.
    ASSERT_TRUE(inspected.inspection);
    EXPECT_FALSE(findEffectSlot(*inspected.inspection, EffectSlotKind::EFX)->present);
    EXPECT_FALSE(platform::openRegistryKey(platform::RegistryHive::LocalMachine,
                                           componentRegistrationKeyPaths().front(), platform::KEY_READ));
}

}  // namespace
