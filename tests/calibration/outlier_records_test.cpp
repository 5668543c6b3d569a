/*
 * Exercises outlier flags from JSON to the message a user reads: reading, writing, merging several
 * documents, lookup and wording. Source addresses are compared in one normalised form throughout,
 * so several cases spell the same database differently on purpose.
 */
#include "calibration/outlier_records.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zemb {
namespace {

using nlohmann::json;

TEST(OutlierRecords, ReadingKeepsOnlyUsableFlags) {
    const json flags = json::array({
        {{"sourceUrl", "HTTPS://www.X.test"}, {"fileStem", "A L"}, {"residualRmsDb", 2.5}, {"reason", "seal-leak"}},
        {{"sourceUrl", "https://x.test/"}, {"deviceId", "dev"}, {"reason", "Seal-Leak"}},
        {{"sourceUrl", "ftp://x.test/"}, {"fileStem", "B"}},
        {{"sourceUrl", "https://x.test/"}},
        7,
    });
    // Any version but 1, or none, yields an empty document: even the threshold of 3.0 is
    // discarded, not just the flags.
    for (const json& version : {json(2), json(nullptr)}) {
        json document{{"thresholdDb", 3.0}, {"flags", flags}};
        if (!version.is_null()) document["version"] = version;
        const MeasurementFlags read = readOutlierRecords(document);
        EXPECT_EQ(read.thresholdDb, 0.0f);
        EXPECT_TRUE(read.flags.empty());
    }
    const MeasurementFlags read = readOutlierRecords({{"version", 1}, {"thresholdDb", 3.0}, {"flags", flags}});
    EXPECT_EQ(read.thresholdDb, 3.0f);
    // Dropped are the ftp address, the entry with neither stem nor device, and the bare number.
    ASSERT_EQ(read.flags.size(), 2u);
    EXPECT_EQ(read.flags[0].sourceUrl, "https://x.test/");
    EXPECT_EQ(read.flags[0].reason, OutlierReason::SealLeak);
    EXPECT_EQ(read.flags[1].reason, OutlierReason::Unknown);  // keys are case-sensitive
    // An unknown word becomes Unknown, but a value of the wrong JSON type throws instead of being
    // skipped.
    EXPECT_THROW(readOutlierRecords({{"version", 1}, {"flags", {{{"sourceUrl", "https://x.test/"}, {"reason", 2}}}}}),
                 json::type_error);
    EXPECT_THROW(readOutlierRecords({{"version", "1"}}), json::type_error);
}

TEST(OutlierRecords, WritingRoundsAndOmitsEmptyStems) {
    MeasurementFlags document{1.23456f, {{"dev", "https://x.test/", 1.23456f, "", static_cast<OutlierReason>(9)}}};
    const json written = writeOutlierRecords(document);
    EXPECT_EQ(written["version"], 1);
    // Rounding to three decimals has to happen in double: a float 1.235 widened to double would
    // fail this comparison.
    EXPECT_DOUBLE_EQ(written["thresholdDb"].get<double>(), 1.235);
    EXPECT_DOUBLE_EQ(written["flags"][0]["residualRmsDb"].get<double>(), 1.235);
    EXPECT_EQ(written["flags"][0]["reason"], "unknown");
    EXPECT_FALSE(written["flags"][0].contains("fileStem"));
    EXPECT_EQ(readOutlierRecords(written).flags.size(), 1u);
}

TEST(OutlierRecords, MergeKeepsEachDatabaseFromItsFirstDocument) {
    const MeasurementFlags a{1.0f, {{"d1", "https://x.test/", 1.0f, "", {}}}};
    const MeasurementFlags b{2.0f,
                             {{"d2", "https://WWW.x.test", 2.0f, "", {}}, {"d3", "https://y.test/", 3.0f, "", {}}}};
    const MeasurementFlags empty{9.0f, {}};
    // The null and the flagless document are skipped, so the threshold 9 is not taken. The first
    // document then claims x.test, which drops d2 despite its other spelling of the address, while
    // d3 stays because y.test is still unclaimed.
    const MeasurementFlags merged = mergeOutlierRecords({nullptr, &empty, &a, &b});
    EXPECT_EQ(merged.thresholdDb, 1.0f);
    ASSERT_EQ(merged.flags.size(), 2u);
    EXPECT_EQ(merged.flags[0].deviceId, "d1");
    EXPECT_EQ(merged.flags[1].deviceId, "d3");
}

TEST(OutlierRecords, IndexLooksUpStemThenDevice) {
    const MeasurementFlags document{0.0f,
                                    {{"", "https://x.test/", 1.0f, "Stem", {}},
                                     {"", "https://x.test/", 2.0f, "Stem", {}},
                                     {"Dev", "https://x.test/", 3.0f, "", {}}}};
    const OutlierIndex index(document);
    ASSERT_NE(index.find("https://www.x.test", "Stem", ""), nullptr);
    // Two records share this stem and the earlier one wins.
    EXPECT_EQ(index.find("https://www.x.test", "Stem", "")->residualRmsDb, 1.0f);
    ASSERT_NE(index.find("https://x.test/", "Other", "Dev"), nullptr);
    EXPECT_EQ(index.find("https://x.test/", "Other", "Dev")->residualRmsDb, 3.0f);
    // An empty device matches nothing, although the first two records have an empty deviceId
    // themselves.
    EXPECT_EQ(index.find("https://x.test/", "Other", ""), nullptr);
    EXPECT_EQ(index.find("", "Stem", "Dev"), nullptr);
}

TEST(OutlierRecords, Message) {
    const std::string base =
        "Outlier: 3.1 dB RMS from the other databases' consensus for this device (100 Hz-12 kHz). Left out of "
        "calibration and consensus.";
    // The level is shown with one decimal, 3.14159 as 3.1, and an unknown reason adds no closing
    // sentence.
    EXPECT_EQ(outlierMessage({"d", "https://x.test/", 3.14159f, "", OutlierReason::Unknown}), base);
    EXPECT_EQ(outlierMessage({"d", "https://x.test/", 3.14159f, "", OutlierReason::ChannelMismatch}),
              base + " Likely left and right channels disagree.");
}

}  // namespace
}  // namespace zemb
