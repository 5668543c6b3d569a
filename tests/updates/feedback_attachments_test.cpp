#include "feedback/feedback_attachments.hpp"

#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zemb {
namespace {

using namespace feedback;

std::vector<std::uint8_t> bitmapBlock(std::int32_t width, std::int32_t height, std::uint16_t bits,
                                      std::uint32_t compression, std::size_t pixelBytes) {
    std::vector<std::uint8_t> block(40 + (compression == 3 ? 12 : 0) + pixelBytes, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, static_cast<std::uint32_t>(width));
    put32(8, static_cast<std::uint32_t>(height));
    block[14] = static_cast<std::uint8_t>(bits);
    put32(16, compression);
    return block;
}

TEST(FeedbackAttachments, FilesTypesAndSizes) {
    test::TemporaryFolder folder("attachments");
    const auto write = [&](const char* name, std::vector<std::uint8_t> bytes) {
        std::ofstream(folder.path() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return folder.path() / name;
    };
    std::vector<std::uint8_t> png(kAttachmentLimit, 0);
    png[0] = 0x89, png[1] = 'P', png[2] = 'N', png[3] = 'G';
    const auto exact = write("exact.jpg", png);
    ASSERT_TRUE(readFileLimited(exact, kAttachmentLimit));
    EXPECT_EQ(detectImageMimeType(*readFileLimited(exact, kAttachmentLimit)), "image/png");
    png.push_back(0);
    EXPECT_FALSE(readFileLimited(write("over.png", png), kAttachmentLimit));
    EXPECT_FALSE(readFileLimited(write("empty.png", {}), kAttachmentLimit));
    EXPECT_FALSE(readFileLimited(folder.path() / "missing.png", kAttachmentLimit));
    const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
    EXPECT_EQ(detectImageMimeType(gif), "");
    EXPECT_EQ(detectImageMimeType(jpeg), "image/jpeg");
    EXPECT_EQ(formatAttachmentSize(1500), "1 KB");
    EXPECT_EQ(formatAttachmentSize(5000), "4 KB");
    EXPECT_EQ(formatAttachmentSize(10), "1 KB");
    EXPECT_EQ(formatAttachmentSize(3000000), "2 MB");
}

TEST(FeedbackAttachments, ClipboardBitmapsBecomeOpaqueRgbaTheRightWayUp) {
    std::string error;
    // 1 x 2, 32-bit, top-down: first row blue, second row red with a transparent alpha.
    auto block = bitmapBlock(1, -2, 32, 0, 8);
    const std::uint8_t pixels[] = {255, 0, 0, 0, 0, 0, 255, 0};
    std::copy(std::begin(pixels), std::end(pixels), block.begin() + 40);
    auto picture = pictureFromBitmapBlock(block, error);
    ASSERT_TRUE(picture) << error;
    EXPECT_EQ(picture->pixels, (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 0, 0, 255}));
    // The same rows bottom-up, as 24-bit with 4-byte row padding and the masks after the header.
    block = bitmapBlock(1, 2, 24, 3, 8);
    const std::uint8_t rows[] = {0, 0, 255, 0, 255, 0, 0, 0};
    std::copy(std::begin(rows), std::end(rows), block.begin() + 52);
    picture = pictureFromBitmapBlock(block, error);
    ASSERT_TRUE(picture) << error;
    EXPECT_EQ(picture->pixels, (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 0, 0, 255}));

    const std::string unreadable = "The clipboard's picture is in a format Zembroline cannot read.";
    for (const auto& bad : {bitmapBlock(1, 1, 16, 0, 4), bitmapBlock(1, 1, 8, 0, 4), bitmapBlock(16385, 1, 32, 0, 4),
                            bitmapBlock(1, 1, 32, 1, 4), bitmapBlock(0, 1, 32, 0, 4)}) {
        error.clear();
        EXPECT_FALSE(pictureFromBitmapBlock(bad, error));
        EXPECT_EQ(error, unreadable);
    }
    // A block shorter than its rows is not read past its end.
    error.clear();
    EXPECT_FALSE(pictureFromBitmapBlock(bitmapBlock(100, 100, 32, 0, 4), error));
    EXPECT_EQ(error, "The clipboard's picture could not be read.");
}

}  // namespace
}  // namespace zemb
