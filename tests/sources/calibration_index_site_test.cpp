// The calibration index end to end against the local nginx: a signed index and calibration
// files signed with a test key, fetched through the updater's origin-bound fetch.
#include "calibration/calibration_files.hpp"
#include "calibration/calibration_index.hpp"
#include "updates/origin_fetch.hpp"

#include "calibration_test_data.hpp"
#include "local_https_site.hpp"
#include "temporary_folder.hpp"
#include "test_signing_key.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace {

using nlohmann::json;
using testing::LocalHttpsSite;
using testing::writeText;

TEST(CalibrationIndexSite, SignedIndexAndFilesOverHttps) {
    std::string whyNot;
    LocalHttpsSite* site = LocalHttpsSite::shared(&whyNot);
    if (site == nullptr) GTEST_SKIP() << whyNot;
    const test::TestSigningKey maker(31);
    const std::string downloads = "https://downloads.zembroline.test";
    const std::filesystem::path served = site->scratchFolder() / "calibration-index";
    const std::string origin = site->url("/scratch/calibration-index");

    test::TemporaryFolder folder("sources");
    CalibrationSets sets;
    std::string error;
    ASSERT_TRUE(sets.load(folder.path() / "General" / "source-calibration.json", {}, error)) << error;
    CalibrationIndexSettings settings;
    settings.trustedKeys = {maker.trusted("maker")};
    settings.origin = origin;
    settings.downloadOrigin = downloads;
    settings.statePath = folder.path() / "updates" / "calibration-state.json";
    settings.registry = &sets;
    const OriginFetch fetch = makeOriginFetch(origin, site->caFile());
    FetchCancellation cancellation;

    EXPECT_EQ(updateCalibrationsFromIndex(settings, fetch, cancellation), "Calibrations unavailable: HTTP 404");

    const std::string payload = test::calibrationDocument("https://a.test/", "https://ref.test/");
    writeText(served / "calibration" / "a.zembcal", maker.envelope(payload, "maker"));
    const auto publishIndex = [&](std::uint64_t sequence) {
        const json index{{"schema", 1},
                         {"kind", "zembroline-calibration-index"},
                         {"product", "zembroline"},
                         {"keyId", "maker"},
                         {"sequence", sequence},
                         {"sources",
                          {{{"sourceUrl", "https://a.test"},
                            {"url", downloads + "/calibration/a.zembcal"},
                            {"sha256", calibrationPayloadSha256(payload)}}}}};
        writeText(served / "updates" / "calibration" / "zembroline" / "index.json",
                  maker.envelope(index.dump(), "maker"));
    };
    publishIndex(2);
    EXPECT_EQ(updateCalibrationsFromIndex(settings, fetch, cancellation), "Calibrations updated (1 sources)");
    const PublishedCalibration installed = sets.publishedCalibration();
    ASSERT_EQ(installed.sources.size(), 1u);
    EXPECT_TRUE(installed.sources[0].signedByTrustedKey);
    EXPECT_EQ(sets.current()->universalModels.size(), 1u);

    // The served file changes, but the next index lists the same hash: the installed copy is
    // kept and the file is not fetched again.
    writeText(served / "calibration" / "a.zembcal",
              maker.envelope(test::calibrationDocument("https://a.test/", "https://ref.test/", 2.0f), "maker"));
    publishIndex(3);
    EXPECT_EQ(updateCalibrationsFromIndex(settings, fetch, cancellation), "Calibrations updated (1 sources)");
    EXPECT_EQ(sets.publishedCalibration().sequence, 3u);
    publishIndex(1);
    EXPECT_EQ(updateCalibrationsFromIndex(settings, fetch, cancellation),
              "Calibrations refused: index 1 is older than 3");
}

}  // namespace
}  // namespace zemb
