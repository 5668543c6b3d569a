/*
 * Exercises a throwaway machine kept in a folder: what it offers while its object lives and what
 * remains once the object is gone. Both cases build the sandbox in an inner block, act on it
 * through the ordinary platform calls under the profile named by ZEMB_PLATFORM_TOKEN, and make
 * their last checks after the block, when the destructor has run.
 */
#include "platform/sandbox.hpp"

#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/services.hpp"

#include <gtest/gtest.h>

#include "temporary_folder.hpp"

#include <unistd.h>

namespace {

using namespace platform;

// The sandbox removes its own root; the case's folder only keeps parallel runs apart.
std::filesystem::path sandboxFolder() {
    // Static, so the folder is made once per process and outlasts the cases. The path depends on
    // the running test's name, so this must be called from inside a test; a second call there
    // gives the same path.
    static const zemb::test::TemporaryFolder folder("sandbox");
    return folder / ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

TEST(PlatformSandbox, MachineHasProtectedEndpointsServicesAndTokens) {
    const auto before = environmentVariable("ZEMB_PLATFORM_ROOT");
    {
        auto sandbox = PlatformSandbox::create(sandboxFolder());
        ASSERT_TRUE(sandbox) << sandbox.status().message;
        EXPECT_EQ(platformRoot().value(), sandbox->root());
        EXPECT_TRUE(std::filesystem::exists(sandbox->root() / "tokens" / "admin-elevated.json"));
        EXPECT_EQ(queryServiceStatus("Audiosrv")->currentState, SERVICE_RUNNING);

        ASSERT_EQ(sandbox->endpoints().size(), 4u);
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        for (const auto& endpoint : sandbox->endpoints()) {
            EXPECT_TRUE(openRegistryKey(RegistryHive::LocalMachine, endpoint.fxPropertiesKey(), KEY_QUERY_VALUE))
                << endpoint.id;
            // The read just above succeeds on the same key, so the key exists and this refusal is
            // about rights, even for an elevated administrator.
            EXPECT_EQ(openRegistryKey(RegistryHive::LocalMachine, endpoint.fxPropertiesKey(), KEY_SET_VALUE).code(),
                      ERROR_ACCESS_DENIED);
            auto properties = openRegistryKey(RegistryHive::LocalMachine, endpoint.propertiesKey(), KEY_QUERY_VALUE);
            ASSERT_TRUE(properties);
            std::uint32_t type = 0, size = 0;
            EXPECT_TRUE(
                queryRegistryValue(*properties, "{a45c254e-df1c-4efd-8020-67d146a850e0},14", type, nullptr, size));
        }
    }
    EXPECT_EQ(environmentVariable("ZEMB_PLATFORM_ROOT"), before);
    EXPECT_FALSE(std::filesystem::exists(sandboxFolder()));
}

TEST(PlatformSandbox, EndsOnlyTheProcessesStartedUnderItsRoot) {
    // Same program and arguments as the engine below, so ending processes by name would hit this
    // one too.
    auto bystander = spawnProcess({.program = PLATFORM_TEST_HELPER, .arguments = {"sleep", "60000"}});
    ASSERT_TRUE(bystander);
    ProcessId engine = 0;
    {
        auto sandbox = PlatformSandbox::create(sandboxFolder(), std::filesystem::path(PLATFORM_TEST_HELPER),
                                               std::vector<std::string>{"sleep", "60000"});
        ASSERT_TRUE(sandbox);
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        ASSERT_TRUE(startService("Audiosrv"));
        // Copied to the outer variable because the id is needed after the sandbox is gone.
        engine = queryServiceStatus("Audiosrv")->processId;
        ASSERT_NE(engine, 0u);
        EXPECT_TRUE(isProcessAlive(engine));
    }
    EXPECT_FALSE(isProcessAlive(engine));
    EXPECT_FALSE(bystander->exitStatus().has_value());
    ASSERT_TRUE(bystander->kill());
}

}  // namespace
