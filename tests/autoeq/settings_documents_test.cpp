/*
 * Checks how AutoEQ settings are written to JSON and read back. The reader takes a settings object
 * from the caller and lets the document override it, repairing some fields and passing others
 * through. The mode fields depend on each other, so they are checked together.
 */
#include "autoeq/settings_documents.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zemb {
namespace {

TEST(SettingsDocuments, SettingsRoundTrip) {
    AutoEQSettings s;
    s.setPrecise(false);
    s.bands = 14;
    s.noRing = true;
    s.maxPreampDb = 4.5f;
    s.smoothingTrebleScale = 3.0f;
    // The fallback given to the reader holds only defaults, so a checked setting that the writer
    // left out would come back as its default and fail below.
    const AutoEQSettings back =
        readAutoEQSettings(nlohmann::json::parse(autoEQSettingsToJson(s).dump()), AutoEQSettings{});
    EXPECT_EQ(back.bands, 14);
    EXPECT_TRUE(back.noRing);
    EXPECT_TRUE(back.enforceLimits);
    EXPECT_EQ(back.maxPreampDb, 4.5f);
    EXPECT_EQ(back.smoothingTrebleScale, 3.0f);
    const auto keys = autoEQSettingsToJson(s);
    // A setting added to the document changes this count.
    EXPECT_EQ(keys.size(), 16u);
    EXPECT_EQ(keys.begin().key(), "bands");
}

TEST(SettingsDocuments, SettingsReaderRepairs) {
    AutoEQSettings current;
    current.noRing = true;
    current.algorithm = 1;
    // 7 differs from the default of 10, so keeping the current value can be told from falling back
    // to the default.
    current.bands = 7;
    const AutoEQSettings r = readAutoEQSettings(
        nlohmann::json::parse(R"({"maxQ":25,"minGainDb":2,"irlsIters":99,"outerIters":-3,"smoothingTrebleScale":9})"),
        current);
    EXPECT_EQ(r.bands, 7);         // missing: current value
    EXPECT_FALSE(r.noRing);        // missing noRing reads as false
    EXPECT_EQ(r.algorithm, 0);     // missing algorithm reads as 0
    EXPECT_TRUE(r.enforceLimits);  // and so limits are enforced
    EXPECT_EQ(r.maxQ, 10.0f);
    EXPECT_EQ(r.minGainDb, 0.0f);
    EXPECT_EQ(r.irlsIters, 32);
    EXPECT_EQ(r.outerIters, 0);
    EXPECT_EQ(r.smoothingTrebleScale, 6.0f);
    const AutoEQSettings precise =
        readAutoEQSettings(nlohmann::json::parse(R"({"algorithm":5,"noRing":true})"), current);
    // Algorithm 5 reads as 1, and that mode overrides the noRing written beside it.
    EXPECT_EQ(precise.algorithm, 1);
    EXPECT_FALSE(precise.noRing);
    EXPECT_FALSE(precise.enforceLimits);
    // 1e300 does not fit an int, so the current count of 7 stays.
    EXPECT_EQ(readAutoEQSettings(nlohmann::json::parse(R"({"bands":1e300})"), current).bands, 7);
}

// The band count, range and smoothing are read as written; a fit clamps what it uses.
TEST(SettingsDocuments, SettingsReaderKeepsBandsRangeAndSmoothingAsWritten) {
    // Expected values for one document, with the defaults standing in for keys it leaves out.
    // Reversed ranges and band counts outside 1..64 must come through untouched.
    struct Case {
        const char* document;
        int bands;
        float minHz, maxHz, smoothing;
    };
    const AutoEQSettings defaults;
    const Case cases[] = {
        {R"({"minFreqHz":30000,"smoothing":-3})", defaults.bands, 30000.0f, defaults.maxFreqHz, -3.0f},
        {R"({"minFreqHz":2,"maxFreqHz":5,"smoothing":4})", defaults.bands, 2.0f, 5.0f, 4.0f},
        {R"({"minFreqHz":1000,"maxFreqHz":500})", defaults.bands, 1000.0f, 500.0f, defaults.smoothing},
        {R"({"bands":0,"maxFreqHz":90000})", 0, defaults.minFreqHz, 90000.0f, defaults.smoothing},
        {R"({"bands":500})", 500, defaults.minFreqHz, defaults.maxFreqHz, defaults.smoothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        const AutoEQSettings r = readAutoEQSettings(nlohmann::json::parse(c.document), defaults);
        EXPECT_EQ(r.bands, c.bands);
        EXPECT_EQ(r.minFreqHz, c.minHz);
        EXPECT_EQ(r.maxFreqHz, c.maxHz);
        EXPECT_FLOAT_EQ(r.smoothing, c.smoothing);
    }
}

}  // namespace
}  // namespace zemb
