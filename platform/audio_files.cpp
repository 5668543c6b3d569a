/*
 * Moves audio between memory and two kinds of file: a memory-mapped ring of float frames and WAV
 * files. The ring's writer maps the file once and then only copies samples and advances a frame
 * count; a reader maps the same file on its own, so the header is all the two share. That header
 * must be complete before the ring is used, and the count moves only after the samples it covers.
 * The WAV functions work on a whole file at once and keep no state between calls.
 */
#include "platform/audio_files.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace platform {
namespace {

constexpr std::uint32_t kSinkMagic = 0x4B4E535A;  // "ZSNK"
constexpr std::size_t kSinkHeaderBytes = 32;

struct SinkHeader {
    std::uint32_t magic;
    std::uint32_t channels;
    std::uint32_t sampleRate;
    std::uint32_t capacity;
    std::uint64_t framesWritten;
    std::uint64_t reserved;
};
// The ring starts right after the header, so padding here would shift the samples: 4 * 4 + 2 * 8 =
// 32.
static_assert(sizeof(SinkHeader) == kSinkHeaderBytes);

// The top byte is widened first: 0x80 or more shifted by 24 would not fit an int.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

Result<SinkRingFile> SinkRingFile::create(const std::filesystem::path& path, std::uint32_t channels,
                                          std::uint32_t sampleRate, std::uint32_t capacityFrames) {
    // write() takes positions modulo the capacity, so zero must not get through.
    if (channels == 0 || capacityFrames == 0) return Status::failure(ERROR_INVALID_PARAMETER);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // Widened to 64 bits before multiplying. Two channels of 48000 frames take 32 + 2 * 48000 * 4
    // = 384032 bytes.
    const std::uint64_t bytes = kSinkHeaderBytes + std::uint64_t{channels} * capacityFrames * sizeof(float);
    if (auto status = createSharedRuntimeFile(path, bytes); !status) return status;
    auto file = openSharedFile(path, MapAccess::ReadWrite);
    if (!file) return file.status();
    auto view = file->map(MapAccess::ReadWrite);
    if (!view) return view.status();
    auto* header = reinterpret_cast<SinkHeader*>(view->data());
    header->channels = channels;
    header->sampleRate = sampleRate;
    header->capacity = capacityFrames;
    // The magic goes in after the other fields, because readSinkRingFile refuses a file without
    // it.
    sharedStore(&header->magic, kSinkMagic);
    SinkRingFile sink;
    sink.file_ = std::move(*file);
    sink.view_ = std::move(*view);
    sink.channels_ = channels;
    sink.capacity_ = capacityFrames;
    return sink;
}

void SinkRingFile::write(const float* frames, std::uint32_t count) noexcept {
    // A default-constructed sink has no mapping and drops what it is given.
    if (!view_.isMapped()) return;
    auto* header = reinterpret_cast<SinkHeader*>(view_.data());
    auto* ring = reinterpret_cast<float*>(view_.data() + kSinkHeaderBytes);
    // Loading and later storing the count is not one atomic step, so a ring takes one writer at a
    // time.
    std::uint64_t written = std::atomic_ref<std::uint64_t>(header->framesWritten).load(std::memory_order_relaxed);
    for (std::uint32_t done = 0; done < count;) {  // runs up to the ring's end
        // With capacity 8, 6 frames written and 5 to add, the first run puts 2 at slot 6, the
        // second 3 at slot 0.
        const auto at = static_cast<std::uint32_t>((written + done) % capacity_);
        const std::uint32_t run = std::min(count - done, capacity_ - at);
        std::memcpy(ring + std::size_t{at} * channels_, frames + std::size_t{done} * channels_,
                    std::size_t{run} * channels_ * sizeof(float));
        done += run;
    }
    // Release pairs with the acquire load in readSinkRingFile: whoever sees the new count also
    // sees the samples copied before it.
    std::atomic_ref<std::uint64_t>(header->framesWritten).store(written + count, std::memory_order_release);
}

Result<SinkContents> readSinkRingFile(const std::filesystem::path& path) {
    auto file = openSharedFile(path, MapAccess::ReadOnly);
    if (!file) return file.status();
    auto view = file->map(MapAccess::ReadOnly);
    if (!view) return view.status();
    if (view->size() < kSinkHeaderBytes) return Status::failure(ERROR_INVALID_DATA);
    auto* header = reinterpret_cast<SinkHeader*>(view->data());
    // A zero capacity would break the modulo below, and a file shorter than its header claims
    // would be read past its mapping.
    if (sharedLoad(&header->magic) != kSinkMagic || header->channels == 0 || header->capacity == 0 ||
        view->size() < kSinkHeaderBytes + std::uint64_t{header->channels} * header->capacity * sizeof(float))
        return Status::failure(ERROR_INVALID_DATA);
    SinkContents contents;
    contents.channels = header->channels;
    contents.sampleRate = header->sampleRate;
    contents.framesWritten = std::atomic_ref<std::uint64_t>(header->framesWritten).load(std::memory_order_acquire);
    const std::uint64_t kept = std::min<std::uint64_t>(contents.framesWritten, header->capacity);
    const auto* ring = reinterpret_cast<const float*>(view->data() + kSinkHeaderBytes);
    contents.samples.reserve(kept * contents.channels);
    // The count never wraps, so it also finds the oldest frame: 11 written into 8 slots leaves
    // frames 3 to 10, read from slots 3 to 7, then 0 to 2.
    for (std::uint64_t frame = contents.framesWritten - kept; frame < contents.framesWritten; ++frame) {
        const float* at = ring + (frame % header->capacity) * contents.channels;
        contents.samples.insert(contents.samples.end(), at, at + contents.channels);
    }
    return contents;
}

Result<WaveAudio> readWaveFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Status::failure(ERROR_FILE_NOT_FOUND);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return Status::failure(ERROR_INVALID_DATA);
    WaveAudio audio;
    std::uint16_t tag = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = le32(bytes.data() + at + 4);
        const std::uint8_t* body = bytes.data() + at + 8;
        // Subtracting cannot wrap, as the loop condition left at least 8 bytes. A chunk longer
        // than the file ends the search and the read fails.
        if (size > bytes.size() - at - 8) break;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
            tag = le16(body);
            audio.channels = le16(body + 2);
            audio.sampleRate = le32(body + 4);
            bits = le16(body + 14);
            if (tag == 0xFFFE && size >= 26) tag = le16(body + 24);  // the sub-format's first word
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && audio.channels > 0) {
            // A data chunk ahead of the format chunk never gets here: the channel count is still
            // 0, so it is skipped.
            if (tag == 3 && bits == 32) {
                audio.samples.resize(size / 4);
                // An empty data chunk (a recorder that has written only its header) copies nothing.
                if (!audio.samples.empty()) std::memcpy(audio.samples.data(), body, audio.samples.size() * 4);
            } else if (tag == 1 && bits == 16) {
                // -32768 becomes -1.0 and 16384 becomes 0.5; an odd last byte is dropped.
                for (std::uint32_t i = 0; i + 1 < size; i += 2)
                    audio.samples.push_back(static_cast<std::int16_t>(le16(body + i)) / 32768.0f);
            } else {
                return Status::failure(ERROR_INVALID_DATA);
            }
            // Cuts an incomplete last frame: 7 stereo samples become 6.
            audio.samples.resize(audio.samples.size() / audio.channels * audio.channels);
            return audio;
        }
        // Chunks are padded to even length, and the size leaves the pad out: a size of 5 moves on
        // by 14.
        at += 8 + size + (size & 1);
    }
    return Status::failure(ERROR_INVALID_DATA);
}

Status writeWaveFile(const std::filesystem::path& path, const WaveAudio& audio) {
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(audio.samples.size() * 4);
    std::vector<std::uint8_t> out;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    // Byte by byte: GCC 12 misreads a four-byte range insert into this vector as an overflow.
    auto tag = [&](const char* text) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(text[i]));
    };
    tag("RIFF");
    // What follows this field: 4 bytes of "WAVE", 24 of format chunk, 8 of data header, then the
    // samples.
    put32(36 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    put32(16);
    // Tag 3 with 32 bits is the float form readWaveFile accepts.
    put16(3);
    put16(static_cast<std::uint16_t>(audio.channels));
    put32(audio.sampleRate);
    // Bytes per second, then bytes per frame: 48000 Hz stereo gives 384000 and 8.
    put32(audio.sampleRate * audio.channels * 4);
    put16(static_cast<std::uint16_t>(audio.channels * 4));
    put16(32);
    tag("data");
    put32(dataBytes);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(audio.samples.data());
    out.insert(out.end(), raw, raw + dataBytes);
    std::error_code ec;
    // The error is not looked at here: a missing directory makes the open below fail, which the
    // return value reports.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return file ? Status::success() : Status::failure(ERROR_WRITE_PROTECT);
}

}  // namespace platform
