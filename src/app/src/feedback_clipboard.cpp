#include "feedback_clipboard.hpp"

#include "feedback/feedback_attachments.hpp"
#include "platform/clipboard.hpp"

#include <stb_image.h>

#include <memory>
#include <string>

namespace zemb {

namespace {

constexpr std::size_t kBitmapHeaderBytes = 40;
constexpr std::size_t kBmpFileHeaderBytes = 14;

void putU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A 32-bit BI_RGB header; a negative height marks the rows top to bottom.
std::vector<std::uint8_t> bitmapHeader(int width, int height) {
    std::vector<std::uint8_t> block(kBitmapHeaderBytes, 0);
    putU32(block, 0, kBitmapHeaderBytes);
    putU32(block, 4, static_cast<std::uint32_t>(width));
    putU32(block, 8, static_cast<std::uint32_t>(-height));
    block[12] = 1;   // planes
    block[14] = 32;  // bits per pixel
    return block;
}

}  // namespace

std::vector<std::uint8_t> bitmapBlockFromPng(std::span<const std::uint8_t> png) {
    if (png.empty() || png.size() > static_cast<std::size_t>(INT32_MAX)) return {};
    int width = 0, height = 0, channels = 0;
    const auto* bytes = reinterpret_cast<const stbi_uc*>(png.data());
    const int length = static_cast<int>(png.size());
    if (stbi_info_from_memory(bytes, length, &width, &height, &channels) == 0) return {};
    // A picture over the limit keeps its size in the header, so the paste names the reason.
    if (width > feedback::kClipboardPictureLimit || height > feedback::kClipboardPictureLimit)
        return bitmapHeader(width, height);
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(bytes, length, &width, &height, &channels, 4), stbi_image_free);
    if (!pixels) return {};
    std::vector<std::uint8_t> block = bitmapHeader(width, height);
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    block.resize(kBitmapHeaderBytes + count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const stbi_uc* rgba = pixels.get() + i * 4;
        std::uint8_t* bgra = block.data() + kBitmapHeaderBytes + i * 4;
        bgra[0] = rgba[2];
        bgra[1] = rgba[1];
        bgra[2] = rgba[0];
        bgra[3] = rgba[3];
    }
    return block;
}

std::vector<std::uint8_t> bitmapBlockFromBmpFile(std::span<const std::uint8_t> bmp) {
    if (bmp.size() <= kBmpFileHeaderBytes || bmp[0] != 'B' || bmp[1] != 'M') return {};
    return std::vector<std::uint8_t>(bmp.begin() + kBmpFileHeaderBytes, bmp.end());
}

std::optional<std::vector<std::uint8_t>> desktopClipboardBitmap(bool& busy) {
    static const std::string kTypes[] = {"image/bmp", "image/png"};
    const platform::ClipboardData data = platform::readClipboard(kTypes);
    busy = data.status == platform::ClipboardReadStatus::Busy;
    switch (data.status) {
        case platform::ClipboardReadStatus::Read:
            return data.type == "image/bmp" ? bitmapBlockFromBmpFile(data.bytes) : bitmapBlockFromPng(data.bytes);
        case platform::ClipboardReadStatus::Unreadable: return std::vector<std::uint8_t>{};
        default: return std::nullopt;
    }
}

}  // namespace zemb
