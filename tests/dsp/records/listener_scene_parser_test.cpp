#include "scene_builders.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace tallomir::windows {
namespace {

using test::encodeMatrixRecord;
using test::id32;
using test::makeMatrixScene;
using test::resign;
using Status = ListenerSceneStatus;

Status statusOf(const std::vector<std::uint8_t>& record) { return parseListenerSceneRecord(record).status; }

void putU16(std::vector<std::uint8_t>& r, std::size_t offset, std::uint16_t v) {
    r[offset] = static_cast<std::uint8_t>(v);
    r[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

void putF64(std::vector<std::uint8_t>& r, std::size_t offset, double v) { std::memcpy(r.data() + offset, &v, 8); }

TEST(ListenerSceneParser, EveryVersionRoundTrips) {
    for (std::uint16_t version : {1, 2, 3, 4, 6, 7}) {
        SCOPED_TRACE(version);
        const ListenerScene scene = makeMatrixScene(version);
        const auto record = encodeMatrixRecord(scene);
        const auto result = parseListenerSceneRecord(record);
        ASSERT_EQ(Status::Ok, result.status);
        const ListenerScene& parsed = *result.scene;
        EXPECT_EQ(version, parsed.version);
        EXPECT_EQ(version == 1 ? 1 : 2, parsed.recordKind);
        EXPECT_EQ(sha256({record.data(), record.size() - 32}), parsed.recordDigest);
        EXPECT_EQ(scene.latencySamples, parsed.latencySamples);
        EXPECT_EQ(scene.scale, parsed.scale);
        ASSERT_EQ(2u, parsed.sources.size());
        EXPECT_EQ(scene.sources[1].inputWeights, parsed.sources[1].inputWeights);
        EXPECT_EQ(scene.sources[1].responses, parsed.sources[1].responses);
        EXPECT_EQ(scene.sources[0].tapRange, parsed.sources[0].tapRange);
        EXPECT_EQ(version == 4 ? 2u : 0u, parsed.sources[0].secondaryResponses.size());
    }
}

TEST(ListenerSceneParser, VersionOneLayoutFromBytes) {
    // Hand-laid "ZIRKLSN1": one ear "L", one source, one tap of 0.5.
    std::vector<std::uint8_t> r = {'Z', 'I', 'R', 'K', 'L', 'S', 'N', '1', 1, 0, 1, 0};
    r.resize(44, 0x11);  // sceneId at 12
    r.resize(52);
    putF64(r, 44, 44100.0);  // sampleRateHz
    r.resize(60);
    putF64(r, 52, 0.0);                                                                      // delaySeconds
    for (std::uint8_t b : {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}) r.push_back(b);  // ears, sources, taps
    for (std::uint8_t b : {std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{'L'}})
        r.push_back(b);
    r.insert(r.end(), 16, 0x31);  // sourceId
    r.insert(r.end(), 32, 0x41);  // primaryKey
    r.resize(r.size() + 8);
    putF64(r, r.size() - 8, -0.0);  // the only tap, stored as +0
    r.resize(r.size() + 32);
    resign(r);
    const auto result = parseListenerSceneRecord(r);
    ASSERT_EQ(Status::Ok, result.status);
    EXPECT_EQ(44100.0, result.scene->sampleRateHz);
    EXPECT_EQ("L", result.scene->earNames[0]);
    EXPECT_EQ(std::vector<double>{1.0}, result.scene->sources[0].inputWeights);
    EXPECT_FALSE(std::signbit(result.scene->sources[0].responses[0][0]));
    // A version 1 scene parses but never validates.
    EXPECT_FALSE(result.scene->validate());
}

TEST(ListenerSceneParser, ContainerChecksComeFirst) {
    EXPECT_EQ(Status::Truncated, statusOf(std::vector<std::uint8_t>(127, 0)));
    EXPECT_EQ(Status::DigestMismatch, statusOf(std::vector<std::uint8_t>(128, 0)));
    auto record = encodeMatrixRecord(makeMatrixScene(3));
    record[7] = '5';
    resign(record);
    EXPECT_EQ(Status::UnknownMagic, statusOf(record));
}

struct HeaderCase {
    const char* name;
    std::uint16_t version;
    std::function<void(std::vector<std::uint8_t>&)> change;
    Status expected;
};

TEST(ListenerSceneParser, HeaderFaultsGiveTheirStatus) {
    const HeaderCase cases[] = {
        {"version field", 3, [](auto& r) { putU16(r, 8, 4); }, Status::VersionMismatch},
        {"headerCount 0", 3, [](auto& r) { putU16(r, 10, 0); }, Status::BadHeaderCount},
        {"headerCount 3 in v4", 4, [](auto& r) { putU16(r, 10, 3); }, Status::BadHeaderCount},
        {"headerCount 4 in v6", 6, [](auto& r) { putU16(r, 10, 4); }, Status::Ok},
        {"format 2", 3, [](auto& r) { putU16(r, 12, 2); }, Status::BadHeaderFormat},
        {"v6 variant 3", 6, [](auto& r) { putU16(r, 14, 3); }, Status::VersionMismatch},
        {"v7 variant 7", 7, [](auto& r) { putU16(r, 14, 7); }, Status::Ok},
        {"sceneId zero", 3, [](auto& r) { std::fill_n(r.begin() + 16, 32, 0); }, Status::MissingSceneId},
        {"secondaryId zero", 3, [](auto& r) { std::fill_n(r.begin() + 48, 32, 0); }, Status::MissingSecondaryId},
        {"rate 0", 3, [](auto& r) { putF64(r, 80, 0.0); }, Status::BadSampleRate},
        {"delay NaN", 3, [](auto& r) { putF64(r, 88, std::nan("")); }, Status::BadDelay},
        {"tapCount 3", 3, [](auto& r) { r[104] = 3; }, Status::Limits},
        {"peak frequency at the rate", 3, [](auto& r) { putF64(r, 120, 48000.0); }, Status::BadSummary},
        {"summary disagrees", 3, [](auto& r) { putF64(r, 144, 0.001); }, Status::BadSummary},
        {"padding byte", 3, [](auto& r) { r.insert(r.end() - 32, 0); }, Status::TrailingBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = encodeMatrixRecord(makeMatrixScene(c.version));
        c.change(record);
        resign(record);
        EXPECT_EQ(c.expected, statusOf(record));
    }
}

TEST(ListenerSceneParser, SourceFaultsGiveTheirStatus) {
    auto zeroTap = makeMatrixScene(3);
    zeroTap.sources[0].responses[0][0] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Status::NonFiniteTap, statusOf(encodeMatrixRecord(zeroTap)));

    auto repeated = makeMatrixScene(3);
    repeated.sources[1].sourceId = repeated.sources[0].sourceId;
    EXPECT_EQ(Status::BadSourceId, statusOf(encodeMatrixRecord(repeated)));

    auto secondaryInV3 = makeMatrixScene(3);
    secondaryInV3.sources[0].secondaryResponses = secondaryInV3.sources[0].responses;
    EXPECT_EQ(Status::BadInputWeights, statusOf(encodeMatrixRecord(secondaryInV3)));

    auto badName = makeMatrixScene(3);
    badName.earNames[1] = "Left";
    EXPECT_EQ(Status::BadEarName, statusOf(encodeMatrixRecord(badName)));

    auto badRange = makeMatrixScene(6);
    badRange.sources[0].tapRange = std::make_pair(std::uint64_t{3}, std::uint64_t{2});
    EXPECT_EQ(Status::Limits, statusOf(encodeMatrixRecord(badRange)));
}

TEST(ListenerSceneParser, VersionTwoInputIndexesMustCoverEverySource) {
    const std::vector<std::vector<std::uint32_t>> indexes = {{1, 0, 2}, {0, 0, 1}, {0, 1, 3}, {0, 1, 4000000000u}};
    const Status expected[] = {Status::Ok, Status::BadInputWeights, Status::BadInputWeights, Status::BadInputWeights};
    for (std::size_t c = 0; c < indexes.size(); ++c) {
        SCOPED_TRACE(c);
        auto scene = makeMatrixScene(2, 3);
        for (std::size_t s = 0; s < 3; ++s) {
            scene.sources[s].inputIndex = indexes[c][s];
            const std::uint32_t one = std::min<std::uint32_t>(indexes[c][s], 8);
            scene.sources[s].inputWeights.assign(one + 1, 0.0);
            scene.sources[s].inputWeights[one] = 1.0;
        }
        test::fillMatrixSummary(scene, 0.5);
        const auto result = parseListenerSceneRecord(encodeMatrixRecord(scene));
        EXPECT_EQ(expected[c], result.status);
        if (result.status == Status::Ok) {
            EXPECT_EQ((std::vector<double>{0, 1}), result.scene->sources[0].inputWeights);
        }
    }
}

TEST(ListenerSceneParser, MutatedImagesNeverCrashTheParser) {
    std::mt19937 random(1717);
    std::vector<std::vector<std::uint8_t>> images;
    for (std::uint16_t version : {1, 2, 3, 4, 6, 7}) images.push_back(encodeMatrixRecord(makeMatrixScene(version)));
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        auto record = images[random() % images.size()];
        switch (random() % 4) {
            case 0:  // bit flips
                for (int f = 1 + static_cast<int>(random() % 4); f > 0; --f)
                    record[random() % record.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                break;
            case 1:  // a large count planted somewhere
                putU16(record, random() % (record.size() - 40), static_cast<std::uint16_t>(random()));
                record[random() % (record.size() - 32)] = 0xff;
                break;
            case 2:  // truncation
                record.resize(32 + random() % (record.size() - 32));
                break;
            default:  // inserted bytes
                record.insert(record.begin() + static_cast<std::ptrdiff_t>(random() % record.size()), 1 + random() % 9,
                              static_cast<std::uint8_t>(random()));
        }
        if (random() % 8 != 0) resign(record);
        const auto result = parseListenerSceneRecord(record);
        EXPECT_EQ(result.status == Status::Ok, result.scene.has_value());
        accepted += result.status == Status::Ok;
    }
    // Some mutations land in filter taps and still parse; most do not.
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 3000);
}

}  // namespace
}  // namespace tallomir::windows
