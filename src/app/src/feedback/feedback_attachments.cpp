/*
 * Prepares what a feedback form attaches: it loads size-limited files, recognises PNG and JPEG
 * data, words a size for display and decodes clipboard bitmaps. The functions share no state and
 * can be called in any order. Failures come back as empty results, and the bitmap decoder adds a
 * message for the user.
 */
#include "feedback/feedback_attachments.hpp"

#include <cstring>
#include <fstream>
#include <system_error>

namespace zemb::feedback {

namespace {

// Reads little-endian, so the bytes 28 00 00 00 give 40. The caller must make sure that four bytes
// exist from `at` on.
std::uint32_t readU32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> readFileLimited(const std::filesystem::path& path, std::uint64_t limit) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // The limit is tested before the buffer is allocated, so an oversized file costs no memory.
    if (error || size == 0 || size > limit) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // This also covers a file that did not open: nothing is read then, and size is at least 1
    // here.
    if (static_cast<std::uint64_t>(in.gcount()) != size) return std::nullopt;
    return bytes;
}

std::string detectImageMimeType(std::span<const std::uint8_t> b) {
    if (b.size() >= 5 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return "image/png";
    if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "image/jpeg";
    return {};
}

// Sizes round down, but not below 1 KB: 500 bytes give "1 KB", 1048575 give "1023 KB" and 1572864
// give "1 MB".
std::string formatAttachmentSize(std::uint64_t bytes) {
    if (bytes < 1048576) return std::to_string(std::max<std::uint64_t>(1, bytes / 1024)) + " KB";
    return std::to_string(bytes / 1048576) + " MB";
}

std::optional<RgbaPicture> pictureFromBitmapBlock(std::span<const std::uint8_t> block, std::string& error) {
    const std::string unreadable = "The clipboard's picture is in a format Zembroline cannot read.";
    if (block.size() < 40) {
        error = "The clipboard's picture could not be read.";
        return std::nullopt;
    }
    const std::uint32_t headerSize = readU32(block, 0);
    const auto width = static_cast<std::int32_t>(readU32(block, 4));
    const auto rawHeight = static_cast<std::int32_t>(readU32(block, 8));
    const std::uint16_t bitCount = static_cast<std::uint16_t>(block[14] | block[15] << 8);
    const std::uint32_t compression = readU32(block, 16);
    // Widened to 64 bits first, because the lowest 32-bit value has no positive counterpart in 32
    // bits.
    const std::int64_t height = rawHeight < 0 ? -static_cast<std::int64_t>(rawHeight) : rawHeight;
    if (width < 1 || width > kClipboardPictureLimit || height < 1 || height > kClipboardPictureLimit ||
        (bitCount != 24 && bitCount != 32) || (compression != 0 && compression != 3)) {
        error = unreadable;
        return std::nullopt;
    }
    // With a 40-byte header, compression 3 puts three 4-byte masks before the pixels, so they
    // start at 40 + 12 = 52.
    const std::size_t start = headerSize + (compression == 3 && headerSize == 40 ? 12u : 0u);
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits fill 15 bytes and take (120 +
    // 31) / 32 * 4 = 16.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * bitCount + 31) / 32 * 4;
    // A block shorter than its rows would read past the clipboard's data.
    if (headerSize < 40 || start > block.size() || (block.size() - start) / rowBytes < static_cast<std::size_t>(height)) {
        error = "The clipboard's picture could not be read.";
        return std::nullopt;
    }
    RgbaPicture picture;
    picture.width = width;
    picture.height = static_cast<std::int32_t>(height);
    picture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const std::size_t step = bitCount / 8;
    for (std::int64_t y = 0; y < height; ++y) {
        // With a positive height of 3, output row 0 comes from stored row 2.
        const std::int64_t sourceRow = rawHeight > 0 ? height - 1 - y : y;  // bottom-up when positive
        const std::uint8_t* row = block.data() + start + static_cast<std::size_t>(sourceRow) * rowBytes;
        std::uint8_t* out = picture.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row + static_cast<std::size_t>(x) * step;
            // The block stores blue, green, red, so the outer two swap places. A fourth byte in
            // 32-bit pixels is skipped and alpha is set to 255.
            out[x * 4 + 0] = p[2];
            out[x * 4 + 1] = p[1];
            out[x * 4 + 2] = p[0];
            out[x * 4 + 3] = 255;
        }
    }
    return picture;
}

}  // namespace zemb::feedback
