// The crossfeed's two paths over frequency: the band moves across, the rest stays, and the two
// crossovers of each stage add up to a flat direct path when nothing is moved.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "system_eq_presets/crossfeed_response.hpp"

namespace zemb {
namespace {

TEST(CrossfeedResponse, TheBandCrossesAndTheRestStays) {
    const std::vector<float> f{20, 100, 775, 8000, 15000};
    const CrossfeedSettings band{0.5f, 300.0f, 2000.0f};
    CrossfeedResponseLevels none, half, full;
    crossfeedResponse(band, 0.0f, 48000, f, none);
    crossfeedResponse(band, 0.5f, 48000, f, half);
    crossfeedResponse(band, 1.0f, 48000, f, full);

    // Inside the band the cross path is near full level; far outside it is deep down.
    EXPECT_GT(full.crossDb[2], -3.0f);
    EXPECT_LT(full.crossDb[0], -60.0f);
    EXPECT_LT(full.crossDb[4], -30.0f);
    // The cross path does not depend on the amount; the direct path does.
    for (std::size_t i = 0; i < f.size(); ++i) {
        EXPECT_FLOAT_EQ(none.crossDb[i], full.crossDb[i]);
        EXPECT_NEAR(none.directDb[i], 0.0f, 0.01f) << "nothing moved across at " << f[i] << " Hz";
    }
    EXPECT_LT(full.directDb[2], -6.0f);
    EXPECT_LT(full.directDb[2], half.directDb[2]);
    EXPECT_NEAR(full.directDb[0], 0.0f, 0.01f);
}

TEST(CrossfeedResponse, OutOfRangeInputGivesSilenceAcrossAndFullLevelDirect) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> f{nan, -5.0f, 24000.0f, 30000.0f, 1000.0f};
    CrossfeedResponseLevels levels;
    crossfeedResponse(CrossfeedSettings{1.0f, 300.0f, 2000.0f}, 1.0f, 48000, f, levels);
    ASSERT_EQ(levels.crossDb.size(), f.size());
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(levels.crossDb[i], -80.0f);
        EXPECT_EQ(levels.directDb[i], 0.0f);
    }
    EXPECT_GT(levels.crossDb[4], -3.0f);

    struct Case {
        CrossfeedSettings settings;
        double rate;
    };
    for (const Case& c : {Case{{0.5f, 900.0f, 300.0f}, 48000}, Case{{0.5f, 300.0f, 2000.0f}, 4000},
                          Case{{0.5f, 5000.0f, 6000.0f}, 8000}}) {
        crossfeedResponse(c.settings, 1.0f, c.rate, f, levels);
        EXPECT_EQ(levels.crossDb[4], -80.0f) << c.settings.lowHz << ".." << c.settings.highHz << " at " << c.rate;
        EXPECT_EQ(levels.directDb[4], 0.0f);
    }
}

TEST(CrossfeedResponse, StagesAtTheEdgesOfHearingAreLeftOut) {
    const std::vector<float> f{25, 19000};
    CrossfeedResponseLevels levels;
    crossfeedResponse(CrossfeedSettings{1.0f, 20.0f, 20000.0f}, 1.0f, 48000, f, levels);
    EXPECT_FLOAT_EQ(levels.crossDb[0], 0.0f);
    EXPECT_FLOAT_EQ(levels.crossDb[1], 0.0f);
    EXPECT_EQ(levels.directDb[0], -80.0f) << "everything moved across";
}

}  // namespace
}  // namespace zemb
