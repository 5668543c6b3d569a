// What start-up prepares on disk: the text cache's folder, the installation's convolution
// responses in the user's folder, and the SOFA sets only from an installation that carries them.
#include "startup_files.hpp"

#include "sources/text_fetch.hpp"
#include "storage/bundled_seeding.hpp"

#include "temporary_folder.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zemb {
namespace {

TEST(StartupFiles, TheTextCacheAndTheShippedFilesAreReadyAfterStart) {
    const test::TemporaryFolder folder("shell");
    const storage::StorageLocations saved = storage::currentLocations();
    const std::filesystem::path savedCache = sourceFetchCacheDirectory();
    storage::currentLocations() = {folder.path() / "Documents", folder.path() / "Runtime", {}};
    const std::filesystem::path install = folder.path() / "install";
    test::writeFile(install / "assets" / "convolution" / "small-room.wav", "a shipped response");
    // The package of this build: the SOFA folder holds only the notice and the licence.
    test::writeFile(install / "assets" / "sofa" / "NOTICE.md", "notice");
    test::writeFile(install / "assets" / "sofa" / "LICENSE.txt", "licence");

    std::vector<std::string> reports;
    const auto report = [&](const std::string& text) { reports.push_back(text); };
    prepareStartupFiles(install, storage::currentLocations(), report);
    EXPECT_TRUE(reports.empty()) << reports.front();
    EXPECT_EQ(sourceFetchCacheDirectory(), folder.path() / "Runtime" / "Measurements" / "http-cache");
    EXPECT_TRUE(std::filesystem::is_regular_file(storage::convolutionResponsesFolder() / "small-room.wav"));

    // An installation with one of the two sets: the missing one is reported, start-up goes on.
    test::writeFile(install / "assets" / "sofa" / "SADIE_KU100_DFC_256_order_fir_48000.sofa", "set");
    prepareStartupFiles(install, storage::currentLocations(), report);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("Missing bundled SOFA file: ", 0), 0u) << reports[0];

    storage::currentLocations() = saved;
    setSourceFetchCacheDirectory(savedCache);
}

}  // namespace
}  // namespace zemb
