#pragma once
// What the feedback form attaches: files read only when they are small enough, their picture
// type told from their first bytes, their size as a short label, and a clipboard bitmap
// (a device-independent bitmap block) turned into RGBA pixels.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zemb::feedback {

// 8 MiB: the most a screenshot, a pasted picture as PNG, or the logs archive may have.
inline constexpr std::uint64_t kAttachmentLimit = 8388608;
// The widest and highest clipboard picture taken.
inline constexpr std::int32_t kClipboardPictureLimit = 16384;

// The file's bytes; nothing when its size cannot be read, is 0 or over `limit`, or the read
// comes short.
std::optional<std::vector<std::uint8_t>> readFileLimited(const std::filesystem::path& path, std::uint64_t limit);
// "image/png", "image/jpeg", or "" for anything else.
std::string detectImageMimeType(std::span<const std::uint8_t> bytes);
// "1 KB" .. "1023 KB", then whole MB.
std::string formatAttachmentSize(std::uint64_t bytes);

struct RgbaPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // rows top to bottom, fully opaque
};

// A bitmap block as the clipboard holds it (header, optional masks, pixel rows). Nothing with
// `error` set when its size, depth or compression cannot be read.
std::optional<RgbaPicture> pictureFromBitmapBlock(std::span<const std::uint8_t> block, std::string& error);

}  // namespace zemb::feedback
