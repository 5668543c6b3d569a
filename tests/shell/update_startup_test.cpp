#include "update_startup.hpp"

#include "updates/trusted_keys.hpp"

#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zemb {
namespace {

TEST(UpdateStartup, TheConfigurationFollowsTheBuildsTrust) {
    test::TemporaryFolder folder("update-startup");
    const BuildTrust trust = loadBuildTrust(folder.path(), folder.path() / "program");
    ASSERT_EQ(trust.keys.size(), 1u);  // the key setting's default: the maker's key
    EXPECT_EQ(trust.keyNotice, "");
    EXPECT_TRUE(trust.developmentBuild());
    // Running outside an installation allows the origin override but trusts no development key.
    EXPECT_FALSE(trust.acceptDevelopmentKeys);

    int wakes = 0;
    updates::UpdateServiceConfig config =
        buildUpdateServiceConfig(trust, folder.path(), std::string("https://127.0.0.1:9"), [&] { ++wakes; });
    EXPECT_EQ(config.origin, "https://127.0.0.1:9");
    EXPECT_FALSE(config.acceptDevelopmentKeys);
    EXPECT_EQ(formatReleaseVersion(config.currentVersion), "1.0.4");
    EXPECT_EQ(config.stateFolder, folder.path() / "updates");
    EXPECT_EQ(config.channel, "stable");
    EXPECT_EQ(config.platform, "windows-x64");
    EXPECT_TRUE(config.refreshContent);
    config.onChange();
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(buildUpdateServiceConfig(trust, folder.path(), std::string(), {}).origin, kMakerDownloadOrigin);

    // An installed copy ignores the override.
    BuildTrust installed = trust;
    installed.installation = {InstallKind::PerUser, L"/opt/zembroline"};
    EXPECT_EQ(buildUpdateServiceConfig(installed, folder.path(), std::string("https://127.0.0.1:9"), {}).origin,
              kMakerDownloadOrigin);

    // A key table whose entry does not name its key leaves no key and says why.
    std::filesystem::create_directories(folder.path() / "updates");
    std::ofstream(folder.path() / "updates" / "update-keys.json")
        << R"([{"keyId":"zembroline-feed-0000000000000000","publicKeyBase64":")" +
               defaultTrustedKeyTable()[0].publicKeyBase64 + "\"}]";
    const BuildTrust broken = loadBuildTrust(folder.path(), {});
    EXPECT_TRUE(broken.keys.empty());
    EXPECT_EQ(broken.keyNotice, "key zembroline-feed-0000000000000000 does not match its key id");
}

}  // namespace
}  // namespace zemb
