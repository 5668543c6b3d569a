/*
 * Checks the writer of the head-pose file by looking at the bytes it leaves. A transport creates
 * or opens the file and publishes frames into it, while the test reads the same 96-byte record
 * through a separate mapping, so each update is visible without reopening anything. The sequence
 * counter ties the two sides together: it is even when the record is complete, and the reader
 * relies on it to reject copies taken during a write. The last case runs both sides at once.
 */
#include "audio_services/head_pose_transport.hpp"
#include "platform/folders.hpp"
#include "platform/shared_file.hpp"
#include "tallomir/windows/apo-runtime/head_pose_record.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

namespace zemb::system_audio {
namespace {

using tallomir::windows::HeadPose;
using tallomir::windows::HeadPoseReadResult;
using tallomir::windows::HeadPoseRecord;

// A fresh machine root per case; the record is looked at through a mapping of its own, as the
// processing object maps it.
class HeadPoseFileTest : public ::testing::Test {
protected:
    // The variable belongs to the whole process, so the old value is kept and put back in
    // TearDown; otherwise later cases would look under this case's folder.
    void SetUp() override {
        saved_ = platform::environmentVariable("ZEMB_PLATFORM_ROOT");
        platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", (folder_.path() / "root").string());
    }
    void TearDown() override { platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", saved_); }

    // This lies beside the redirected root and not inside it, so only the case for the default
    // place depends on the variable.
    std::filesystem::path path() const { return folder_.path() / "runtime" / "head-pose-v1.bin"; }
    // The transport must exist first, since this opens a file and does not create one. The
    // returned reference points into view_: it lives as long as the fixture, but a second call
    // replaces the view and leaves earlier references dangling.
    HeadPoseRecord& mapRecord() {
        auto file = platform::openSharedFile(path(), platform::MapAccess::ReadWrite);
        EXPECT_TRUE(file);
        auto view = file->map(platform::MapAccess::ReadWrite, sizeof(HeadPoseRecord));
        EXPECT_TRUE(view);
        view_ = std::move(*view);
        return *reinterpret_cast<HeadPoseRecord*>(view_.data());
    }
    // The other side changes the counter through shared memory, so a plain read would be a data
    // race. The cast is needed because atomic_ref is used here on a non-const type; the value is
    // only loaded.
    static std::uint32_t sequence(const HeadPoseRecord& r) {
        return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(r.sequence)).load();
    }

    // Members are destroyed in reverse order, so view_ is released before folder_ goes. Windows
    // does not let a file be deleted while it is mapped.
    zemb::test::TemporaryFolder folder_{"audio_services"};
    std::optional<std::string> saved_;
    platform::MappedView view_;
};

// A rotation by angle about z: the quaternion holds half the angle, and cosine and sine together
// give it unit length, which publish demands.
HeadPoseFrame frame(double angle, std::int64_t stamp, std::uint64_t count) {
    HeadPoseFrame f;
    f.w = std::cos(angle / 2);
    f.z = std::sin(angle / 2);
    f.timestampNs = stamp;
    f.sampleCount = count;
    f.state = 2;
    f.consumerActive = true;
    return f;
}

TEST_F(HeadPoseFileTest, NewFileHoldsTheIdentityRecord) {
    auto transport = createHeadPoseTransportAt(path());
    ASSERT_TRUE(transport);
    EXPECT_EQ(std::filesystem::file_size(path()), 96u);
    const auto& r = mapRecord();
    EXPECT_EQ(std::memcmp(r.magic, "HEADPOS1", 8), 0);
    EXPECT_EQ(r.version, 1u);
    EXPECT_EQ(r.size, 96u);
    EXPECT_EQ(r.reserved, 0u);
    // Creating the file is not an update: both the sequence and the publish count start at 0, and
    // w = 1 makes the pose the identity.
    EXPECT_EQ(sequence(r), 0u);
    EXPECT_EQ(r.pose.w, 1.0);
    EXPECT_EQ(r.pose.x, 0.0);
    EXPECT_EQ(r.pose.publishCount, 0u);
}

TEST_F(HeadPoseFileTest, DefaultPlaceIsTheRuntimeFolderOfTheMachineData) {
    auto transport = createHeadPoseTransport();
    ASSERT_TRUE(transport);
    EXPECT_EQ(headPoseFilePath(), *platform::machineDataFolder() / "runtime" / "head-pose-v1.bin");
    EXPECT_TRUE(std::filesystem::exists(headPoseFilePath()));
}

TEST_F(HeadPoseFileTest, PublishMovesTheCounterByTwoAndCountsUpdates) {
    auto transport = createHeadPoseTransportAt(path());
    ASSERT_TRUE(transport);
    auto& r = mapRecord();
    ASSERT_TRUE(transport->publish(frame(0.5, 123, 7)));
    // One step makes the counter odd before the fields are written and a second makes it even
    // afterwards, so a finished update adds 2.
    EXPECT_EQ(sequence(r), 2u);
    EXPECT_EQ(r.pose.publishCount, 1u);
    EXPECT_EQ(r.pose.timestampNs, 123);
    EXPECT_EQ(r.pose.sampleSequence, 7u);
    EXPECT_EQ(r.pose.trackingStatus, 2u);
    EXPECT_EQ(r.pose.enabled, 1u);

    // A writer that stopped midway left the counter odd: the next update first makes it even.
    std::atomic_ref<std::uint32_t>(r.sequence).store(7);
    ASSERT_TRUE(transport->publish(frame(0.1, 124, 8)));
    // 7 is first raised to 8 and the update then adds its usual 2. The publish count just goes
    // from 1 to 2, as it counts finished updates and not counter steps.
    EXPECT_EQ(sequence(r), 10u);
    EXPECT_EQ(r.pose.publishCount, 2u);
}

TEST_F(HeadPoseFileTest, RefusesPosesOutsideTheRecordRules) {
    auto transport = createHeadPoseTransportAt(path());
    ASSERT_TRUE(transport);
    auto& r = mapRecord();
    // Each of these frames departs from the default in one field, so each refusal has one cause.
    HeadPoseFrame notUnit;
    notUnit.w = 2.0;
    HeadPoseFrame notFinite;
    notFinite.x = std::nan("");
    HeadPoseFrame badState;
    badState.state = 5;
    HeadPoseFrame negativeState;
    negativeState.state = -1;
    for (const auto& f : {notUnit, notFinite, badState, negativeState}) EXPECT_FALSE(transport->publish(f));
    // A refused frame must not even start a write: the counter stays at 0, and readers never see
    // it odd.
    EXPECT_EQ(sequence(r), 0u);
    EXPECT_EQ(r.pose.publishCount, 0u);

    // A header damaged by someone else: nothing is written until the file is opened again.
    r.version = 3;
    // The frame itself is valid, so the refusal can come only from the changed version in the
    // header.
    EXPECT_FALSE(transport->publish(frame(0.0, 1, 1)));
    EXPECT_EQ(sequence(r), 0u);
}

TEST_F(HeadPoseFileTest, KeepsAValidRecordAndRefusesAFileOfAnotherSize) {
    {
        auto transport = createHeadPoseTransportAt(path());
        ASSERT_TRUE(transport);
        ASSERT_TRUE(transport->publish(frame(0.3, 55, 3)));
    }
    auto again = createHeadPoseTransportAt(path());
    ASSERT_TRUE(again);
    const auto& r = mapRecord();
    // Still 2, so opening an existing valid file neither resets the record nor counts as an
    // update.
    EXPECT_EQ(sequence(r), 2u);
    EXPECT_EQ(r.pose.timestampNs, 55);

    const auto other = folder_.path() / "other" / "head-pose-v1.bin";
    std::filesystem::create_directories(other.parent_path());
    // The temporary stream closes at the end of this statement, so all 100 bytes are in the file
    // before the transport looks at its size.
    std::ofstream(other, std::ios::binary) << std::string(100, '\0');
    EXPECT_FALSE(createHeadPoseTransportAt(other));
    // The refused file keeps its size: it is neither cut nor extended to 96 bytes.
    EXPECT_EQ(std::filesystem::file_size(other), 100u);
}

// Every field of the frame a writer publishes derives from one counter, so a copy that mixes two
// updates shows.
TEST_F(HeadPoseFileTest, ReaderNeverSeesATornRecord) {
    auto transport = createHeadPoseTransportAt(path());
    ASSERT_TRUE(transport);
    const auto& r = mapRecord();
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> accepted{0};
    std::uint64_t busy = 0;
    std::thread reader([&] {
        HeadPose copy;
        while (!done.load()) {
            switch (tallomir::windows::readHeadPose(r, copy)) {
                case HeadPoseReadResult::Ok: {
                    ++accepted;
                    // The untouched record passes these checks too: with k = 0 the counts are 0, w
                    // is 1 and z is 0. The reader can therefore start before the first update.
                    const auto k = static_cast<double>(copy.sampleSequence);
                    ASSERT_EQ(copy.timestampNs, static_cast<std::int64_t>(copy.sampleSequence));
                    ASSERT_EQ(copy.publishCount, copy.sampleSequence);
                    ASSERT_DOUBLE_EQ(copy.w, std::cos(k * 1e-3 / 2));
                    ASSERT_DOUBLE_EQ(copy.z, std::sin(k * 1e-3 / 2));
                    break;
                }
                // Busy is an expected answer while the writer is in the middle of an update; the
                // loop simply tries again.
                case HeadPoseReadResult::Busy: ++busy; break;
                case HeadPoseReadResult::Invalid: FAIL() << "invalid record"; break;
            }
        }
    });
    // The writer keeps going until the reader has taken many copies while it ran.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::uint64_t k = 0;
    // Both a minimum of updates and a minimum of accepted copies are required, since a reader that
    // started late would otherwise prove little. The time limit ends the loop if the reader has
    // stopped on a failed check.
    while ((k < 20000 || accepted.load() < 2000) && std::chrono::steady_clock::now() < limit) {
        // k starts at 1 and rises with each publish, so it equals the record's own publish count,
        // which the reader compares with it.
        ++k;
        ASSERT_TRUE(transport->publish(frame(static_cast<double>(k) * 1e-3, static_cast<std::int64_t>(k), k)));
    }
    done.store(true);
    reader.join();
    EXPECT_GE(accepted.load(), 2000u);
}

}  // namespace
}  // namespace zemb::system_audio
