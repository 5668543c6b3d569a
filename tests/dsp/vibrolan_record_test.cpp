// The bass-modulation record: its bytes, its preparation rules, its hash and the worker's
// re-derivation of records that arrive through a shared file.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "dsp/vibrolan/vibrolan_record.hpp"
#include "vibrolan_support.hpp"

namespace zemb {
namespace {

using namespace vibrolantest;

std::vector<std::uint8_t> bytesOf(const VibrolanRuntimeRecord& r) {
    std::vector<std::uint8_t> b(sizeof r);
    std::memcpy(b.data(), &r, sizeof r);
    return b;
}

template <typename T>
T readAt(const std::vector<std::uint8_t>& b, std::size_t offset) {
    T v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

bool zeroBetween(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (b[i] != 0) return false;
    return true;
}

TEST(VibrolanRecordBytes, IdleRecordCarriesTheIdleSettingsAndNothingElse) {
    const auto b = bytesOf(idleVibrolanRecord());
    ASSERT_EQ(b.size(), 1128u);
    const std::vector<std::uint8_t> settings = {
        0x00, 0x07, 0xa4, 0x06, 0x08, 0x1e, 0x10, 0x27,  // enabled, mask 7, 17.00 Hz, 8 Hz, 30 %, 100.00 Hz
        0x00, 0x00, 0x00, 0x00, 0x00, 0x82, 0xd4, 0x40,  // carrier 21000.0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x44, 0xc0,  // level -40.0 dB
        0x01, 0x00, 0x50, 0x00, 0x00, 0x00, 0xd0, 0x07,  // follow, mode 0, depth 80 %, isolate 0, 20.00 Hz
    };
    EXPECT_TRUE(zeroBetween(b, 0, 8));
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 8, b.begin() + 40), settings);
    EXPECT_TRUE(zeroBetween(b, 40, 1128));
    EXPECT_FALSE(isUsableVibrolanRecord(idleVibrolanRecord()));
    EXPECT_EQ(recordSampleRate(idleVibrolanRecord()), 0.0);
}

TEST(VibrolanRecordBytes, PreparedModesPutTheirFieldsWhereTheFileFormatSays) {
    {
        const auto b = bytesOf(prepared(toneSettings(8, false)));
        EXPECT_EQ(readAt<std::uint32_t>(b, 0), 7u);
        EXPECT_EQ(readAt<std::uint32_t>(b, 4), 240u);          // 5 ms
        EXPECT_EQ(readAt<double>(b, 40 + 32), 0.01);           // reference amplitude
        EXPECT_EQ(readAt<double>(b, 40 + 8 * 40 + 32), 0.01);  // sideband at +8 Hz (tone 8)
        EXPECT_EQ(readAt<double>(b, 40 + 9 * 40 + 32), 0.0);
        EXPECT_EQ(readAt<double>(b, 880), 48000.0);
        EXPECT_EQ(readAt<double>(b, 888), 21000.0);
        EXPECT_NEAR(readAt<double>(b, 896), 0.02, 1e-15);
        EXPECT_EQ(readAt<std::uint32_t>(b, 904), 240u);
        EXPECT_EQ(b[908], 1);                                    // prepared
        EXPECT_EQ(b[909], 1);                                    // active
        EXPECT_EQ(b[910], 0);                                    // not started at once
        EXPECT_EQ(readAt<std::uint32_t>(b, 912 + 200), 26400u);  // the 1..20 Hz follower's hold
        EXPECT_EQ(readAt<std::uint32_t>(b, 912 + 204), 240u);
        EXPECT_EQ(b[1124], 1);
    }
    {
        const auto b = bytesOf(prepared(pulseSettings()));
        EXPECT_EQ(readAt<std::uint32_t>(b, 4), 2400u);
        EXPECT_EQ(readAt<double>(b, 840), 48000.0);
        EXPECT_EQ(readAt<std::uint32_t>(b, 40 + 824), 46u);  // decimation
        EXPECT_EQ(readAt<std::uint32_t>(b, 40 + 828), 2400u);
        EXPECT_EQ(b[872], 1);
        EXPECT_TRUE(zeroBetween(b, 880, 912));
        EXPECT_EQ(readAt<double>(b, 912 + 4 * 40), 1.0);  // section 4 is the identity
        EXPECT_EQ(readAt<std::uint32_t>(b, 912 + 200), 0u);
        EXPECT_EQ(readAt<std::uint32_t>(b, 912 + 204), 240u);
        EXPECT_EQ(b[1124], 1);
    }
    {
        const auto b = bytesOf(prepared(bandSettings(2000, 5000)));
        EXPECT_EQ(readAt<std::uint32_t>(b, 4), 2400u);
        EXPECT_EQ(readAt<double>(b, 40), 48000.0);
        EXPECT_EQ(readAt<double>(b, 48), 20.0);
        EXPECT_EQ(readAt<double>(b, 56), 50.0);
        EXPECT_EQ(readAt<double>(b, 64), 80.0);  // crossover never below 80 Hz
        EXPECT_EQ(readAt<std::uint32_t>(b, 40 + 412), 2400u);
        EXPECT_EQ(b[456], 1);
        EXPECT_TRUE(zeroBetween(b, 464, 912));
        // The follower at 912 is the block's bass band, byte for byte.
        EXPECT_EQ(std::memcmp(b.data() + 912, b.data() + 72, 216), 0);
    }
}

TEST(VibrolanRecordPreparation, StatusesFollowTheSettingsRule) {
    struct Case {
        const char* name;
        VibrolanSettings settings;
        double rate;
        SidebandPreparationStatus status;
    };
    auto with = [](VibrolanSettings s, auto change) {
        change(s);
        return s;
    };
    const Case cases[] = {
        {"tones", toneSettings(), kRate, 0},
        {"level above -30 dB", with(toneSettings(), [](auto& s) { s.levelDb = -29.0; }), kRate, 4},
        {"level below -80 dB", with(toneSettings(), [](auto& s) { s.levelDb = -81.0; }), kRate, 4},
        {"NaN level", with(toneSettings(), [](auto& s) { s.levelDb = std::nan(""); }), kRate, 4},
        {"pulse without follow", with(pulseSettings(), [](auto& s) { s.followAudio = 0; }), kRate, 4},
        {"band without follow", with(bandSettings(), [](auto& s) { s.followAudio = 0; }), kRate, 4},
        {"difference 0", with(toneSettings(), [](auto& s) { s.differenceHz = 0; }), kRate, 4},
        {"difference 21", with(toneSettings(), [](auto& s) { s.differenceHz = 21; }), kRate, 4},
        {"carrier below 20 kHz", with(toneSettings(), [](auto& s) { s.carrierHz = 19999.0; }), kRate, 4},
        {"following carrier at 20020 Hz", with(toneSettings(8, true), [](auto& s) { s.carrierHz = 20020.0; }), kRate,
         4},
        {"mode 3", with(toneSettings(), [](auto& s) { s.mode = 3; }), kRate, 4},
        {"isolate 2", with(toneSettings(), [](auto& s) { s.isolate = 2; }), kRate, 4},
        {"mask 8", with(pulseSettings(), [](auto& s) { s.harmonicMask = 8; }), kRate, 4},
        {"threshold 0.99 Hz", pulseSettings(7, 99), kRate, 4},
        {"band low equals high", bandSettings(5000, 5000), kRate, 4},
        {"band high above 200 Hz", bandSettings(2000, 20001), kRate, 4},
        {"tones at rate 0", toneSettings(), 0.0, 1},
        {"carrier above Nyquist", toneSettings(), 42000.0, 3},
        {"band below 8 kHz", bandSettings(), 7999.0, 1},
        {"pulse below 1024 Hz", pulseSettings(), 1023.0, 1},
        {"disabled settings still prepare", with(bandSettings(), [](auto& s) { s.enabled = 0; }), kRate, 0},
    };
    for (const auto& c : cases) {
        VibrolanRuntimeRecord out = idleVibrolanRecord();
        out.kind = 99;  // untouched unless prepared
        EXPECT_EQ(prepareVibrolanRecord(c.settings, c.rate, out), c.status) << c.name;
        EXPECT_EQ(out.kind, c.status == 0 ? 7u : 99u) << c.name;
        EXPECT_EQ(isUsableVibrolanRecord(out), c.status == 0) << c.name;
    }
}

TEST(VibrolanRecordHash, IsStableAndTellsApartWhatThePlayerPlays) {
    const auto tones = prepared(toneSettings());
    EXPECT_EQ(vibrolanSettingsHash(tones, true), vibrolanSettingsHash(prepared(toneSettings()), true));
    EXPECT_NE(vibrolanSettingsHash(tones, true), 0u);
    EXPECT_NE(vibrolanSettingsHash(tones, true), vibrolanSettingsHash(tones, false));
    EXPECT_EQ(vibrolanSettingsHash(idleVibrolanRecord(), true), 0u);

    auto changed = [](VibrolanSettings s, auto change, double rate = kRate) {
        change(s);
        return prepared(s, rate);
    };
    const std::uint64_t base = vibrolanSettingsHash(tones, true);
    const VibrolanRuntimeRecord different[] = {
        changed(toneSettings(), [](auto& s) { s.differenceHz = 9; }),
        changed(toneSettings(), [](auto& s) { s.enabled = 0; }),
        changed(toneSettings(), [](auto& s) { s.isolate = 1; }),
        changed(toneSettings(), [](auto& s) { s.carrierHz = 21500.0; }),
        changed(toneSettings(), [](auto& s) { s.levelDb = -41.0; }),
        changed(
            toneSettings(), [](auto&) {}, 44100.0),
        prepared(toneSettings(8, true)),
        prepared(pulseSettings()),
        prepared(bandSettings()),
    };
    std::vector<std::uint64_t> seen = {base};
    for (const auto& r : different) {
        const std::uint64_t h = vibrolanSettingsHash(r, true);
        for (const auto s : seen) EXPECT_NE(h, s);
        seen.push_back(h);
    }
    // What a mode does not play does not count: the difference is ignored while following the bass,
    // band limits outside mode 2, the pulse controls outside mode 1.
    const auto follow = prepared(toneSettings(8, true));
    EXPECT_EQ(vibrolanSettingsHash(follow, true),
              vibrolanSettingsHash(changed(toneSettings(8, true), [](auto& s) { s.differenceHz = 3; }), true));
    EXPECT_EQ(base, vibrolanSettingsHash(changed(toneSettings(), [](auto& s) { s.bassHighHz = 15000; }), true));
    EXPECT_EQ(base, vibrolanSettingsHash(changed(toneSettings(), [](auto& s) { s.harmonicMask = 1; }), true));
    const auto pulse = prepared(pulseSettings());
    EXPECT_NE(vibrolanSettingsHash(pulse, true), vibrolanSettingsHash(prepared(pulseSettings(3)), true));
    EXPECT_NE(vibrolanSettingsHash(pulse, true), vibrolanSettingsHash(prepared(pulseSettings(7, 500)), true));
    EXPECT_EQ(vibrolanSettingsHash(pulse, true),
              vibrolanSettingsHash(changed(pulseSettings(), [](auto& s) { s.carrierHz = 22000.0; }), true));
    EXPECT_NE(vibrolanSettingsHash(prepared(bandSettings()), true),
              vibrolanSettingsHash(prepared(bandSettings(2000, 12000)), true));
    EXPECT_NE(vibrolanSettingsHash(prepared(bandSettings()), true),
              vibrolanSettingsHash(prepared(bandSettings(2000, 10000, 40)), true));
}

TEST(VibrolanRecordRederivation, RebuildsEveryPrecomputedFieldFromTheSettings) {
    for (const auto& settings : {toneSettings(), toneSettings(5, true), pulseSettings(), bandSettings()}) {
        const auto clean = prepared(settings);
        VibrolanRuntimeRecord out;
        ASSERT_TRUE(rederiveVibrolanRecord(clean, kRate, out));
        EXPECT_EQ(bytesOf(out), bytesOf(clean));

        // A record published for another rate is prepared again at the stream's rate.
        ASSERT_TRUE(rederiveVibrolanRecord(clean, 44100.0, out));
        EXPECT_EQ(recordSampleRate(out), 44100.0);
        EXPECT_EQ(bytesOf(out), bytesOf(prepared(settings, 44100.0)));
    }
    VibrolanRuntimeRecord out;
    EXPECT_FALSE(rederiveVibrolanRecord(idleVibrolanRecord(), kRate, out));
    EXPECT_EQ(bytesOf(out), bytesOf(idleVibrolanRecord()));
    EXPECT_FALSE(rederiveVibrolanRecord(prepared(toneSettings()), 0.0, out));
    EXPECT_FALSE(rederiveVibrolanRecord(prepared(toneSettings()), std::numeric_limits<double>::quiet_NaN(), out));
    EXPECT_FALSE(isUsableVibrolanRecord(out));
}

}  // namespace
}  // namespace zemb
