#include "soundboard/audio_file_loading.hpp"

#include "dsp/impulse_response.hpp"
#include "platform/media/media_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

namespace audio_decode {

static_assert(kMaxLoadedAudioBytes == zemb::kMaxResampledImpulseResponseBytes,
              "a loaded response and its resampled form share one bound");

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// A sound file read piece by piece: the chunk headers first, the samples only once the header's
// promise is within the bound, and then a block at a time, so no more than the kept samples and
// one block are ever held.
class PieceReader {
public:
    explicit PieceReader(const std::filesystem::path& path) : in_(path, std::ios::binary | std::ios::ate) {
        if (!in_) return;
        const std::streamoff size = in_.tellg();
        // The in-memory forms count frames in 32 bits; a file beyond that is not for them.
        if (size < 0 || static_cast<std::uint64_t>(size) > std::numeric_limits<std::uint32_t>::max()) return;
        size_ = static_cast<std::size_t>(size);
        open_ = true;
    }
    bool open() const { return open_; }
    std::size_t size() const { return size_; }
    // `count` bytes at `offset`; false when the file has fewer.
    bool read(std::size_t offset, std::size_t count, std::uint8_t* into) {
        if (!open_ || offset > size_ || count > size_ - offset) return false;
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        return static_cast<bool>(in_.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count)));
    }

private:
    std::ifstream in_;
    std::size_t size_ = 0;
    bool open_ = false;
};

// What a format's own reader made of a file: not of its format (another reader may try), refused
// (no reader should), or loaded.
struct ReadOutcome {
    LengthRefusal refusal = LengthRefusal::None;
    std::optional<LoadedAudio> audio;
};

// Frames of `fileChannels` samples of `width` bytes (a frame `frameBytes` long) from `offset`, in
// blocks, each sample converted by `convert` and the first `audio.channels` kept.
template <typename Convert>
bool readFrames(PieceReader& file, std::size_t offset, std::uint32_t fileChannels, std::uint32_t width,
                LoadedAudio& audio, Convert convert) {
    const std::size_t frameBytes = std::size_t{fileChannels} * width;
    const std::size_t blockFrames = std::max<std::size_t>(1, (std::size_t{1} << 16) / frameBytes);
    Bytes block;
    audio.samples.resize(static_cast<std::size_t>(audio.frames) * audio.channels);
    for (std::size_t first = 0; first < audio.frames; first += blockFrames) {
        const std::size_t count = std::min<std::size_t>(blockFrames, audio.frames - first);
        block.resize(count * frameBytes);
        if (!file.read(offset + first * frameBytes, block.size(), block.data())) return false;
        for (std::size_t f = 0; f < count; ++f)
            for (std::uint32_t c = 0; c < audio.channels; ++c)
                audio.samples[(first + f) * audio.channels + c] = convert(block.data() + f * frameBytes + c * width);
    }
    return true;
}

float finite(float x) { return std::isfinite(x) ? x : 0.0f; }

void findPeak(LoadedAudio& audio) {
    float loudest = 0.0f;
    audio.peakFrame = 0;
    for (std::uint32_t f = 0; f < audio.frames; ++f) {
        float frameMax = 0.0f;
        for (std::uint32_t c = 0; c < audio.channels; ++c)
            frameMax = std::max(frameMax, std::abs(audio.samples[static_cast<std::size_t>(f) * audio.channels + c]));
        if (frameMax > loudest) {
            loudest = frameMax;
            audio.peakFrame = f;
        }
    }
}

// What a load may hold: sample bytes (frames x kept channels x 4) and, when nonzero, seconds and
// samples (frames x kept channels).
struct LoadBound {
    std::uint64_t maxBytes = kMaxLoadedAudioBytes;
    LengthBound length;

    std::uint64_t framesByTime(std::uint32_t rate) const {
        return length.seconds == 0 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t{length.seconds} * rate;
    }
    // Whether the samples are counted at the higher rate the file is to be brought to.
    bool countedAbove(std::uint32_t rate) const { return length.samples != 0 && length.samplesAtRate > rate; }
    std::uint64_t framesBySamples(std::uint32_t channels, std::uint32_t rate) const {
        const std::uint64_t byBytes = maxBytes / sizeof(float) / channels;
        if (length.samples == 0) return byBytes;
        std::uint64_t bySamples = length.samples / channels;
        // The resampler makes round((n - 1) * to / from + 1) frames of n: the most n whose result
        // stays within the bound.
        if (countedAbove(rate) && bySamples > 0)
            bySamples = static_cast<std::uint64_t>(static_cast<long double>(bySamples - 1) * rate /
                                                   length.samplesAtRate) + 1;
        return std::min(byBytes, bySamples);
    }
    // The most frames of `channels` kept samples at `rate`.
    std::uint64_t frames(std::uint32_t channels, std::uint32_t rate) const {
        return std::min(framesByTime(rate), framesBySamples(channels, rate));
    }
    // Why frames of `channels` at `rate` beyond the bound are refused: the bound that is reached first.
    LengthRefusal refusal(std::uint32_t channels, std::uint32_t rate) const {
        if (framesBySamples(channels, rate) >= framesByTime(rate)) return LengthRefusal::TooLong;
        return countedAbove(rate) ? LengthRefusal::TooManySamplesAtRate : LengthRefusal::TooManySamples;
    }
};

ReadOutcome refusedOutcome(const LoadBound& bound, const LoadedAudio& audio) {
    return {bound.refusal(audio.channels, audio.sampleRate), std::nullopt};
}

// Whether frames of `channels` kept samples at `rate` stay within the bound.
bool fitsBound(std::uint64_t frames, std::uint32_t channels, std::uint32_t rate, const LoadBound& bound) {
    return frames <= bound.frames(channels, rate);
}

ReadOutcome readWave(const std::filesystem::path& path, std::uint32_t limit, const LoadBound& bound) {
    PieceReader file(path);
    std::uint8_t head[12];
    if (!file.open() || file.size() < 44 || !file.read(0, 12, head)) return {};
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return {};
    std::uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0, validBits = 0;
    std::uint32_t rate = 0;
    std::size_t data = 0;
    std::uint32_t dataSize = 0;
    std::size_t at = 12;
    while (file.size() - at >= 8) {
        std::uint8_t header[8];
        if (!file.read(at, 8, header)) return {};
        const std::uint32_t size = le32(header + 4);
        const std::size_t body = at + 8;
        if (size > file.size() - body) break;
        if (std::memcmp(header, "fmt ", 4) == 0 && size >= 16) {
            std::uint8_t chunk[40];
            if (!file.read(body, std::min<std::size_t>(size, sizeof chunk), chunk)) return {};
            tag = le16(chunk);
            channels = le16(chunk + 2);
            rate = le32(chunk + 4);
            blockAlign = le16(chunk + 12);
            bits = le16(chunk + 14);
            validBits = 0;
            if (tag == 0xFFFE && size >= 40) {
                validBits = le16(chunk + 18);
                tag = le16(chunk + 24);
            }
        } else if (std::memcmp(header, "data", 4) == 0) {
            data = body;
            dataSize = size;
        }
        const std::size_t next = body + size + (size & 1u);
        if (next > file.size()) break;
        at = next;
    }
    if (data == 0 || channels < 1 || channels > 64 || rate == 0 || dataSize == 0) return {};
    const std::uint32_t width = validBits != 0 ? validBits : bits;
    const std::uint32_t step = blockAlign != 0 ? blockAlign / channels : bits / 8u;
    if (step == 0) return {};
    const std::uint32_t frames = dataSize / (static_cast<std::uint32_t>(channels) * step);
    if (frames == 0) return {};
    const bool isFloat = tag == 3 && bits == 32 && step >= 4;
    const bool isInteger = tag == 1 && ((width == 16 && step >= 2) || (width == 24 && step >= 3) || (width == 32 && step >= 4));
    if (!isFloat && !isInteger) return {};

    LoadedAudio audio;
    audio.sampleRate = rate;
    audio.channels = std::min<std::uint32_t>(limit, channels);
    audio.frames = frames;
    // Judged by the header before a sample is read: a file over the bound is no one's to load.
    if (!fitsBound(frames, audio.channels, audio.sampleRate, bound)) return refusedOutcome(bound, audio);
    const bool read = readFrames(file, data, channels, step, audio, [&](const std::uint8_t* p) {
        float v = 0.0f;
        if (isFloat) {
            std::memcpy(&v, p, 4);
        } else if (width == 16) {
            v = static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
        } else if (width == 24) {
            const std::int32_t s = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                             static_cast<std::uint32_t>(p[1]) << 16 |
                                                             static_cast<std::uint32_t>(p[2]) << 24) >> 8;
            v = static_cast<float>(s) / 8388608.0f;
        } else {
            v = static_cast<float>(static_cast<std::int32_t>(le32(p))) / 2147483648.0f;
        }
        return finite(v);
    });
    if (!read) return {};
    findPeak(audio);
    return {LengthRefusal::None, std::move(audio)};
}

// The 80-bit extended sample rate of an AIFF "COMM" chunk; 0 when unusable.
std::uint32_t extendedRate(const std::uint8_t* p) {
    const std::uint16_t signExponent = be16(p);
    const std::uint64_t mantissa = static_cast<std::uint64_t>(be32(p + 2)) << 32 | be32(p + 6);
    const int exponent = signExponent & 0x7FFF;
    if ((signExponent & 0x8000) != 0 || exponent == 0 || exponent == 0x7FFF || mantissa == 0) return 0;
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16446);
    if (!std::isfinite(value) || value < 1.0 || value > 4294967295.0) return 0;
    return static_cast<std::uint32_t>(std::llround(value));
}

ReadOutcome readAiff(const std::filesystem::path& path, std::uint32_t limit, const LoadBound& bound) {
    PieceReader file(path);
    std::uint8_t head[12];
    if (!file.open() || file.size() < 12 || !file.read(0, 12, head)) return {};
    const bool aifc = std::memcmp(head + 8, "AIFC", 4) == 0;
    if (std::memcmp(head, "FORM", 4) != 0 || (!aifc && std::memcmp(head + 8, "AIFF", 4) != 0)) return {};
    std::uint16_t channels = 0, bits = 0;
    std::uint32_t frameCount = 0, rate = 0;
    bool littleEndian = false;
    std::size_t sound = 0;
    std::size_t soundBytes = 0;
    std::size_t at = 12;
    while (file.size() - at >= 8) {
        std::uint8_t header[8];
        if (!file.read(at, 8, header)) return {};
        const std::uint32_t size = be32(header + 4);
        const std::size_t body = at + 8;
        if (size > file.size() - body) return {};
        if (std::memcmp(header, "COMM", 4) == 0 && size >= 18) {
            std::uint8_t chunk[22];
            if (!file.read(body, std::min<std::size_t>(size, sizeof chunk), chunk)) return {};
            channels = be16(chunk);
            frameCount = be32(chunk + 2);
            bits = be16(chunk + 6);
            rate = extendedRate(chunk + 8);
            if (rate == 0) return {};
            if (aifc) {
                if (size < 22) return {};
                if (std::memcmp(chunk + 18, "sowt", 4) == 0)
                    littleEndian = true;
                else if (std::memcmp(chunk + 18, "NONE", 4) == 0 || std::memcmp(chunk + 18, "twos", 4) == 0)
                    littleEndian = false;
                else
                    return {};
            }
        } else if (std::memcmp(header, "SSND", 4) == 0 && size >= 8) {
            std::uint8_t offsetBytes[4];
            if (!file.read(body, 4, offsetBytes)) return {};
            const std::uint32_t offset = be32(offsetBytes);
            if (offset > size - 8) return {};
            sound = body + 8 + offset;
            soundBytes = size - 8 - offset;
        }
        at = body + size + (size & 1u);
        if (at > file.size()) break;
    }
    if (sound == 0 || channels < 1 || channels > 64 || rate == 0 || frameCount == 0) return {};
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return {};
    const std::uint32_t width = (bits + 7u) / 8u;
    const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(frameCount, soundBytes / (width * channels)));
    LoadedAudio audio;
    audio.sampleRate = rate;
    audio.channels = std::min<std::uint32_t>(limit, channels);
    audio.frames = frames;
    if (frames == 0 || audio.channels == 0) return {};
    // Judged by the header before a sample is read: a file over the bound is no one's to load.
    if (!fitsBound(frames, audio.channels, audio.sampleRate, bound)) return refusedOutcome(bound, audio);
    const bool read = readFrames(file, sound, channels, width, audio, [&](const std::uint8_t* p) {
        std::uint32_t word = 0;
        for (std::uint32_t i = 0; i < width; ++i) word = word << 8 | p[littleEndian ? width - 1 - i : i];
        const auto value = static_cast<std::int32_t>(word << (32 - bits));
        return static_cast<float>(value) / 2147483648.0f;
    });
    if (!read) return {};
    findPeak(audio);
    return {LengthRefusal::None, std::move(audio)};
}

ReadOutcome readWithMediaFramework(const std::filesystem::path& path, std::uint32_t limit, const LoadBound& bound) {
    auto reader = platform::MediaAudioReader::open(path);
    if (!reader) return {};
    const std::uint32_t channels = reader->channels();
    if (reader->sampleRate() == 0 || channels < 1 || channels > 64) return {};
    LoadedAudio audio;
    audio.sampleRate = reader->sampleRate();
    audio.channels = std::min(limit, channels);
    // A compressed file can promise hours in a few hundred kilobytes: its stated length is
    // judged before anything is decoded, and the decoded length again as it grows.
    const std::uint64_t boundFrames = bound.frames(audio.channels, audio.sampleRate);
    if (const auto duration = reader->duration100ns()) {
        const double promised = static_cast<double>(*duration) * audio.sampleRate / 1e7;
        if (promised > static_cast<double>(boundFrames)) return refusedOutcome(bound, audio);
        // One frame more than the rounded promise: a stated length is rounded either way.
        const auto frames = std::min<std::uint64_t>(static_cast<std::uint64_t>(promised) + 1, boundFrames);
        audio.samples.reserve(static_cast<std::size_t>(frames) * audio.channels);
    }
    // Growth never reserves past the bound, so the storage held stays within it too.
    const std::size_t boundSamples = static_cast<std::size_t>(boundFrames) * audio.channels;
    std::vector<float> block;
    std::uint64_t frames = 0;
    for (;;) {
        const auto result = reader->readBlock(block);
        if (result == platform::MediaAudioReader::Block::End) break;
        if (result == platform::MediaAudioReader::Block::Error) return {};
        const std::size_t blockFrames = block.size() / channels;
        // The in-memory form counts frames in 32 bits; a longer file is refused, not cut.
        if (frames + blockFrames > std::numeric_limits<std::uint32_t>::max()) return refusedOutcome(bound, audio);
        if (frames + blockFrames > boundFrames) return refusedOutcome(bound, audio);
        const std::size_t needed = audio.samples.size() + blockFrames * audio.channels;
        if (needed > audio.samples.capacity())
            audio.samples.reserve(std::min(std::max(needed, audio.samples.capacity() * 2), boundSamples));
        for (std::size_t f = 0; f < blockFrames; ++f)
            for (std::uint32_t c = 0; c < audio.channels; ++c) audio.samples.push_back(finite(block[f * channels + c]));
        frames += blockFrames;
    }
    if (frames == 0) return {};
    audio.frames = static_cast<std::uint32_t>(frames);
    findPeak(audio);
    return {LengthRefusal::None, std::move(audio)};
}

ReadOutcome loadWithin(const std::filesystem::path& path, std::uint32_t channelLimit, const LoadBound& bound) {
    if (path.empty() || channelLimit == 0) return {};
    for (auto* reader : {readWave, readAiff, readWithMediaFramework}) {
        ReadOutcome outcome = reader(path, channelLimit, bound);
        if (outcome.refusal != LengthRefusal::None || outcome.audio) return outcome;
    }
    return {};
}

void put16(std::ofstream& out, std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    out.write(reinterpret_cast<const char*>(b), 2);
}
void put32(std::ofstream& out, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    out.write(reinterpret_cast<const char*>(b), 4);
}

}  // namespace

std::optional<LoadedAudio> loadAudioFileFloat(const std::filesystem::path& path, std::uint32_t channelLimit) {
    return loadAudioFileFloatWithin(path, channelLimit, kMaxLoadedAudioBytes);
}

std::optional<LoadedAudio> loadAudioFileFloatWithin(const std::filesystem::path& path, std::uint32_t channelLimit,
                                                    std::uint64_t maxSampleBytes) {
    return loadWithin(path, channelLimit, LoadBound{maxSampleBytes, {}}).audio;
}

BoundedLoad loadAudioFileFloatLasting(const std::filesystem::path& path, std::uint32_t channelLimit,
                                      LengthBound length) {
    ReadOutcome outcome = loadWithin(path, channelLimit, LoadBound{kMaxLoadedAudioBytes, length});
    return {std::move(outcome.audio), outcome.refusal};
}

AudioFileInfo probeAudioFile(const std::filesystem::path& path, std::uint32_t channelLimit, LengthBound length) {
    const BoundedLoad load = loadAudioFileFloatLasting(path, channelLimit, length);
    if (!load.audio) return {.refusal = load.refusal};
    const LoadedAudio& audio = *load.audio;
    return {true, audio.sampleRate, audio.channels, audio.frames, audio.peakFrame, LengthRefusal::None};
}

bool probeWavFile(const std::filesystem::path& path, std::uint32_t channelLimit, LengthBound length,
                  LengthRefusal* refusal) {
    const AudioFileInfo info = probeAudioFile(path, channelLimit, length);
    if (refusal) *refusal = info.refusal;
    return info.ok && info.sampleRate != 0 && info.channels != 0 && info.frames != 0;
}

bool writeWavFloat(const std::filesystem::path& path, const LoadedAudio& audio) {
    const std::uint64_t count = static_cast<std::uint64_t>(audio.frames) * audio.channels;
    if (audio.sampleRate == 0 || audio.channels == 0 || audio.frames == 0 || audio.samples.size() < count) return false;
    // The RIFF sizes are 32-bit: a larger data chunk cannot be described and is refused.
    if (count * 4 > std::numeric_limits<std::uint32_t>::max() - 36) return false;
    const auto dataSize = static_cast<std::uint32_t>(count * 4);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write("RIFF", 4);
    put32(out, 36 + dataSize);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 3);
    put16(out, static_cast<std::uint16_t>(audio.channels));
    put32(out, audio.sampleRate);
    put32(out, audio.channels * 4 * audio.sampleRate);
    put16(out, static_cast<std::uint16_t>(audio.channels * 4));
    put16(out, 32);
    out.write("data", 4);
    put32(out, dataSize);
    std::vector<float> clean(audio.samples.begin(), audio.samples.begin() + static_cast<std::ptrdiff_t>(count));
    for (float& x : clean) x = finite(x);
    out.write(reinterpret_cast<const char*>(clean.data()), static_cast<std::streamsize>(count * 4));
    return static_cast<bool>(out);
}

}  // namespace audio_decode
