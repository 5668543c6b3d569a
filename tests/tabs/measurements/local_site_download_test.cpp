// A web source of the Measurements tab indexed and one of its measurements installed through the
// real HTTPS client, from the local nginx site.
#include "tabs/measurements/downloads/download_jobs.hpp"
#include "tabs/measurements/indexing/source_index_jobs.hpp"

#include "measurements/measurement_text.hpp"

#include <gtest/gtest.h>

#include "job_host_fakes.hpp"
#include "local_https_site.hpp"
#include "temporary_folder.hpp"

namespace zemb {
namespace {

TEST(LocalSiteDownload, AnIndexedSourceIsListedAndItsMeasurementInstalledFromTheSite) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    test::TemporaryFolder root("site-download");

    testing::FakeIndexHost index;
    MeasurementSourceEntry source;
    source.id = "source:acme";
    source.name = "Acme";
    source.url = site->url("/sites/acme/");
    index.sources = {source};
    SourceRegistryState registry;
    {
        SourceIndexJobs jobs(index, {}, testing::trustingFetcher(*site),
                             [&](const std::function<bool(SourceRegistryState&)>& mutation, std::string&) {
                                 return mutation(registry);
                             });
        jobs.queueSourceIndex(0);
        jobs.waitForRunningJob();
        jobs.pollIndexJob();
    }
    ASSERT_EQ(index.entries.size(), 4u) << index.status;
    EXPECT_TRUE(index.status.starts_with("Indexed 4 from ")) << index.status;
    EXPECT_EQ(index.entries[1].name, "Acme Two");
    EXPECT_EQ(index.entries[1].driverType, "Planar");
    // Brands whose name is no text are listed without a brand.
    EXPECT_EQ(index.entries[2].name, "Nobody");
    EXPECT_EQ(index.entries[3].name, "Seven");
    // Phones without a file or of another shape are passed over without a word.
    EXPECT_EQ(index.status.find("Skipped"), std::string::npos) << index.status;
    ASSERT_EQ(registry.sources.size(), 1u);

    testing::FakeDownloadHost library(root / "Library");
    library.entries = index.entries;
    MeasurementDownloads downloads(library, {}, testing::trustingFetcher(*site));
    ASSERT_TRUE(downloads.queueDownload(0, true));
    ASSERT_TRUE(downloads.queueDownload(1, true));
    while (downloads.inFlight()) {
        downloads.waitForRunningJob();
        downloads.pollDownloadJob();
    }
    EXPECT_EQ(library.feedback.back(), (testing::Feedback{1, "Loaded 2/2 measurements.", 1.0f}));
    const MeasurementLibraryEntry& two = library.entries[1];
    ASSERT_TRUE(two.installed);
    EXPECT_EQ(two.localPath, root / "Library" / "source_acme" / "Acme Two.txt");
    const auto installed = loadMeasurementFileDefaults(two.localPath);
    ASSERT_NE(installed, nullptr);
    // The mean of both channels, each at 0 dB at 1 kHz.
    EXPECT_EQ(installed->frequencies, (std::vector<float>{20.0f, 1000.0f, 10000.0f}));
    EXPECT_NEAR(installed->levelsDb[0] - installed->levelsDb[1], 2.0f, 1e-3f);
    EXPECT_NEAR(installed->levelsDb[2] - installed->levelsDb[1], -3.0f, 1e-3f);
    EXPECT_EQ(installed->sourceFileStem, "Acme Two");
    EXPECT_EQ(library.detailFile, two.localPath);
}

}  // namespace
}  // namespace zemb
