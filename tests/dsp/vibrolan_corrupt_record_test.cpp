// Records reach the audio engine through a shared file other local programs can write. The worker
// derives every precomputed field again from the settings, so a corrupted record either plays
// exactly what its settings mean or leaves the effect silent: never NaN, never beyond its budget.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/vibrolan/vibrolan_processor.hpp"
#include "vibrolan_support.hpp"

namespace zemb {
namespace {

using namespace vibrolantest;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <typename T>
void writeAt(VibrolanRuntimeRecord& r, std::size_t offset, T value) {
    std::memcpy(reinterpret_cast<unsigned char*>(&r) + offset, &value, sizeof value);
}

bool sameBytes(const VibrolanRuntimeRecord& a, const VibrolanRuntimeRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The worker's side of adoption, then the real-time side: what the engine plays for a published record.
std::vector<float> playPublished(VibrolanProcessor& vib, const VibrolanRuntimeRecord& published,
                                 std::vector<float> frames, std::uint32_t channels) {
    VibrolanRuntimeRecord adopted;
    const bool usable = rederiveVibrolanRecord(published, kRate, adopted);
    vib.applySettings(adopted, usable);
    const std::size_t total = frames.size() / channels;
    for (std::size_t done = 0; done < total; done += 256)
        vib.render(frames.data() + done * channels, std::uint32_t(std::min<std::size_t>(256, total - done)), channels);
    return frames;
}

const std::vector<float>& programme() {
    static const auto frames = partials({{2.0, 0.25}, {4.0, 0.15}, {8.0, 0.1}, {40.0, 0.2}, {1000.0, 0.1}}, 48000, 2);
    return frames;
}

void expectWithinBudget(const std::vector<float>& out, const char* name) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out[i])) << name << " sample " << i;
        ASSERT_LE(std::fabs(out[i] - programme()[i]), 1.0f) << name << " sample " << i;
    }
}

TEST(VibrolanCorruptRecords, CorruptedPrecomputedFieldsAreRebuiltFromTheSettings) {
    struct Case {
        const char* name;
        VibrolanSettings settings;
        void (*corrupt)(VibrolanRuntimeRecord&);
    };
    const Case cases[] = {
        {"zero decimation", pulseSettings(), [](VibrolanRuntimeRecord& r) { writeAt<std::uint32_t>(r, 40 + 824, 0); }},
        {"NaN reciprocal response", pulseSettings(),
         [](VibrolanRuntimeRecord& r) { writeAt<float>(r, 40 + 8, float(kNaN)); }},
        {"NaN input filter", pulseSettings(), [](VibrolanRuntimeRecord& r) { writeAt<double>(r, 912, kNaN); }},
        {"zero pulse ramp", pulseSettings(), [](VibrolanRuntimeRecord& r) { writeAt<std::uint32_t>(r, 40 + 828, 0); }},
        {"unstable high-pass pole", bandSettings(),
         [](VibrolanRuntimeRecord& r) { writeAt<double>(r, 40 + 248 + 32, 1.5); }},
        {"unstable band pole", bandSettings(),
         [](VibrolanRuntimeRecord& r) { writeAt<double>(r, 40 + 32 + 40 + 32, 1.01); }},
        {"zero band ramp", bandSettings(), [](VibrolanRuntimeRecord& r) { writeAt<std::uint32_t>(r, 40 + 412, 0); }},
        {"NaN crossover", bandSettings(), [](VibrolanRuntimeRecord& r) { writeAt<double>(r, 64, kNaN); }},
        {"tone amplitude of 0.9", toneSettings(), [](VibrolanRuntimeRecord& r) { writeAt<double>(r, 40 + 32, 0.9); }},
        {"NaN tone step", toneSettings(), [](VibrolanRuntimeRecord& r) { writeAt<double>(r, 40 + 16, kNaN); }},
        {"zero tone ramps", toneSettings(),
         [](VibrolanRuntimeRecord& r) {
             writeAt<std::uint32_t>(r, 4, 0);
             writeAt<std::uint32_t>(r, 904, 0);
         }},
        {"NaN follower", toneSettings(6, true), [](VibrolanRuntimeRecord& r) { writeAt<double>(r, 912 + 48, kNaN); }},
        {"wrong sample rate", toneSettings(), [](VibrolanRuntimeRecord& r) { writeAt<double>(r, 880, 1e9); }},
    };
    for (const auto& c : cases) {
        const auto clean = prepared(c.settings);
        auto corrupted = clean;
        c.corrupt(corrupted);
        VibrolanRuntimeRecord adopted;
        ASSERT_TRUE(rederiveVibrolanRecord(corrupted, kRate, adopted)) << c.name;
        EXPECT_TRUE(sameBytes(adopted, clean)) << c.name;

        auto reference = std::make_unique<VibrolanProcessor>();
        auto engine = std::make_unique<VibrolanProcessor>();
        const auto expected = playPublished(*reference, clean, programme(), 2);
        const auto out = playPublished(*engine, corrupted, programme(), 2);
        EXPECT_EQ(out, expected) << c.name;
        expectWithinBudget(out, c.name);
    }
}

TEST(VibrolanCorruptRecords, InvalidSettingsLeaveTheEffectSilent) {
    struct Case {
        const char* name;
        void (*corrupt)(VibrolanRuntimeRecord&);
    };
    const Case cases[] = {
        {"NaN carrier", [](VibrolanRuntimeRecord& r) { r.settings.carrierHz = kNaN; }},
        {"level of -10 dB", [](VibrolanRuntimeRecord& r) { r.settings.levelDb = -10.0; }},
        {"mode 5", [](VibrolanRuntimeRecord& r) { r.settings.mode = 5; }},
        {"difference 0", [](VibrolanRuntimeRecord& r) { r.settings.differenceHz = 0; }},
        {"band upside down",
         [](VibrolanRuntimeRecord& r) {
             r.settings.mode = 2;
             r.settings.bassLowHz = 15000;
         }},
        {"pulse without follow",
         [](VibrolanRuntimeRecord& r) {
             r.settings.mode = 1;
             r.settings.followAudio = 0;
         }},
        {"unknown kind", [](VibrolanRuntimeRecord& r) { r.kind = 8; }},
    };
    for (const auto& c : cases) {
        auto corrupted = prepared(toneSettings());
        c.corrupt(corrupted);
        auto fresh = std::make_unique<VibrolanProcessor>();
        EXPECT_EQ(playPublished(*fresh, corrupted, programme(), 2), programme()) << c.name;
        EXPECT_EQ(fresh->settingsHash(), 0u) << c.name;

        // A playing effect fades out and then leaves the programme untouched.
        auto playing = std::make_unique<VibrolanProcessor>();
        playPublished(*playing, prepared(bandSettings(2000, 10000, 80, true)), programme(), 2);
        playPublished(*playing, corrupted, programme(), 2);
        EXPECT_EQ(playPublished(*playing, corrupted, programme(), 2), programme()) << c.name;
        EXPECT_FALSE(playing->isActive()) << c.name;
    }
}

TEST(VibrolanCorruptRecords, RandomBytesNeverReachTheOutput) {
    std::mt19937 random(19);
    std::uniform_int_distribution<int> byte(0, 255);
    const VibrolanSettings valid[] = {toneSettings(3), toneSettings(8, true), pulseSettings(5),
                                      bandSettings(3000, 9000, 70, true)};
    auto engine = std::make_unique<VibrolanProcessor>();  // one engine through every record, as in a long session
    const std::vector<float> block(programme().begin(), programme().begin() + 2 * 2048);
    int playable = 0;
    for (int round = 0; round < 200; ++round) {
        VibrolanRuntimeRecord record;
        auto* bytes = reinterpret_cast<unsigned char*>(&record);
        for (std::size_t i = 0; i < sizeof record; ++i) bytes[i] = static_cast<unsigned char>(byte(random));
        // Half the records keep a prepared kind and valid settings, so only their blocks are garbage.
        if (round % 2 == 0) {
            record.kind = VibrolanRuntimeRecord::kPreparedKind;
            record.settings = valid[(round / 2) % 4];
        }
        VibrolanRuntimeRecord adopted;
        const bool usable = rederiveVibrolanRecord(record, kRate, adopted);
        playable += usable ? 1 : 0;
        if (usable) {
            EXPECT_TRUE(sameBytes(adopted, prepared(record.settings))) << round;
        }
        engine->applySettings(adopted, usable);
        auto out = block;
        for (std::size_t done = 0; done < 2048; done += 256) engine->render(out.data() + done * 2, 256, 2);
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out[i])) << round;
            ASSERT_LE(std::fabs(out[i] - block[i]), 1.0f) << round;
        }
        if (record.settings.mode == 0 && usable) {
            EXPECT_LE(engine->effectOutputPeak(), 0.2f) << round;
        }
    }
    EXPECT_EQ(playable, 100);
}

}  // namespace
}  // namespace zemb
