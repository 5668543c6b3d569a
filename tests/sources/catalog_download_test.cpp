// Downloading one measured device of the recorded database, into the measurement text format.
#include "graph_databases/catalog_download.hpp"
#include "graph_databases/graph_site_discovery.hpp"
#include "local_https_site.hpp"
#include "measurements/measurement_text.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace {

using testing::LocalHttpsSite;

const CatalogEntry& entryNamed(const SourceCatalog& catalog, const std::string& stem) {
    for (const CatalogEntry& entry : catalog.entries) {
        if (entry.fileStem == stem) return entry;
    }
    throw std::runtime_error("no entry " + stem);
}

TEST(CatalogDownload, ChannelFilesBecomeOneCurveWithProvenanceAndNativeCalibration) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    const GraphDirectorySettings saved = graphDirectorySettings();
    setGraphDirectorySettings({site->url("/sites/directory.json"), "graphs.example"});
    std::vector<std::string> asked;
    const SourceCatalog catalog =
        indexGraphDatabase(site->url("/sites/alpha/"), testing::trustingFetcher(*site, &asked));
    setGraphDirectorySettings(saved);
    ASSERT_EQ(catalog.error, "");
    SourceRecord source = catalog.source;
    source.samples = 1;  // the recorded files carry no sample numbers

    asked.clear();
    std::string error = "unset";
    const auto measurement = downloadCatalogMeasurement(source, entryNamed(catalog, "Acme One"), error,
                                                        testing::trustingFetcher(*site, &asked));
    ASSERT_NE(measurement, nullptr) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(asked, (std::vector<std::string>{site->url("/sites/alpha/data/Acme%20One.txt"),
                                               site->url("/sites/alpha/data/Acme%20One%20L.txt"),
                                               site->url("/sites/alpha/data/Acme%20One%20R.txt")}));
    // The mean of both channels over the range they share (each read as a plain file, so at 0 dB
    // at 1 kHz), before the source's calibration.
    EXPECT_EQ(measurement->frequencies, (std::vector<float>{20.0f, 100.0f, 1000.0f, 10000.0f}));
    ASSERT_EQ(measurement->rawSpl.size(), 4u);
    EXPECT_NEAR(measurement->rawSpl[0], ((80.0f - 90.0f) + (70.0f + 14.0f * 0.30103f - 92.0f)) / 2.0f, 1e-3);
    EXPECT_FLOAT_EQ(measurement->rawSpl[2], 0.0f);
    EXPECT_TRUE(measurement->rightLevelsDb.empty());
    // The calibration adds -1.5 dB at 20 Hz and +2 dB at 1 kHz before the common re-centring.
    const float shift20 = measurement->levelsDb[0] - measurement->rawSpl[0];
    const float shift1k = measurement->levelsDb[2] - measurement->rawSpl[2];
    EXPECT_NEAR(shift1k - shift20, 3.5f, 1e-3);

    EXPECT_EQ(measurement->id, sourceIdForUrl(source.url) + ":Acme One");
    EXPECT_EQ(measurement->name, "Acme One (foam)");
    EXPECT_EQ(measurement->sourceUrl, site->url("/sites/alpha/"));
    EXPECT_EQ(measurement->sourceFileStem, "Acme One");
    EXPECT_EQ(measurement->variantLabel, "(foam)");
    EXPECT_EQ(measurement->rig, "IEC 711");
    EXPECT_EQ(measurement->category, "IEM");
    EXPECT_EQ(measurement->driverType, "Dynamic");

    const std::string text = writeMeasurementText(*measurement, true);
    MeasurementReadOptions options;
    options.prepareForRegistry = false;
    const auto back = parseMeasurementText(text, "back", options);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->sourceUrl, measurement->sourceUrl);
    EXPECT_EQ(back->sourceFileStem, "Acme One");
    EXPECT_EQ(back->rig, "IEC 711");
    EXPECT_EQ(back->levelsDb.size(), 4u);
}

TEST(CatalogDownload, RefusalsAndTheLastErrorCounts) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    SourceRecord source;
    source.url = site->url("/sites/alpha/");  // no data folder recorded: the address plus data/
    CatalogEntry entry;
    entry.name = "Acme Two";
    entry.fileStem = "Acme Two";
    std::vector<std::string> asked;
    std::string error;
    EXPECT_EQ(downloadCatalogMeasurement(source, entry, error, testing::trustingFetcher(*site, &asked)), nullptr);
    EXPECT_EQ(error, "HTTP 404 from " + site->url("/sites/alpha/data/Acme%20Two%20R1.txt"));
    EXPECT_EQ(asked.size(), 5u);

    source.channels = {};  // only the combined file, which is an HTML page
    EXPECT_EQ(downloadCatalogMeasurement(source, entry, error, testing::trustingFetcher(*site, &asked)), nullptr);
    EXPECT_EQ(error, "No public response data for Acme Two");

    source.measurementsProtected = true;
    source.name = "Alpha";
    asked.clear();
    EXPECT_EQ(downloadCatalogMeasurement(source, entry, error, testing::trustingFetcher(*site, &asked)), nullptr);
    EXPECT_EQ(error,
              "Alpha protects its measurements, so Zembroline does not download them. Its targets are still "
              "available.");
    EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace zemb
