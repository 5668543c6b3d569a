// Bands and channel corrections in JSON: the filter-type name table, the three band forms, the
// list rule and the correction object.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "system_eq_presets/band_json.hpp"
#include "system_eq_presets/channel_correction_json.hpp"

namespace zemb {
namespace {

using nlohmann::json;

TEST(BandJson, FilterTypeNames) {
    const std::pair<const char*, EQFilterType> cases[] = {
        {"Low Shelf", EQFilterType::LowShelf}, {"LOW SHELF", EQFilterType::LowShelf},
        {"ls", EQFilterType::LowShelf},        {"lo shelf", EQFilterType::LowShelf},
        {"HP", EQFilterType::HighPass},        {"High Pass", EQFilterType::HighPass},
        {"Band Pass", EQFilterType::BandPass}, {"hi shelf", EQFilterType::HighShelf},
        {"NOTCH", EQFilterType::Notch},        {"all pass", EQFilterType::AllPass},
        {"lowshelf", EQFilterType::Peaking},   {"low-shelf", EQFilterType::Peaking},
        {" peak", EQFilterType::Peaking},      {"shelf", EQFilterType::Peaking},
        {"", EQFilterType::Peaking},           {"low_pass", EQFilterType::Peaking},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(filterTypeFromName(name), type) << name;
}

TEST(BandJson, ThreeFormsAndTheirDefaults) {
    const EQBand hs = readStoredBand(json{{"type", "HS"}});
    EXPECT_EQ(hs.type, EQFilterType::HighShelf);
    EXPECT_FLOAT_EQ(hs.freqHz, 1000);
    EXPECT_FLOAT_EQ(hs.q, 1);
    EXPECT_TRUE(hs.enabled);
    EXPECT_EQ(readStoredBand(json{{"type", "ls"}}).type, EQFilterType::Peaking);  // codes are case-sensitive
    EXPECT_EQ(readProfileBand(json{{"type", "LS"}}).type, EQFilterType::LowShelf);
    EXPECT_EQ(readLegacyProfileBand(json{{"ftype", "ls"}}).type, EQFilterType::LowShelf);
    EXPECT_FLOAT_EQ(readLegacyProfileBand(json{{"q", 4}}).q, 1);
    EXPECT_FLOAT_EQ(readLegacyProfileBand(json{{"Q", 4}}).q, 4);
    EXPECT_FLOAT_EQ(readProfileBand(json{{"freq", 50}}).freqHz, 1000);
    EXPECT_FLOAT_EQ(readProfileBand(json{{"frequencyHz", 50}, {"gainDb", -2}}).gainDb, -2);
    EXPECT_FLOAT_EQ(readStoredBand(json{{"gain", true}}).gainDb, 1);
    EXPECT_THROW(readStoredBand(json{{"freq", "100"}}), json::type_error);
    EXPECT_THROW(readStoredBand(json{{"enabled", 1}}), json::type_error);
    EXPECT_THROW(readLegacyProfileBand(json{{"ftype", 3}}), json::type_error);
}

TEST(BandJson, ListRuleSkipsWhatIsNoBandAndEndsOnABandOfTheWrongKind) {
    const auto bands = readBandArray(json::parse(R"([1, true, {"type": "NO"}, null, {"q": 2}])"));
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(bands[0].type, EQFilterType::Notch);
    EXPECT_FLOAT_EQ(bands[1].q, 2);
    EXPECT_TRUE(readBandArray(json{{"type", "NO"}}).empty());
    EXPECT_TRUE(readBandArray(json("text")).empty());
    // No partly read list: the bands before the wrong one are not handed back either.
    for (const char* list : {R"([{"type": "NO"}, {"freq": "x"}, {"q": 2}])", R"([{"q": 2}, {"enabled": 1}])"})
        EXPECT_THROW(readBandArray(json::parse(list)), json::type_error) << list;
    EXPECT_THROW(readChannelCorrection(json::parse(R"({"rightBands": [{"gain": null}]})")), json::type_error);
}

TEST(BandJson, WriteAndReadBack) {
    std::vector<EQBand> bands(3);
    bands[0].type = static_cast<EQFilterType>(9);
    bands[1].enabled = false;
    bands[1].freqHz = 0.1f;
    bands[2].type = EQFilterType::BandPass;
    bands[2].gainDb = -40;
    bands[2].q = -1;
    const json written = writeBandArray(bands);
    EXPECT_EQ(written[0]["type"], "PK");
    EXPECT_EQ(written[1]["enabled"], false);
    EXPECT_EQ(written[1]["freq"].get<double>(), static_cast<double>(0.1f));
    const auto back = readBandArray(json::parse(written.dump()));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].type, EQFilterType::Peaking);
    EXPECT_FALSE(back[1].enabled);
    EXPECT_EQ(back[1].freqHz, 0.1f);
    EXPECT_EQ(back[2].type, EQFilterType::BandPass);
    EXPECT_EQ(back[2].q, -1.0f);
}

TEST(ChannelCorrectionJson, Cases) {
    const ChannelCorrection empty = readChannelCorrection(json::object());
    EXPECT_TRUE(empty.name.empty());
    EXPECT_EQ(empty.preamp, 0.0f);
    EXPECT_EQ(writeChannelCorrection(empty).dump(), R"({"leftBands":[],"name":"","preamp":0.0,"rightBands":[]})");

    const ChannelCorrection left =
        readChannelCorrection(json::parse(R"({"leftBands": [{"type": "LS", "freq": 105, "gain": 4, "q": 0.7}]})"));
    ASSERT_EQ(left.leftBands.size(), 1u);
    EXPECT_EQ(left.leftBands[0].type, EQFilterType::LowShelf);
    EXPECT_FLOAT_EQ(left.leftBands[0].gainDb, 4);
    EXPECT_TRUE(left.rightBands.empty());
    EXPECT_TRUE(readChannelCorrection(json::parse(R"({"leftBands": {"type": "PK"}})")).leftBands.empty());
    EXPECT_THROW(readChannelCorrection(json{{"preamp", "3"}}), json::type_error);
    EXPECT_FLOAT_EQ(readChannelCorrection(json{{"preamp", true}}).preamp, 1);

    ChannelCorrection big;
    big.name = "Desk";
    big.preamp = 12;
    for (int i = 0; i < 20; ++i) {
        EQBand b;
        b.freqHz = 20.0f + static_cast<float>(i) * 997.3f;
        b.gainDb = -0.3f * static_cast<float>(i);
        big.leftBands.push_back(b);
    }
    const ChannelCorrection back = readChannelCorrection(json::parse(writeChannelCorrection(big).dump()));
    EXPECT_EQ(back.name, "Desk");
    EXPECT_EQ(back.preamp, 12.0f);
    ASSERT_EQ(back.leftBands.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(back.leftBands[i].freqHz, big.leftBands[i].freqHz);
        EXPECT_EQ(back.leftBands[i].gainDb, big.leftBands[i].gainDb);
    }
}

}  // namespace
}  // namespace zemb
