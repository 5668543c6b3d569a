// Writes the two binary files the package carries that are made rather than copied: the program's
// icon (32 × 32, 32-bit colour with alpha) and the demonstration convolution response (a short
// synthetic room: a direct impulse and a decaying, deterministic tail).
//   write_package_media <icon path> <response path>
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
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_package_media <icon path> <response path>\n");
        return 2;
    }
    if (!write(argv[1], icon()) || !write(argv[2], response())) {
        std::fprintf(stderr, "write_package_media: could not write the files\n");
        return 1;
    }
    return 0;
}
