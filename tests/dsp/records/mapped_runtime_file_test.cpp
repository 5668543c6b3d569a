// The engine's holder of a shared runtime file that another process creates: exact size, a
// validator, one attempt per 500 ms, and a view that readers see only once it is valid.
#include "tallomir/windows/apo-runtime/head_pose_record.hpp"
#include "tallomir/windows/apo-runtime/mapped_runtime_file.hpp"

#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace tallomir::windows {
namespace {

bool acceptAll(const std::uint8_t*, std::uint64_t) { return true; }
bool firstByteIsSeven(const std::uint8_t* view, std::uint64_t) { return view[0] == 7; }
bool validHeadPose(const std::uint8_t* view, std::uint64_t size) {
    return size == sizeof(HeadPoseRecord) && isValidHeadPoseRecord(*reinterpret_cast<const HeadPoseRecord*>(view));
}

TEST(MappedRuntimeFile, OpensOnlyAnExistingFileOfTheExactSizeAtMostTwiceASecond) {
    zemb::test::TemporaryFolder folder("mapped");
    const auto path = folder.path() / "runtime" / "feed.bin";
    MappedRuntimeFile file(64, acceptAll, path);
    EXPECT_FALSE(file.tryOpen(1000));  // missing
    EXPECT_TRUE(file.attempted());
    ASSERT_TRUE(platform::createSharedRuntimeFile(path, 64).ok());
    EXPECT_FALSE(file.tryOpen(1499));  // not due: the file system is not asked
    EXPECT_EQ(nullptr, file.view());
    ASSERT_TRUE(file.tryOpen(1500));
    ASSERT_NE(nullptr, file.view());
    EXPECT_TRUE(file.tryOpen(1501));  // open stays open

    // The view is the file: a second holder sees what the first writes.
    MappedRuntimeFile other(64, acceptAll, path);
    ASSERT_TRUE(other.tryOpen(0));
    file.view()[10] = 42;
    EXPECT_EQ(42, other.view()[10]);

    // The same path keeps the mapping; another path closes it and attempts at once.
    file.setPath(path);
    EXPECT_NE(nullptr, file.view());
    file.setPath(folder.path() / "elsewhere.bin");
    EXPECT_EQ(nullptr, file.view());
    EXPECT_FALSE(file.attempted());
    EXPECT_FALSE(file.tryOpen(1502));
    EXPECT_EQ(2002u, file.nextAttemptMs());
    file.close();
    EXPECT_FALSE(file.attempted());
    EXPECT_EQ(0u, file.nextAttemptMs());

    MappedRuntimeFile empty(64, acceptAll, {});
    EXPECT_FALSE(empty.tryOpen(0));
    EXPECT_FALSE(empty.attempted());
}

TEST(MappedRuntimeFile, WrongSizesAndRefusedContentsAreNeverMapped) {
    zemb::test::TemporaryFolder folder("mapped");
    for (const std::uint64_t size : {63u, 65u}) {
        const auto path = folder.path() / ("size" + std::to_string(size));
        ASSERT_TRUE(platform::createSharedRuntimeFile(path, size).ok());
        MappedRuntimeFile file(64, acceptAll, path);
        EXPECT_FALSE(file.tryOpen(0)) << size;
        EXPECT_EQ(nullptr, file.view());
    }
    const auto path = folder.path() / "checked.bin";
    ASSERT_TRUE(platform::createSharedRuntimeFile(path, 64).ok());
    MappedRuntimeFile checked(64, firstByteIsSeven, path);
    EXPECT_FALSE(checked.tryOpen(0));
    MappedRuntimeFile noValidator(64, nullptr, path);
    EXPECT_FALSE(noValidator.tryOpen(0));
    {
        auto writer = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
        ASSERT_TRUE(writer.ok());
        auto view = writer->map(platform::MapAccess::ReadWrite);
        ASSERT_TRUE(view.ok());
        view->data()[0] = 7;
    }
    EXPECT_FALSE(checked.tryOpen(499));
    EXPECT_TRUE(checked.tryOpen(500));
}

// The head-pose file: the main program initialises and writes it, the engine's holder maps it
// once the record is valid and reads poses through the published view.
TEST(MappedRuntimeFile, CarriesTheHeadPoseRecord) {
    zemb::test::TemporaryFolder folder("mapped");
    const auto path = folder.path() / "head-pose-v1.bin";
    ASSERT_TRUE(platform::createSharedRuntimeFile(path, sizeof(HeadPoseRecord)).ok());
    MappedRuntimeFile reader(sizeof(HeadPoseRecord), validHeadPose, path);
    EXPECT_FALSE(reader.tryOpen(0));  // all zero: not a record yet

    auto writerFile = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
    ASSERT_TRUE(writerFile.ok());
    auto writerView = writerFile->map(platform::MapAccess::ReadWrite);
    ASSERT_TRUE(writerView.ok());
    auto* record = reinterpret_cast<HeadPoseRecord*>(writerView->data());
    initHeadPoseRecord(*record);
    HeadPose pose;
    pose.w = 0.5;
    pose.x = 0.5;
    pose.y = 0.5;
    pose.z = 0.5;
    pose.enabled = 1;
    ASSERT_TRUE(writeHeadPose(*record, pose));

    ASSERT_TRUE(reader.tryOpen(500));
    HeadPose seen;
    ASSERT_EQ(HeadPoseReadResult::Ok, readHeadPose(*reinterpret_cast<HeadPoseRecord*>(reader.view()), seen));
    EXPECT_EQ(0.5, seen.x);
    EXPECT_EQ(1u, seen.publishCount);
}

// Another process shortens, restores and replaces the file while the engine reads it: reads give
// zeros that no record passes (never a bus error), and the holder maps the file at the path over
// the same view once it checks out again.
TEST(MappedRuntimeFile, FollowsAFileShortenedOrReplacedUnderItsView) {
    zemb::test::TemporaryFolder folder("mapped");
    const auto path = folder.path() / "head-pose-v1.bin";
    const auto writePose = [](const std::filesystem::path& at, double x) {
        auto file = platform::openSharedFile(at, platform::MapAccess::ReadWrite);
        ASSERT_TRUE(file.ok());
        auto view = file->map(platform::MapAccess::ReadWrite);
        ASSERT_TRUE(view.ok());
        auto* record = reinterpret_cast<HeadPoseRecord*>(view->data());
        initHeadPoseRecord(*record);
        HeadPose pose;
        pose.w = std::sqrt(1.0 - x * x);
        pose.x = x;
        pose.enabled = 1;
        ASSERT_TRUE(writeHeadPose(*record, pose));
    };
    const auto readX = [](const MappedRuntimeFile& reader) {
        HeadPose seen;
        const auto result = readHeadPose(*reinterpret_cast<HeadPoseRecord*>(reader.view()), seen);
        return result == HeadPoseReadResult::Ok ? seen.x : -1.0;
    };
    ASSERT_TRUE(platform::createSharedRuntimeFile(path, sizeof(HeadPoseRecord)).ok());
    writePose(path, 0.25);
    MappedRuntimeFile reader(sizeof(HeadPoseRecord), validHeadPose, path);
    ASSERT_TRUE(reader.tryOpen(0));
    std::uint8_t* const view = reader.view();
    EXPECT_EQ(0.25, readX(reader));

    std::filesystem::resize_file(path, 0);
    EXPECT_EQ(-1.0, readX(reader));  // zeros: not a record
    EXPECT_TRUE(reader.tryOpen(1));  // still too short: the view stays, reading zeros
    EXPECT_EQ(-1.0, readX(reader));
    std::filesystem::resize_file(path, sizeof(HeadPoseRecord));
    writePose(path, 0.5);
    EXPECT_TRUE(reader.tryOpen(2));
    EXPECT_EQ(view, reader.view());
    EXPECT_EQ(0.5, readX(reader));

    // Replaced by a rename: seen at the next look, not before.
    const auto replacement = folder.path() / "new.bin";
    ASSERT_TRUE(platform::createSharedRuntimeFile(replacement, sizeof(HeadPoseRecord)).ok());
    writePose(replacement, 0.75);
    std::filesystem::rename(replacement, path);
    EXPECT_TRUE(reader.tryOpen(3));
    EXPECT_EQ(0.5, readX(reader));
    EXPECT_TRUE(reader.tryOpen(3 + MappedRuntimeFile::kRetryMs));
    EXPECT_EQ(view, reader.view());
    EXPECT_EQ(0.75, readX(reader));
}

}  // namespace
}  // namespace tallomir::windows
