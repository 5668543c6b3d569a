// The configurator program itself, between processes: a second configurator finds the machine
// lock taken and changes nothing; a lock whose owner was killed is taken over.
#include "configurator_root.hpp"
#include "platform/named_objects.hpp"
#include "platform/process.hpp"
#include "configurator/component_registration_journal.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"

#include <gtest/gtest.h>

namespace {

class ConfiguratorProgramTest : public zemb::test::ConfiguratorRootTest {
protected:
    int runConfigurator(std::vector<std::string> arguments) {
        platform::SpawnOptions options;
        options.program = CONFIGURATOR_PROGRAM;
        options.arguments = std::move(arguments);
        auto child = platform::spawnProcess(options);
        if (!child) return -1;
        auto status = child->waitForExit();
        return status && status->exitedNormally() ? status->exitCode : -2;
    }
};

TEST_F(ConfiguratorProgramTest, SecondConfiguratorGetsLockUnavailableAndAKilledOwnerIsTakenOver) {
    auto held = platform::createEvent("ConfiguratorTestLockHeld", true, false);
    auto release = platform::createEvent("ConfiguratorTestLockRelease", true, false);
    ASSERT_TRUE(held && release);
    platform::SpawnOptions options;
    options.program = LOCK_HOLDER_PROGRAM;
    options.arguments = {"ConfiguratorTestLockHeld", "ConfiguratorTestLockRelease"};
    auto holder = platform::spawnProcess(options);
    ASSERT_TRUE(holder);
    ASSERT_EQ(held->wait(60000), platform::WAIT_OBJECT_0);

    // A mutating command stops at once; read-only commands and dry runs are not held up.
    EXPECT_EQ(runConfigurator({"--detach-render", "{0.0.0.00000000}.{endpoint}"}), 51);
    EXPECT_EQ(runConfigurator({"--register"}), 51);
    EXPECT_EQ(runConfigurator({"--uninstall-cleanup"}), 51);  // elevated: it cleans, so it locks
    // Auto-configure takes the lock itself, before it stages or registers anything.
    EXPECT_EQ(runConfigurator({"--auto-configure", "--endpoint", "{0.0.0.00000000}.{endpoint}"}), 51);
    EXPECT_FALSE(std::filesystem::exists(tallomir::windows::dataRootPath() / "apo"));
    EXPECT_EQ(runConfigurator({"--nothing"}), 1);
    EXPECT_TRUE(holder->exitStatus() == std::nullopt);

    ASSERT_TRUE(holder->kill());
    ASSERT_TRUE(holder->waitForExit());
    // The abandoned lock is taken over: "--register" gets past the lock to the usage.
    EXPECT_EQ(runConfigurator({"--register"}), 1);
}

TEST_F(ConfiguratorProgramTest, ARegistrationJournalInAFolderUsersCanWriteBlocksEveryMutatingCommand) {
    using namespace tallomir::windows;
    const auto journal = componentRegistrationJournalPath();
    ASSERT_TRUE(ensureProtectedDirectory(dataRootPath()));
    ASSERT_TRUE(replaceFileAtomically(journal, R"({"entries":[],"schema":"tallomir-component-registration/v1"})", true));
    ASSERT_TRUE(setProtectedAccessList(journal.parent_path(), "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)"));
    for (const char* word : {"--register", "--restore-all", "--uninstall-cleanup-elevated"}) {
        EXPECT_EQ(runConfigurator({word}), 53) << word;
    }
    EXPECT_EQ(runConfigurator({"--detach-capture", "{0.0.1.00000000}.{x}"}), 53);
    EXPECT_EQ(runConfigurator({"--restore-all", "--dry-run"}), 0) << "a dry run is not held up";
    EXPECT_TRUE(std::filesystem::exists(journal)) << "a refused journal stays for the next try";
}

}  // namespace
