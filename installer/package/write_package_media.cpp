// Writes the binary files the package carries that are made rather than copied: the program's
// icon (32 × 32, 32-bit colour with alpha), the demonstration convolution response (a short
// synthetic room: a direct impulse and a decaying, deterministic tail) and the pictures of the
// package's own dialogs (banner, dialog side picture, information and warning icons, new-folder
// and up-folder buttons).
//   write_package_media <icon path> <response path> <dialog pictures folder>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::vector<std::uint8_t> icon() {
    constexpr int kSize = 32;
    const std::uint32_t pixelBytes = kSize * kSize * 4;
    const std::uint32_t maskBytes = kSize * 4;  // one bit a pixel, rows padded to 4 bytes
    const std::uint32_t imageBytes = 40 + pixelBytes + maskBytes;
    std::vector<std::uint8_t> out;
    put16(out, 0), put16(out, 1), put16(out, 1);                 // icon directory, one image
    out.push_back(kSize), out.push_back(kSize), out.push_back(0), out.push_back(0);
    put16(out, 1), put16(out, 32), put32(out, imageBytes), put32(out, 22);
    put32(out, 40), put32(out, kSize), put32(out, kSize * 2);     // the height counts the mask
    put16(out, 1), put16(out, 32), put32(out, 0), put32(out, pixelBytes);
    put32(out, 0), put32(out, 0), put32(out, 0), put32(out, 0);
    for (int y = kSize - 1; y >= 0; --y) {  // bottom-up rows
        for (int x = 0; x < kSize; ++x) {
            const double dx = x + 0.5 - kSize / 2.0, dy = y + 0.5 - kSize / 2.0;
            const double r = std::sqrt(dx * dx + dy * dy);
            const bool disc = r < 15.0;
            // A teal disc with a lighter curve through it: an equaliser's response.
            const double curve = kSize / 2.0 + 5.0 * std::sin((x - 2) * 0.35);
            const bool line = disc && std::fabs(y - curve) < 1.6;
            const std::uint8_t alpha = disc ? 255 : 0;
            out.push_back(line ? 0xF0 : 0x8A);  // blue
            out.push_back(line ? 0xF4 : 0x7A);  // green
            out.push_back(line ? 0xE8 : 0x12);  // red
            out.push_back(alpha);
        }
    }
    out.insert(out.end(), maskBytes, 0);  // the alpha channel decides; the mask shows everything
    return out;
}

// A 24-bit picture, bottom-up rows padded to 4 bytes; `colour` gives 0xRRGGBB for each pixel.
template <typename Colour>
std::vector<std::uint8_t> bitmap(int width, int height, Colour colour) {
    const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    const std::uint32_t pixelBytes = rowBytes * static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> out{'B', 'M'};
    put32(out, 54 + pixelBytes), put32(out, 0), put32(out, 54);
    put32(out, 40), put32(out, static_cast<std::uint32_t>(width)), put32(out, static_cast<std::uint32_t>(height));
    put16(out, 1), put16(out, 24), put32(out, 0), put32(out, pixelBytes);
    put32(out, 2835), put32(out, 2835), put32(out, 0), put32(out, 0);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t rgb = colour(x, y);
            out.push_back(static_cast<std::uint8_t>(rgb)), out.push_back(static_cast<std::uint8_t>(rgb >> 8));
            out.push_back(static_cast<std::uint8_t>(rgb >> 16));
        }
        out.insert(out.end(), rowBytes - static_cast<std::uint32_t>(width) * 3, 0);
    }
    return out;
}

// The banner across the top of the inner dialogs and the picture at the side of the first and
// last ones: white with the icon's teal at the right or the left.
std::vector<std::uint8_t> banner() {
    return bitmap(493, 58, [](int x, int) { return x > 420 ? 0x127A8Au : 0xFFFFFFu; });
}
std::vector<std::uint8_t> sidePicture() {
    return bitmap(493, 312, [](int x, int y) {
        if (x >= 164) return 0xFFFFFFu;
        const double curve = 156.0 + 40.0 * std::sin(x * 0.05);
        return std::fabs(y - curve) < 3.0 ? 0xE8F4F0u : 0x127A8Au;
    });
}
// Sixteen-pixel buttons: a folder, with a star (new) or an arrow (up).
std::vector<std::uint8_t> folderButton(bool up) {
    return bitmap(16, 16, [up](int x, int y) {
        const bool folder = y >= 5 && y <= 13 && x >= 1 && x <= 12;
        const bool mark = up ? (x == 13 && y >= 2 && y <= 9) || (y == 2 && x >= 11 && x <= 15)
                             : (x == 13 && y >= 0 && y <= 4) || (y == 2 && x >= 11 && x <= 15);
        return mark ? 0x1F6E2Bu : folder ? 0xE8C15Au : 0xFFFFFFu;
    });
}
// A 32-pixel round sign of one colour with a light bar: information (blue) or warning (amber).
std::vector<std::uint8_t> signIcon(std::uint32_t rgb) {
    constexpr int kSize = 32;
    const std::uint32_t pixelBytes = kSize * kSize * 4, maskBytes = kSize * 4;
    std::vector<std::uint8_t> out;
    put16(out, 0), put16(out, 1), put16(out, 1);
    out.push_back(kSize), out.push_back(kSize), out.push_back(0), out.push_back(0);
    put16(out, 1), put16(out, 32), put32(out, 40 + pixelBytes + maskBytes), put32(out, 22);
    put32(out, 40), put32(out, kSize), put32(out, kSize * 2);
    put16(out, 1), put16(out, 32), put32(out, 0), put32(out, pixelBytes);
    put32(out, 0), put32(out, 0), put32(out, 0), put32(out, 0);
    for (int y = kSize - 1; y >= 0; --y) {
        for (int x = 0; x < kSize; ++x) {
            const double dx = x + 0.5 - kSize / 2.0, dy = y + 0.5 - kSize / 2.0;
            const bool disc = std::sqrt(dx * dx + dy * dy) < 15.0;
            const bool bar = std::fabs(dx) < 2.0 && dy > -9.0 && dy < 9.0 && std::fabs(dy - 5.0) > 1.5;
            const std::uint32_t c = bar ? 0xFFFFFFu : rgb;
            out.push_back(static_cast<std::uint8_t>(c)), out.push_back(static_cast<std::uint8_t>(c >> 8));
            out.push_back(static_cast<std::uint8_t>(c >> 16)), out.push_back(disc ? 255 : 0);
        }
    }
    out.insert(out.end(), maskBytes, 0);
    return out;
}

std::vector<std::uint8_t> response() {
    constexpr std::uint32_t kRate = 48000;
    constexpr std::uint32_t kFrames = kRate * 3 / 10;
    std::vector<std::uint8_t> out;
    const std::uint32_t dataBytes = kFrames * 2;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16), put16(out, 1), put16(out, 1), put32(out, kRate), put32(out, kRate * 2);
    put16(out, 2), put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, dataBytes);
    std::uint32_t state = 0x2545F491u;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        double v = 0.0;
        if (i == 0) {
            v = 0.9;
        } else if (i >= kRate / 200) {  // the first reflections arrive after 5 ms
            state = state * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(state >> 8) / 16777216.0) * 2.0 - 1.0;
            v = 0.25 * noise * std::exp(-static_cast<double>(i) / (kRate * 0.06));
        }
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0))));
    }
    return out;
}

bool write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: write_package_media <icon path> <response path> <dialog pictures folder>\n");
        return 2;
    }
    // Named as the dialog tables' Binary rows are, each file the row's data.
    const std::string pictures = std::string(argv[3]) + "/";
    const bool dialogs = write(pictures + "WixUI_Bmp_Banner.ibd", banner()) &&
                         write(pictures + "WixUI_Bmp_Dialog.ibd", sidePicture()) &&
                         write(pictures + "WixUI_Bmp_New.ibd", folderButton(false)) &&
                         write(pictures + "WixUI_Bmp_Up.ibd", folderButton(true)) &&
                         write(pictures + "WixUI_Ico_Info.ibd", signIcon(0x2A6FD6u)) &&
                         write(pictures + "WixUI_Ico_Exclam.ibd", signIcon(0xE0A81Cu));
    if (!dialogs || !write(argv[1], icon()) || !write(argv[2], response())) {
        std::fprintf(stderr, "write_package_media: could not write the files\n");
        return 1;
    }
    return 0;
}
