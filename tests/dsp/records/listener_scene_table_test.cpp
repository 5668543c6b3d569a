#include "scene_builders.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace tallomir::windows {
namespace {

using test::makeTableScene;
using test::resign;
using Status = ListenerSceneStatus;

std::vector<std::uint8_t> tableRecord(const ListenerScene& scene) {
    auto bytes = encodeListenerSceneTable(scene);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(std::vector<std::uint8_t>(128, 0));
}

void putU32(std::vector<std::uint8_t>& r, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) r[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(ListenerSceneTable, EncodedSceneHasTheRecordLayoutAndParsesBack) {
    const ListenerScene scene = makeTableScene();
    const auto record = tableRecord(scene);
    EXPECT_EQ(0, std::memcmp(record.data(), "ZEMBHTA1\x01\x00\x01\x00\x01\x00\x00\x00", 16));
    EXPECT_EQ(0x22, record[48]);  // secondaryId
    EXPECT_EQ(2, record[152]);    // weight count
    EXPECT_EQ(4, record[156]);    // layer length
    const std::size_t directions = 160 + 8 * 4 * 4;
    EXPECT_EQ(4, record[directions]);      // direction count
    EXPECT_EQ(4, record[directions + 4]);  // hrir length
    EXPECT_EQ(sha256({record.data(), record.size() - 32}),
              (Id32{record.end()[-32], record.end()[-31], record.end()[-30], record.end()[-29], record.end()[-28],
                    record.end()[-27], record.end()[-26], record.end()[-25], record.end()[-24], record.end()[-23],
                    record.end()[-22], record.end()[-21], record.end()[-20], record.end()[-19], record.end()[-18],
                    record.end()[-17], record.end()[-16], record.end()[-15], record.end()[-14], record.end()[-13],
                    record.end()[-12], record.end()[-11], record.end()[-10], record.end()[-9],  record.end()[-8],
                    record.end()[-7],  record.end()[-6],  record.end()[-5],  record.end()[-4],  record.end()[-3],
                    record.end()[-2],  record.end()[-1]}));

    const auto result = parseListenerSceneRecord(record);
    ASSERT_EQ(Status::Ok, result.status);
    const ListenerScene& parsed = *result.scene;
    EXPECT_EQ(kListenerSceneTableVersion, parsed.version);
    EXPECT_EQ(4u, parsed.tapCount);
    EXPECT_EQ((std::vector<std::string>{"Left", "Right"}), parsed.earNames);
    EXPECT_EQ(scene.sources[1].inputWeights, parsed.sources[1].inputWeights);
    EXPECT_EQ(scene.table->directions[3].left, parsed.table->directions[3].left);
    EXPECT_EQ(scene.table->sourceFilters[1].segments[0].taps, parsed.table->sourceFilters[1].segments[0].taps);
    EXPECT_EQ(scene.peakGain, parsed.peakGain);
    EXPECT_TRUE(parsed.validate());
}

TEST(ListenerSceneTable, WriterRefusesMismatchedWeightCounts) {
    ListenerScene scene = makeTableScene();
    scene.sources[1].inputWeights.push_back(0.0);
    EXPECT_FALSE(encodeListenerSceneTable(scene).has_value());
}

TEST(ListenerSceneTable, ReaderFaultsGiveTheirStatus) {
    const Id32 digest = test::id32(1);
    EXPECT_EQ(Status::Truncated, readListenerSceneTable(std::vector<std::uint8_t>(7, 0), digest).status);

    const auto good = tableRecord(makeTableScene());
    const std::size_t directions = 160 + 8 * 4 * 4;
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> change;
        Status expected;
    };
    const Case cases[] = {
        {"version 2", [](auto& r) { r[8] = 2; }, Status::VersionMismatch},
        {"format 2", [](auto& r) { r[12] = 2; }, Status::BadHeaderFormat},
        {"headerCount 5", [](auto& r) { r[10] = 5; }, Status::BadHeaderCount},
        {"weights 65", [](auto& r) { putU32(r, 152, 65); }, Status::BadInputWeights},
        {"layer length 2049", [](auto& r) { putU32(r, 156, 2049); }, Status::Limits},
        {"hrir 513", [=](auto& r) { putU32(r, directions + 4, 513); }, Status::Limits},
        {"directions 8193", [=](auto& r) { putU32(r, directions, 8193); }, Status::Limits},
        {"directions beyond the record", [=](auto& r) { putU32(r, directions, 8000); }, Status::Truncated},
        {"infinite scale", [](auto& r) { std::memcpy(r.data() + 128, "\0\0\0\0\0\0\xf0\x7f", 8); }, Status::BadSummary},
        {"summary disagrees", [](auto& r) { r[150] ^= 0x04; }, Status::BadSummary},
        {"one byte after the sources", [](auto& r) { r.insert(r.end() - 32, 0); }, Status::TrailingBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = good;
        c.change(record);
        resign(record);
        EXPECT_EQ(c.expected, parseListenerSceneRecord(record).status);
    }

    // The 128-byte record: ids are judged before the values that no longer fit.
    std::vector<std::uint8_t> shortRecord(good.begin(), good.begin() + 96);
    shortRecord.resize(128);
    resign(shortRecord);
    EXPECT_EQ(Status::Truncated, parseListenerSceneRecord(shortRecord).status);
    std::fill_n(shortRecord.begin() + 16, 32, 0);
    resign(shortRecord);
    EXPECT_EQ(Status::MissingSceneId, parseListenerSceneRecord(shortRecord).status);
}

TEST(ListenerSceneTable, ValidationRules) {
    struct Case {
        const char* name;
        std::function<void(ListenerScene&)> change;
        bool valid;
    };
    const Case cases[] = {
        {"as built", [](auto&) {}, true},
        {"ears swapped", [](auto& s) { std::swap(s.earNames[0], s.earNames[1]); }, false},
        {"third ear", [](auto& s) { s.earNames.push_back("Centre"); }, false},
        {"alignment -0.5", [](auto& s) { s.table->alignmentDelay = -0.5f; }, false},
        {"alignment at W", [](auto& s) { s.table->alignmentDelay = 4.0f; }, false},
        {"direction delay at W", [](auto& s) { s.table->directions[0].leftDelay = 4.0f; }, false},
        {"direction not unit", [](auto& s) { s.table->directions[0].z = 0.0105f; }, false},
        {"repeated source id", [](auto& s) { s.sources[1].sourceId = s.sources[0].sourceId; }, false},
        {"negative zero weights",
         [](auto& s) {
             s.sources[0].inputWeights = {-0.0, 0.0};
         },
         false},
        {"latency at the extent", [](auto& s) { s.latencySamples = 4; }, false},
        {"scale 0", [](auto& s) { s.scale = 0; }, false},
        {"peak frequency at Nyquist", [](auto& s) { s.peakFrequencyHz = 24000; }, true},
        {"carries responses", [](auto& s) { s.sources[0].responses = {{1.0}}; }, false},
        {"empty source",
         [](auto& s) {
             s.table->sourceFilters[0].feeds = {};
             s.table->sourceFilters[0].segments.clear();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListenerScene scene = makeTableScene();
        c.change(scene);
        EXPECT_EQ(c.valid, validateListenerSceneTable(scene));
        EXPECT_EQ(c.valid, scene.validate());
    }
}

TEST(ListenerSceneTable, MutatedImagesNeverCrashTheReader) {
    std::mt19937 random(2604);
    const auto good = tableRecord(makeTableScene());
    for (int round = 0; round < 3000; ++round) {
        auto record = good;
        if (random() % 2) {
            for (int f = 1 + static_cast<int>(random() % 4); f > 0; --f)
                record[random() % record.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        } else {
            // A large count or length planted in the header or the sections.
            putU32(record, random() % (record.size() - 40), static_cast<std::uint32_t>(random()) >> (random() % 32));
        }
        if (random() % 4 == 0) record.resize(32 + random() % (record.size() - 32));
        resign(record);
        const auto result = parseListenerSceneRecord(record);
        EXPECT_EQ(result.status == Status::Ok, result.scene.has_value());
        if (result.scene) {
            EXPECT_TRUE(result.scene->validate());
        }
    }
}

}  // namespace
}  // namespace tallomir::windows
