#include "soundboard/vorbis_headers.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

namespace audio_decode {

namespace {

// The three header packets of real files take a few kilobytes, their codebooks at most some
// hundreds; headers still unfinished after this many bytes are refused.
constexpr std::size_t kMostHeaderBytes = 4u << 20;
// Codebook entries times dimensions: real encoders stay under 10^5. stb_vorbis allocates four
// bytes for each as an int, so the product must stay well under 2^29.
constexpr std::uint64_t kMostCodebookValues = 1u << 26;

// The first three packets of the Ogg pages from the file's start, read as stb_vorbis reads them
// (page after page, packets joined across pages); nothing when the pages end or break first.
std::optional<std::vector<std::string>> headerPackets(std::ifstream& file, std::string& problem) {
    std::vector<std::string> packets(1);
    std::size_t total = 0;
    while (packets.size() < 4) {
        unsigned char head[27];
        if (!file.read(reinterpret_cast<char*>(head), sizeof head)) {
            problem = "its pages end before its three headers";
            return std::nullopt;
        }
        if (std::memcmp(head, "OggS", 4) != 0 || head[4] != 0) {
            problem = "a page of its headers does not start as an Ogg page";
            return std::nullopt;
        }
        unsigned char lacing[255];
        const int segments = head[26];
        if (!file.read(reinterpret_cast<char*>(lacing), segments)) {
            problem = "its pages end before its three headers";
            return std::nullopt;
        }
        for (int s = 0; s < segments && packets.size() < 4; ++s) {
            std::string bytes(lacing[s], '\0');
            if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
                problem = "its pages end before its three headers";
                return std::nullopt;
            }
            total += bytes.size();
            if (total > kMostHeaderBytes) {
                problem = "its headers take more than 4 MB";
                return std::nullopt;
            }
            packets.back() += bytes;
            if (lacing[s] < 255) packets.emplace_back();
        }
    }
    packets.pop_back();
    return packets;
}

bool startsAs(std::string_view packet, unsigned char type) {
    return packet.size() >= 7 && static_cast<unsigned char>(packet[0]) == type && packet.substr(1, 6) == "vorbis";
}

// The comment header: a vendor text and a list of texts, each a 32-bit length and its bytes.
bool commentsFit(std::string_view packet) {
    std::size_t at = 7;
    const auto word = [&](std::uint32_t& value) {
        if (packet.size() - at < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(packet[at + i])} << (8 * i);
        at += 4;
        return true;
    };
    std::uint32_t length = 0;
    if (!word(length) || length > packet.size() - at) return false;
    at += length;
    std::uint32_t count = 0;
    if (!word(count) || count > (packet.size() - at) / 4) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!word(length) || length > packet.size() - at) return false;
        at += length;
    }
    return true;
}

// Bits of a packet, least significant first, as Vorbis packs them.
class Bits {
public:
    explicit Bits(std::string_view packet) : packet_(packet) {}
    // False when the packet ends first.
    bool read(int count, std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            if (position_ >= packet_.size() * 8) return false;
            const auto byte = static_cast<unsigned char>(packet_[position_ / 8]);
            value |= std::uint32_t{(byte >> (position_ % 8)) & 1u} << i;
            ++position_;
        }
        return true;
    }
    bool skip(std::uint64_t count) {
        if (count > packet_.size() * 8 - position_) return false;
        position_ += count;
        return true;
    }

private:
    std::string_view packet_;
    std::uint64_t position_ = 0;
};

int bitsFor(std::uint32_t n) {
    int bits = 0;
    while (n != 0) {
        ++bits;
        n >>= 1;
    }
    return bits;
}

// The largest r with r^dimensions <= entries: the values of a lookup-1 codebook.
std::uint64_t latticeValues(std::uint32_t entries, std::uint32_t dimensions) {
    if (dimensions == 1) return entries;
    std::uint64_t r = 0;
    for (;;) {
        std::uint64_t power = 1;
        for (std::uint32_t d = 0; d < dimensions && power <= entries; ++d) power *= r + 1;
        if (power > entries) return r;
        ++r;
    }
}

// The setup header's codebooks, the part of it whose sizes stb_vorbis multiplies unchecked.
std::string codebooksProblem(std::string_view packet) {
    Bits bits(packet.substr(7));
    std::uint32_t count = 0;
    if (!bits.read(8, count)) return "its setup header ends before its codebooks";
    for (std::uint32_t book = 0; book <= count; ++book) {
        std::uint32_t sync = 0, dimensions = 0, entries = 0, ordered = 0;
        if (!bits.read(24, sync) || !bits.read(16, dimensions) || !bits.read(24, entries) || !bits.read(1, ordered))
            return "its setup header ends inside a codebook";
        if (sync != 0x564342) return "a codebook of its setup header is damaged";
        if (std::uint64_t{entries} * dimensions > kMostCodebookValues)
            return "a codebook of its setup header claims " + std::to_string(entries) + " entries of " +
                   std::to_string(dimensions) + " dimensions";
        if (ordered != 0) {
            std::uint32_t length = 0;
            if (!bits.read(5, length)) return "its setup header ends inside a codebook";
            for (std::uint32_t current = 0; current < entries; ++length) {
                std::uint32_t run = 0;
                if (length >= 31 || !bits.read(bitsFor(entries - current), run) || run > entries - current)
                    return "a codebook of its setup header is damaged";
                current += run;
            }
        } else {
            std::uint32_t sparse = 0, value = 0;
            if (!bits.read(1, sparse)) return "its setup header ends inside a codebook";
            for (std::uint32_t entry = 0; entry < entries; ++entry) {
                if (sparse != 0 && !bits.read(1, value)) return "its setup header ends inside a codebook";
                if ((sparse == 0 || value != 0) && !bits.read(5, value)) return "its setup header ends inside a codebook";
            }
        }
        std::uint32_t lookup = 0;
        if (!bits.read(4, lookup)) return "its setup header ends inside a codebook";
        if (lookup > 2) return {};  // stb_vorbis refuses it itself
        if (lookup == 0) continue;
        std::uint32_t valueBits = 0, ignored = 0;
        if (!bits.skip(64) || !bits.read(4, valueBits) || !bits.read(1, ignored))
            return "its setup header ends inside a codebook";
        if (dimensions == 0) return "a codebook of its setup header is damaged";
        const std::uint64_t values =
            lookup == 1 ? latticeValues(entries, dimensions) : std::uint64_t{entries} * dimensions;
        if (!bits.skip(values * (valueBits + 1))) return "its setup header ends inside a codebook";
    }
    return {};
}

}  // namespace

std::string vorbisHeadersProblem(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return "The file " + path.string() + " cannot be read.";
    const auto refused = [&](const std::string& why) {
        return "The Ogg Vorbis file " + path.string() + " is damaged: " + why + ".";
    };
    std::string problem;
    const auto packets = headerPackets(file, problem);
    if (!packets) return refused(problem);
    if (!startsAs((*packets)[0], 1)) return refused("its first packet is not a Vorbis identification header");
    if (!startsAs((*packets)[1], 3) || !commentsFit((*packets)[1]))
        return refused("its comment header claims more text than it holds");
    if (!startsAs((*packets)[2], 5)) return refused("its third packet is not a Vorbis setup header");
    if (const std::string codebooks = codebooksProblem((*packets)[2]); !codebooks.empty()) return refused(codebooks);
    return {};
}

}  // namespace audio_decode
