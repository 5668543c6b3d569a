#include "tallomir/windows/apo-runtime/head_pose_record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <atomic>
#include <thread>
#include <vector>

namespace tallomir::windows {
namespace {

HeadPose trackingPose() {
    HeadPose pose;
    pose.w = std::sqrt(0.5);
    pose.z = std::sqrt(0.5);
    pose.timestampNs = 123456789;
    pose.sampleSequence = 42;
    pose.publishCount = 999;  // ignored by the writer
    pose.trackingStatus = 2;
    pose.enabled = 1;
    return pose;
}

TEST(HeadPoseRecord, InitialRecordHasTheFileLayout) {
    HeadPoseRecord record;
    std::memset(static_cast<void*>(&record), 0xab, sizeof record);
    initHeadPoseRecord(record);
    std::uint8_t expected[96] = {'H', 'E', 'A', 'D', 'P', 'O', 'S', '1', 1, 0, 0, 0, 96, 0, 0, 0};
    // w = 1.0 at offset 32: 0x3ff0000000000000 little-endian.
    expected[38] = 0xf0;
    expected[39] = 0x3f;
    EXPECT_EQ(0, std::memcmp(&record, expected, 96));

    HeadPose out;
    out.trackingStatus = 3;
    ASSERT_EQ(HeadPoseReadResult::Ok, readHeadPose(record, out));
    EXPECT_EQ(1.0, out.w);
    EXPECT_EQ(0.0, out.x);
    EXPECT_EQ(0u, out.trackingStatus);
    EXPECT_EQ(0u, out.enabled);
}

// What the renderer turns by on each pass: the pose read whole while tracking is on, straight
// ahead while it is off, and the previous orientation while the writer is busy or the record bad.
TEST(HeadPoseRecord, FollowingThePoseKeepsTheLastOrientationOnABusyOrInvalidRead) {
    const std::array<double, 4> turned{std::sqrt(0.5), 0.0, 0.0, std::sqrt(0.5)};
    const std::array<double, 4> earlier{0.6, 0.8, 0.0, 0.0};
    struct Case {
        const char* name;
        void (*spoil)(HeadPoseRecord&);
        std::array<double, 4> expected;
    };
    const Case cases[] = {
        {"read whole", [](HeadPoseRecord&) {}, turned},
        {"tracking off", [](HeadPoseRecord& r) { r.pose.enabled = 0; }, {1.0, 0.0, 0.0, 0.0}},
        {"writer inside an update", [](HeadPoseRecord& r) { r.sequence += 1; }, earlier},
        {"header spoilt", [](HeadPoseRecord& r) { r.version = 2; }, earlier},
        {"pose not a rotation", [](HeadPoseRecord& r) { r.pose.w = 2.0; }, earlier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadPoseRecord record;
        initHeadPoseRecord(record);
        ASSERT_TRUE(writeHeadPose(record, trackingPose()));
        c.spoil(record);
        std::array<double, 4> orientation = earlier;
        followHeadPose(record, orientation);
        EXPECT_EQ(orientation, c.expected);
    }
}

TEST(HeadPoseRecord, WriterPublishesPoseBytesAndCountsUpdates) {
    HeadPoseRecord record;
    initHeadPoseRecord(record);
    const HeadPose pose = trackingPose();
    ASSERT_TRUE(writeHeadPose(record, pose));
    ASSERT_TRUE(writeHeadPose(record, pose));
    EXPECT_EQ(4u, record.sequence);
    EXPECT_EQ(2u, record.pose.publishCount);

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    std::int64_t timestamp;
    std::memcpy(&timestamp, bytes + 64, 8);
    EXPECT_EQ(123456789, timestamp);
    EXPECT_EQ(2, bytes[88]);  // trackingStatus
    EXPECT_EQ(1, bytes[92]);  // enabled

    HeadPose out;
    ASSERT_EQ(HeadPoseReadResult::Ok, readHeadPose(record, out));
    EXPECT_EQ(pose.z, out.z);
    EXPECT_EQ(42u, out.sampleSequence);
}

TEST(HeadPoseRecord, OddSequenceIsRepairedByTheNextWrite) {
    HeadPoseRecord record;
    initHeadPoseRecord(record);
    record.sequence = 7;
    HeadPose out;
    out.w = 0.25;
    EXPECT_EQ(HeadPoseReadResult::Busy, readHeadPose(record, out));
    EXPECT_EQ(0.25, out.w);
    ASSERT_TRUE(writeHeadPose(record, trackingPose()));
    EXPECT_EQ(10u, record.sequence);
}

TEST(HeadPoseRecord, InvalidHeaderOrPoseIsRefusedAndLeavesEverythingUnchanged) {
    HeadPoseRecord record;
    initHeadPoseRecord(record);
    record.reserved = 1;
    HeadPose out;
    out.w = 0.25;
    EXPECT_FALSE(writeHeadPose(record, trackingPose()));
    EXPECT_EQ(HeadPoseReadResult::Invalid, readHeadPose(record, out));
    EXPECT_EQ(0.25, out.w);

    initHeadPoseRecord(record);
    HeadPose bad[4] = {trackingPose(), trackingPose(), trackingPose(), trackingPose()};
    bad[0].w = std::sqrt(0.5 + 2e-6);
    bad[1].x = std::nan("");
    bad[2].trackingStatus = 5;
    bad[3].enabled = 2;
    for (const HeadPose& pose : bad) {
        const HeadPoseRecord before = record;
        EXPECT_FALSE(writeHeadPose(record, pose));
        EXPECT_EQ(0, std::memcmp(&before, &record, sizeof record));
        // The same pose found in the file reads as invalid.
        HeadPoseRecord planted = record;
        planted.pose = pose;
        EXPECT_EQ(HeadPoseReadResult::Invalid, readHeadPose(planted, out));
    }
}

TEST(HeadPoseRecord, ReaderNeverReturnsAMixOfTwoUpdates) {
    HeadPoseRecord record;
    initHeadPoseRecord(record);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        HeadPose pose = trackingPose();
        for (std::uint64_t i = 0; !stop.load(); ++i) {
            pose.sampleSequence = i;
            pose.timestampNs = static_cast<std::int64_t>(i);
            writeHeadPose(record, pose);
        }
    });
    int accepted = 0;
    for (int i = 0; i < 200000 && accepted < 1000; ++i) {
        HeadPose out;
        if (readHeadPose(record, out) != HeadPoseReadResult::Ok) continue;
        ++accepted;
        ASSERT_EQ(out.sampleSequence, static_cast<std::uint64_t>(out.timestampNs));
    }
    stop = true;
    writer.join();
}

TEST(HeadPoseRecord, MutatedImagesNeverCrashTheReaderOrWriter) {
    std::mt19937 random(17);
    HeadPoseRecord base;
    initHeadPoseRecord(base);
    ASSERT_TRUE(writeHeadPose(base, trackingPose()));
    for (int round = 0; round < 5000; ++round) {
        HeadPoseRecord record = base;
        auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
        for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
            bytes[random() % sizeof record] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        HeadPose out;
        const auto result = readHeadPose(record, out);
        if (result == HeadPoseReadResult::Ok) {
            EXPECT_TRUE(isValidHeadPose(out));
        }
        writeHeadPose(record, trackingPose());
    }
}

}  // namespace
}  // namespace tallomir::windows
