#include "dsp/graph/presentation_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

namespace tallomir::windows {
namespace {

using Status = PresentationParseStatus;

std::array<std::uint8_t, 16> sourceId(std::uint8_t fill) {
    std::array<std::uint8_t, 16> id;
    id.fill(fill);
    return id;
}

PreparedAudioPresentation presentation() {
    PreparedAudioPresentation r;
    r.graphId.fill(0x9a);
    r.generation = 3;
    r.revision = 0x0102030405060708ull;
    PresentationEntry e;
    e.sourceId = sourceId(0x31);
    e.flags = 2;
    e.inputWeights = {0.5f};
    e.points = {{0.0f, -6.0f, 1.0f}};
    e.gainDb = -3.0f;
    e.kind = 2;
    e.variant = 0;
    e.auxValue = 7;
    r.entries.push_back(e);
    PresentationEntry plain;
    plain.sourceId = sourceId(0x32);
    r.entries.push_back(plain);
    return r;
}

PreparedAudioCausalPresentation causal() {
    PreparedAudioCausalPresentation r;
    r.graphId.fill(0x9a);
    r.generation = 1;
    r.revision = 1;
    CausalPresentationEntry e;
    e.sourceId = sourceId(0x31);
    e.flags = 3;
    e.taps = {1.0f, 0.5f};
    e.sampleRate = 48000;
    e.delayFrames = 4;
    e.levelDb = -0.0f;
    e.crossfadeFrames = 256;
    e.latencyFrames = 1;
    r.entries.push_back(e);
    return r;
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(PresentationRecords, PresentImageHasItsLayoutAndRoundTrips) {
    const auto record = presentation();
    const auto image = serializePreparedAudioPresentation(record);
    ASSERT_EQ(68u + (52 + 4 * (1 + 3)) + 52, image.size());

    std::vector<std::uint8_t> expected(image.size(), 0);
    std::memcpy(expected.data(), "PRESENT1\x01\0\0\0", 12);
    std::fill_n(expected.begin() + 12, 32, 0x9a);
    expected[44] = 3;
    for (int i = 0; i < 8; ++i) expected[52 + i] = static_cast<std::uint8_t>(8 - i);
    expected[60] = 2;
    std::size_t e = 68;
    std::fill_n(expected.begin() + e, 16, 0x31);
    expected[e + 16] = 2;                  // flags
    expected[e + 24] = 1;                  // one weight
    expected[e + 28] = 1;                  // one point
    put32(expected, e + 32, 0xc0400000u);  // -3 dB
    expected[e + 36] = 2;                  // kind
    expected[e + 44] = 7;                  // auxValue
    put32(expected, e + 52, 0x3f000000u);  // weight 0.5
    put32(expected, e + 56, 0);            // position 0
    put32(expected, e + 60, 0xc0c00000u);  // -6 dB
    put32(expected, e + 64, 0x3f800000u);  // value 1
    e += 68;
    std::fill_n(expected.begin() + e, 16, 0x32);
    std::fill_n(expected.begin() + e + 16, 8, 0xff);  // default flags: every bit
    expected[e + 36] = 1;                             // default kind
    EXPECT_EQ(expected, image);

    const auto parsed = parsePreparedAudioPresentation(image);
    ASSERT_EQ(Status::Ok, parsed.status);
    EXPECT_EQ(record, *parsed.record);
}

TEST(PresentationRecords, CausalImageHasItsLayoutAndRoundTrips) {
    const auto record = causal();
    const auto image = serializePreparedAudioCausalPresentation(record);
    ASSERT_EQ(68u + 52 + 8, image.size());
    EXPECT_EQ(0, std::memcmp(image.data(), "PREPCAU1\x01\0\0\0", 12));
    const std::size_t e = 68;
    EXPECT_EQ(3, image[e + 16]);
    EXPECT_EQ(2, image[e + 28]);     // taps
    EXPECT_EQ(0x80, image[e + 32]);  // 48000 = 0xbb80
    EXPECT_EQ(4, image[e + 36]);     // delay
    EXPECT_EQ(0x80, image[e + 43]);  // -0 dB
    EXPECT_EQ(1, image[e + 45]);     // crossfade 256
    EXPECT_EQ(1, image[e + 48]);     // latency, the last word of the head
    EXPECT_EQ(0x3f, image[e + 55]);  // first tap 1.0
    const auto parsed = parsePreparedAudioCausalPresentation(image);
    ASSERT_EQ(Status::Ok, parsed.status);
    EXPECT_EQ(record, *parsed.record);
    EXPECT_EQ(Status::BadMagic, parsePreparedAudioPresentation(image).status);
}

TEST(PresentationRecords, ReadingFaultsGiveTheirStatus) {
    const auto good = serializePreparedAudioPresentation(presentation());
    EXPECT_EQ(Status::Truncated, parsePreparedAudioPresentation({good.data(), 11}).status);
    EXPECT_EQ(Status::Malformed, parsePreparedAudioPresentation({good.data(), 12}).status);
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> change;
        Status expected;
    };
    const Case cases[] = {
        {"version 2", [](auto& b) { b[8] = 2; }, Status::BadMagic},
        {"reserved header word", [](auto& b) { b[64] = 1; }, Status::Malformed},
        {"4097 entries", [](auto& b) { put32(b, 60, 4097); }, Status::Malformed},
        {"4096 entries, image ends", [](auto& b) { put32(b, 60, 4096); }, Status::Malformed},
        {"reserved entry word", [](auto& b) { b[68 + 48] = 1; }, Status::Malformed},
        {"65 weights", [](auto& b) { put32(b, 68 + 24, 65); }, Status::Malformed},
        {"513 points", [](auto& b) { put32(b, 68 + 28, 513); }, Status::Malformed},
        {"points cut off", [](auto& b) { b.resize(68 + 60); }, Status::Truncated},
        {"trailing byte", [](auto& b) { b.push_back(0); }, Status::TrailingBytes},
        {"zero graph id", [](auto& b) { std::fill_n(b.begin() + 12, 32, 0); }, Status::EmptyGraphId},
        {"gain above 240 dB", [](auto& b) { put32(b, 68 + 32, 0x43710000u); }, Status::Invalid},  // 241
        {"kind 4", [](auto& b) { b[68 + 36] = 4; }, Status::Invalid},
        {"repeated source", [](auto& b) { std::fill_n(b.begin() + 136, 16, 0x31); }, Status::Invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = good;
        c.change(image);
        EXPECT_EQ(c.expected, parsePreparedAudioPresentation(image).status);
    }

    const auto goodCausal = serializePreparedAudioCausalPresentation(causal());
    const Case causalCases[] = {
        {"no taps", [](auto& b) { put32(b, 68 + 28, 0); }, Status::Malformed},
        {"too many taps", [](auto& b) { put32(b, 68 + 28, 4194305); }, Status::Malformed},
        {"taps past the end", [](auto& b) { put32(b, 68 + 28, 4194304); }, Status::Truncated},
        {"latency at the tap count", [](auto& b) { b[68 + 48] = 2; }, Status::Invalid},
        {"level above 0 dB", [](auto& b) { put32(b, 68 + 40, 0x3f800000u); }, Status::Invalid},
        {"rate 0", [](auto& b) { put32(b, 68 + 32, 0); }, Status::Invalid},
        {"NaN tap", [](auto& b) { put32(b, 68 + 52, 0x7fc00000u); }, Status::Invalid},
    };
    for (const auto& c : causalCases) {
        SCOPED_TRACE(c.name);
        auto image = goodCausal;
        c.change(image);
        EXPECT_EQ(c.expected, parsePreparedAudioCausalPresentation(image).status);
    }
}

TEST(PresentationRecords, ValidatorRulesForPoints) {
    auto r = presentation();
    r.entries[0].points = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    EXPECT_FALSE(validatePreparedAudioPresentation(r));
    EXPECT_TRUE(serializePreparedAudioPresentation(r).empty());
    r.entries[0].points[1].position = 0.5f;
    EXPECT_TRUE(validatePreparedAudioPresentation(r));
    r.entries[0].points[0].position = -0.5f;
    EXPECT_FALSE(validatePreparedAudioPresentation(r));
}

TEST(PresentationRecords, MutatedImagesNeverCrashTheParsers) {
    std::mt19937 random(8111);
    const auto present = serializePreparedAudioPresentation(presentation());
    const auto causalImage = serializePreparedAudioCausalPresentation(causal());
    for (int round = 0; round < 4000; ++round) {
        auto image = round % 2 ? present : causalImage;
        const int mutation = static_cast<int>(random() % 3);
        if (mutation == 0) {
            for (int f = 1 + static_cast<int>(random() % 4); f > 0; --f)
                image[random() % image.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        } else if (mutation == 1) {
            put32(image, random() % (image.size() - 4), static_cast<std::uint32_t>(random()) >> (random() % 32));
        } else {
            image.resize(random() % image.size());
        }
        const auto a = parsePreparedAudioPresentation(image);
        const auto b = parsePreparedAudioCausalPresentation(image);
        EXPECT_EQ(a.status == Status::Ok, a.record.has_value());
        EXPECT_EQ(b.status == Status::Ok, b.record.has_value());
        if (a.record) {
            EXPECT_EQ(image, serializePreparedAudioPresentation(*a.record));
        }
        if (b.record) {
            EXPECT_EQ(image, serializePreparedAudioCausalPresentation(*b.record));
        }
    }
}

}  // namespace
}  // namespace tallomir::windows
