// RIFF WAVE read directly: integer samples of 8, 16, 24 and 32 bits, float samples of 32 and 64
// bits, 1 to 32 channels, read block by block from the data chunk.
#include "audio_services/stereo_downmix.hpp"
#include "soundboard/downmix.hpp"
#include "soundboard/source_openers.hpp"

#include <cstring>
#include <fstream>
#include <vector>

namespace audio_decode {

namespace {

// Assembled byte by byte as little-endian, so alignment and the host's byte order do not matter:
// 0x44 0xAC gives 0xAC44, or 44100.
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

// Works strictly forward: open walks the chunks and leaves the stream at the first sample byte,
// and read continues from there, counting framesRead_ up to frameCount_. read relies on the format
// fields that a successful open has set.
class WavSource final : public SourceDecoder {
public:
    bool open(const std::filesystem::path& path);

    std::uint32_t sampleRate() const override { return sampleRate_; }
    std::uint64_t frameCount() const override { return frameCount_; }
    std::uint32_t read(float* out, std::uint32_t frames) override;

private:
    float sample(const std::uint8_t* p) const;

    std::ifstream stream_;
    std::uint16_t channels_ = 0;
    std::uint16_t bitsPerSample_ = 0;
    std::uint32_t sampleRate_ = 0;
    std::uint32_t blockAlign_ = 0;
    bool isFloat_ = false;
    std::uint64_t frameCount_ = 0;
    std::uint64_t framesRead_ = 0;
    // Scratch buffers kept between reads, so blocks of equal size need no new allocation.
    std::vector<std::uint8_t> bytes_;
    std::vector<float> samples_;
};

// These limits also bound the later arithmetic: a frame takes between 1 byte and 8 * 32 = 256
// bytes, so the division by blockAlign_ never meets zero.
bool acceptedFormat(std::uint16_t tag, std::uint16_t bits, std::uint16_t channels, std::uint32_t rate) {
    const bool integer = tag == kTagPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floating = tag == kTagFloat && (bits == 32 || bits == 64);
    return (integer || floating) && channels >= 1 && channels <= 32 && rate >= 4000 && rate <= 768000;
}

bool WavSource::open(const std::filesystem::path& path) {
    stream_.open(path, std::ios::binary);
    if (!stream_) return false;
    std::uint8_t riff[12];
    if (!stream_.read(reinterpret_cast<char*>(riff), 12)) return false;
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return false;

    bool haveFormat = false;
    for (;;) {
        std::uint8_t header[8];
        if (!stream_.read(reinterpret_cast<char*>(header), 8)) return false;
        const std::uint32_t length = u32(header + 4);
        if (std::memcmp(header, "fmt ", 4) == 0) {
            // The fields read below need 16 bytes, and 64 is the size of the local array, so a
            // longer chunk is refused before it could overrun it.
            if (length < 16 || length > 64) return false;
            std::uint8_t chunk[64];
            if (!stream_.read(reinterpret_cast<char*>(chunk), length)) return false;
            std::uint16_t tag = u16(chunk);
            // An extensible format keeps the actual tag in the first two bytes of its sub-format
            // GUID, at offset 24. When the chunk is too short for that, the extensible tag stays
            // and acceptedFormat refuses it.
            if (tag == kTagExtensible && length >= 40) tag = u16(chunk + 24);
            const std::uint16_t channels = u16(chunk + 2);
            const std::uint32_t rate = u32(chunk + 4);
            const std::uint16_t bits = u16(chunk + 14);
            if (!acceptedFormat(tag, bits, channels, rate)) return false;
            channels_ = channels;
            sampleRate_ = rate;
            bitsPerSample_ = bits;
            isFloat_ = tag == kTagFloat;
            haveFormat = true;
            // RIFF pads chunks to an even length without counting the pad byte.
            if ((length & 1u) != 0 && !stream_.ignore(1)) return false;
        } else if (std::memcmp(header, "data", 4) == 0) {
            // The frame size comes from the format, so a data chunk ahead of it cannot be read.
            if (!haveFormat) return false;
            blockAlign_ = static_cast<std::uint32_t>(bitsPerSample_ / 8) * channels_;
            // Only whole frames count: 1003 bytes at 4 bytes a frame give 250 frames, and the last
            // 3 bytes are not read.
            frameCount_ = length / blockAlign_;
            return true;
        } else {
            // Skips an unknown chunk with its pad byte, 8 bytes for a length of 7. If the seek
            // lands past the end, reading the next header fails and ends the loop.
            stream_.seekg(static_cast<std::streamoff>(length) + (length & 1u), std::ios::cur);
            if (!stream_) return false;
        }
    }
}

float WavSource::sample(const std::uint8_t* p) const {
    if (isFloat_) {
        if (bitsPerSample_ == 32) {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        }
        double d;
        std::memcpy(&d, p, 8);
        return static_cast<float>(d);
    }
    switch (bitsPerSample_) {
    // 8-bit samples are unsigned with silence at 128: 0 gives -1.0 and 255 gives about 0.992.
    case 8: return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    case 16: return static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
    case 24: {
        // The three bytes go into the top of the word, so that shifting back down by 8 extends the
        // sign: 00 00 80 becomes -8388608 and then -1.0.
        const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                         static_cast<std::uint32_t>(p[1]) << 16 |
                                                         static_cast<std::uint32_t>(p[2]) << 24) >> 8;
        return static_cast<float>(v) / 8388608.0f;
    }
    default: return static_cast<float>(static_cast<std::int32_t>(u32(p))) / 2147483648.0f;
    }
}

std::uint32_t WavSource::read(float* out, std::uint32_t frames) {
    // Limits the request to the frames left, so bytes after the data chunk are not taken for
    // samples.
    const std::uint64_t k = std::min<std::uint64_t>(frameCount_ - framesRead_, frames);
    if (k == 0) return 0;
    bytes_.resize(k * blockAlign_);
    if (!stream_.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()))) {
        // The file is shorter than its data chunk claims: the partial block is dropped.
        framesRead_ = frameCount_;
        // With all frames marked as read, later calls end at the zero test above and do not touch
        // the failed stream.
        return 0;
    }
    const std::size_t count = static_cast<std::size_t>(k) * channels_;
    samples_.resize(count);
    const std::uint32_t width = bitsPerSample_ / 8u;
    for (std::size_t i = 0; i < count; ++i) samples_[i] = sample(bytes_.data() + i * width);
    // Done before the downmix, where one NaN sample would spread into the mixed output.
    zeroNonFinite(samples_.data(), count);
    zemb::downmixToStereo(samples_.data(), channels_, static_cast<std::uint32_t>(k), out);
    framesRead_ += k;
    return static_cast<std::uint32_t>(k);
}

}  // namespace

// A file that open refuses gives null, and its stream closes with the discarded source.
std::unique_ptr<SourceDecoder> openWavSource(const std::filesystem::path& path) {
    auto source = std::make_unique<WavSource>();
    if (!source->open(path)) return nullptr;
    return source;
}

}  // namespace audio_decode
