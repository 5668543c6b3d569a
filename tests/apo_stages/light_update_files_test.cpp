// The head-pose record and the prepared-audio channel beside the runtime control file: their
// names, the exact sizes and headers they are mapped with, and the intervals of their retries.
#include "tallomir/windows/apo-runtime/light_update_files.hpp"

#include "platform/shared_file.hpp"
#include "tallomir/windows/prepared_audio_channel.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace tallomir::windows;

class LightUpdateFilesTest : public ::testing::Test {
protected:
    zemb::test::TemporaryFolder temporary{"apo-light"};
    std::filesystem::path root = temporary / "Tallomir";
    const std::string endpoint = "{0.0.0.00000000}.{Lautsprecher-ä}";

    // A file of `size` bytes whose first bytes are `header` (as many as fit).
    platform::MappedView createFile(const std::filesystem::path& path, std::uint64_t size,
                                    const std::vector<std::uint8_t>& header) {
        EXPECT_TRUE(platform::createSharedRuntimeFile(path, size).ok());
        auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
        auto view = file->map(platform::MapAccess::ReadWrite);
        std::memcpy(view->data(), header.data(), std::min<std::size_t>(header.size(), size));
        return std::move(*view);
    }
    static std::vector<std::uint8_t> headPoseHeader() {
        HeadPoseRecord record{};
        initHeadPoseRecord(record);
        std::vector<std::uint8_t> bytes(sizeof record);
        std::memcpy(bytes.data(), &record, sizeof record);
        return bytes;
    }
    static std::vector<std::uint8_t> channelHeader() {
        std::vector<std::uint8_t> bytes(kPreparedAudioChannelBytes);
        PreparedAudioChannel(bytes.data()).init();
        return bytes;
    }
};

TEST_F(LightUpdateFilesTest, NamesFollowTheRuntimeFolderAndTheSanitizedId) {
    EXPECT_EQ(headPoseFilePath(root), root / "runtime" / "head-pose-v1.bin");
    EXPECT_EQ(preparedAudioChannelPath(root, endpoint),
              root / "runtime" / "_0_0_0_00000000___Lautsprecher-___.prepared-audio-v7.bin");
}

// Files of a wrong size are never mapped and are tried again only after their interval; the
// right size is then mapped on the next due attempt.
TEST_F(LightUpdateFilesTest, WrongSizesAreRetriedOnTheirOwnIntervals) {
    std::filesystem::create_directories(root / "runtime");
    for (const std::uint64_t size : {95u, 97u}) {
        std::filesystem::remove(headPoseFilePath(root));
        createFile(headPoseFilePath(root), size, headPoseHeader());
        LightUpdateFiles files(root, endpoint);
        files.service(1000);
        EXPECT_EQ(files.headPose(), nullptr) << size;
    }
    std::filesystem::remove(headPoseFilePath(root));
    createFile(preparedAudioChannelPath(root, endpoint), kPreparedAudioChannelBytes - 1, channelHeader());

    LightUpdateFiles files(root, endpoint);
    files.service(1000);
    EXPECT_EQ(files.headPose(), nullptr);
    EXPECT_EQ(files.channel(), nullptr);
    createFile(headPoseFilePath(root), sizeof(HeadPoseRecord), headPoseHeader());
    std::filesystem::remove(preparedAudioChannelPath(root, endpoint));
    createFile(preparedAudioChannelPath(root, endpoint), kPreparedAudioChannelBytes, channelHeader());

    files.service(1099);
    EXPECT_EQ(files.channel(), nullptr);  // 100 ms not yet passed
    files.service(1100);
    EXPECT_NE(files.channel(), nullptr);
    EXPECT_EQ(files.headPose(), nullptr);  // 500 ms not yet passed
    files.service(1499);
    EXPECT_EQ(files.headPose(), nullptr);
    files.service(1500);
    ASSERT_NE(files.headPose(), nullptr);
    HeadPose pose;
    EXPECT_EQ(readHeadPose(*files.headPose(), pose), HeadPoseReadResult::Ok);
    EXPECT_EQ(pose.w, 1.0);
}

TEST_F(LightUpdateFilesTest, TheChannelNeedsItsHeaderAndAnEndpointAndCountsRequests) {
    std::filesystem::create_directories(root / "runtime");
    auto bad = channelHeader();
    bad[8] = 6;  // version 6
    auto view = createFile(preparedAudioChannelPath(root, endpoint), kPreparedAudioChannelBytes, bad);
    LightUpdateFiles files(root, endpoint);
    files.service(0);
    EXPECT_EQ(files.channel(), nullptr);
    EXPECT_EQ(files.channelChangeCounter(), 0u);

    PreparedAudioChannel(view.data()).init();
    files.service(100);
    ASSERT_NE(files.channel(), nullptr);
    PreparedGraphRequest request{};
    request.ownerToken = 7;  // a clear request
    std::uint64_t generation = 0;
    ASSERT_TRUE(PreparedAudioChannel(view.data()).writeGraphRequest(request, generation));
    EXPECT_NE(files.channelChangeCounter(), 0u);

    files.closeChannel();
    EXPECT_EQ(files.channel(), nullptr);
    EXPECT_EQ(files.channelChangeCounter(), 0u);

    // An object that found no endpoint never opens a channel.
    LightUpdateFiles anonymous(root, "");
    anonymous.service(0);
    EXPECT_EQ(anonymous.channel(), nullptr);
}

}  // namespace
