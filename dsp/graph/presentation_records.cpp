#include "dsp/graph/presentation_records.hpp"

#include "platform/crypto.hpp"

#include <bit>
#include <cstring>
#include <set>

namespace tallomir::windows {

namespace {

using Status = PresentationParseStatus;

// A cursor that refuses any read past the end and then stays put.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool atEnd() const { return position_ == bytes_.size(); }
    std::size_t remaining() const { return bytes_.size() - position_; }

    bool u32(std::uint32_t& out) { return integer(out); }
    bool u64(std::uint64_t& out) { return integer(out); }
    bool f32(float& out) {
        std::uint32_t bits;
        if (!integer(bits)) return false;
        out = std::bit_cast<float>(bits);
        return true;
    }
    template <std::size_t N>
    bool bytes(std::array<std::uint8_t, N>& out) {
        if (remaining() < N) return false;
        std::memcpy(out.data(), bytes_.data() + position_, N);
        position_ += N;
        return true;
    }
    // Sizes `out` only once the bytes are known to be there.
    bool floats(std::uint64_t count, std::vector<float>& out) {
        if (count > remaining() / 4) return false;
        out.resize(static_cast<std::size_t>(count));
        for (float& v : out) f32(v);
        return true;
    }

private:
    template <typename T>
    bool integer(T& out) {
        if (remaining() < sizeof(T)) return false;
        out = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) out |= static_cast<T>(T{bytes_[position_ + i]} << (8 * i));
        position_ += sizeof(T);
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

class Writer {
public:
    explicit Writer(std::size_t size) { bytes_.reserve(size); }
    void raw(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    void floats(const std::vector<float>& values) {
        for (float v : values) f32(v);
    }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

bool finite(float v) { return (std::bit_cast<std::uint32_t>(v) & 0x7f800000u) != 0x7f800000u; }

template <std::size_t N>
bool anyByteSet(const std::array<std::uint8_t, N>& bytes) {
    for (auto b : bytes)
        if (b) return true;
    return false;
}

bool allValuesFinite(const std::vector<float>& values) {
    for (float v : values)
        if (!finite(v)) return false;
    return true;
}

template <typename Record>
bool headerValid(const Record& r) {
    return anyByteSet(r.graphId) && r.generation != 0 && r.revision != 0 && r.entries.size() <= kMaxPresentationEntries;
}

struct Header {
    std::array<std::uint8_t, 32> graphId{};
    std::uint64_t generation = 0, revision = 0;
    std::uint32_t count = 0;
};

// Tag, version and header; Ok when the entries may follow.
Status readHeader(Cursor& in, std::span<const std::uint8_t> image, const char* tag, Header& header) {
    if (image.size() < 12) return Status::Truncated;
    std::uint32_t version = 0;
    if (std::memcmp(image.data(), tag, 8) != 0) return Status::BadMagic;
    std::array<std::uint8_t, 8> skipped;
    in.bytes(skipped);
    in.u32(version);
    if (version != 1) return Status::BadMagic;
    std::uint32_t reserved = 1;
    if (!in.bytes(header.graphId) || !in.u64(header.generation) || !in.u64(header.revision) || !in.u32(header.count) ||
        !in.u32(reserved) || reserved != 0 || header.count > kMaxPresentationEntries)
        return Status::Malformed;
    return Status::Ok;
}

// Tag, version and the 60 header bytes that both kinds share.
template <typename Record>
void writeHeader(Writer& out, const char* tag, const Record& record) {
    out.raw(tag, 8);
    out.u32(1);
    out.raw(record.graphId.data(), 32);
    out.u64(record.generation);
    out.u64(record.revision);
    out.u32(static_cast<std::uint32_t>(record.entries.size()));
    out.u32(0);
}

template <typename Record>
PresentationParseResult<Record> finish(Record record, Cursor& in, bool (*validate)(const Record&)) {
    if (!in.atEnd()) return {Status::TrailingBytes, std::nullopt};
    if (!validate(record)) return {anyByteSet(record.graphId) ? Status::Invalid : Status::EmptyGraphId, std::nullopt};
    return {Status::Ok, std::move(record)};
}

}  // namespace

PresentationParseResult<PreparedAudioPresentation> parsePreparedAudioPresentation(std::span<const std::uint8_t> image) {
    Cursor in(image);
    Header header;
    if (const Status s = readHeader(in, image, "PRESENT1", header); s != Status::Ok) return {s, std::nullopt};
    PreparedAudioPresentation record;
    record.graphId = header.graphId;
    record.generation = header.generation;
    record.revision = header.revision;
    record.entries.reserve(std::min<std::size_t>(header.count, in.remaining() / kPresentationEntryHeadBytes));
    for (std::uint32_t e = 0; e < header.count; ++e) {
        PresentationEntry entry;
        std::uint32_t weights = 0, points = 0, reserved = 0;
        if (!in.bytes(entry.sourceId) || !in.u64(entry.flags) || !in.u32(weights) || !in.u32(points) ||
            !in.f32(entry.gainDb) || !in.u32(entry.kind) || !in.u32(entry.variant) || !in.u32(entry.auxValue) ||
            !in.u32(reserved))
            return {Status::Malformed, std::nullopt};
        if (reserved != 0 || weights > kMaxPresentationWeights || points > kMaxPresentationPoints)
            return {Status::Malformed, std::nullopt};
        if (!in.floats(weights, entry.inputWeights) || std::uint64_t{points} * 12 > in.remaining())
            return {Status::Truncated, std::nullopt};
        entry.points.resize(points);
        for (auto& p : entry.points) {
            in.f32(p.position);
            in.f32(p.levelDb);
            in.f32(p.value);
        }
        record.entries.push_back(std::move(entry));
    }
    return finish(std::move(record), in, &validatePreparedAudioPresentation);
}

PresentationParseResult<PreparedAudioCausalPresentation> parsePreparedAudioCausalPresentation(
    std::span<const std::uint8_t> image) {
    Cursor in(image);
    Header header;
    if (const Status s = readHeader(in, image, "PREPCAU1", header); s != Status::Ok) return {s, std::nullopt};
    PreparedAudioCausalPresentation record;
    record.graphId = header.graphId;
    record.generation = header.generation;
    record.revision = header.revision;
    record.entries.reserve(std::min<std::size_t>(header.count, in.remaining() / kPresentationEntryHeadBytes));
    for (std::uint32_t e = 0; e < header.count; ++e) {
        CausalPresentationEntry entry;
        std::uint32_t weights = 0, taps = 0;
        if (!in.bytes(entry.sourceId) || !in.u64(entry.flags) || !in.u32(weights) || !in.u32(taps) ||
            !in.u32(entry.sampleRate) || !in.u32(entry.delayFrames) || !in.f32(entry.levelDb) ||
            !in.u32(entry.crossfadeFrames) || !in.u32(entry.latencyFrames))
            return {Status::Malformed, std::nullopt};
        if (weights > kMaxPresentationWeights || taps < 1 || taps > kMaxCausalTaps)
            return {Status::Malformed, std::nullopt};
        if (!in.floats(weights, entry.inputWeights) || !in.floats(taps, entry.taps))
            return {Status::Truncated, std::nullopt};
        record.entries.push_back(std::move(entry));
    }
    return finish(std::move(record), in, &validatePreparedAudioCausalPresentation);
}

bool validatePreparedAudioPresentation(const PreparedAudioPresentation& record) {
    if (!headerValid(record)) return false;
    std::set<std::array<std::uint8_t, 16>> seen;
    for (const auto& e : record.entries) {
        if (!anyByteSet(e.sourceId)) return false;
        if (!finite(e.gainDb) || !(e.gainDb >= -240.0f && e.gainDb <= 240.0f)) return false;
        if (e.kind < 1 || e.kind > 3) return false;
        if (e.inputWeights.size() > kMaxPresentationWeights || e.points.size() > kMaxPresentationPoints) return false;
        if (!seen.insert(e.sourceId).second) return false;
        if (!allValuesFinite(e.inputWeights)) return false;
        for (std::size_t i = 0; i < e.points.size(); ++i) {
            const auto& p = e.points[i];
            if (!finite(p.position) || !(p.position >= 0.0f) || !finite(p.levelDb) ||
                !(p.levelDb >= -240.0f && p.levelDb <= 240.0f) || !finite(p.value))
                return false;
            if (i > 0 && !(p.position > e.points[i - 1].position)) return false;
        }
    }
    return true;
}

bool validatePreparedAudioCausalPresentation(const PreparedAudioCausalPresentation& record) {
    if (!headerValid(record)) return false;
    std::set<std::array<std::uint8_t, 16>> seen;
    for (const auto& e : record.entries) {
        if (!anyByteSet(e.sourceId) || e.sampleRate == 0) return false;
        if (e.taps.empty() || e.taps.size() > kMaxCausalTaps || e.inputWeights.size() > kMaxPresentationWeights)
            return false;
        if (!finite(e.levelDb) || !(e.levelDb <= 0.0f)) return false;
        if (e.latencyFrames >= e.taps.size()) return false;
        if (!allValuesFinite(e.inputWeights) || !allValuesFinite(e.taps)) return false;
        if (!seen.insert(e.sourceId).second) return false;
    }
    return true;
}

std::vector<std::uint8_t> serializePreparedAudioPresentation(const PreparedAudioPresentation& record) {
    if (!validatePreparedAudioPresentation(record)) return {};
    std::size_t size = kPresentationHeaderBytes;
    for (const auto& e : record.entries)
        size += kPresentationEntryHeadBytes + 4 * (e.inputWeights.size() + 3 * e.points.size());
    Writer out(size);
    writeHeader(out, "PRESENT1", record);
    for (const auto& e : record.entries) {
        out.raw(e.sourceId.data(), 16);
        out.u64(e.flags);
        out.u32(static_cast<std::uint32_t>(e.inputWeights.size()));
        out.u32(static_cast<std::uint32_t>(e.points.size()));
        out.f32(e.gainDb);
        out.u32(e.kind);
        out.u32(e.variant);
        out.u32(e.auxValue);
        out.u32(0);
        out.floats(e.inputWeights);
        for (const auto& p : e.points) {
            out.f32(p.position);
            out.f32(p.levelDb);
            out.f32(p.value);
        }
    }
    return out.take();
}

std::vector<std::uint8_t> serializePreparedAudioCausalPresentation(const PreparedAudioCausalPresentation& record) {
    if (!validatePreparedAudioCausalPresentation(record)) return {};
    std::size_t size = kPresentationHeaderBytes;
    for (const auto& e : record.entries)
        size += kPresentationEntryHeadBytes + 4 * (e.inputWeights.size() + e.taps.size());
    Writer out(size);
    writeHeader(out, "PREPCAU1", record);
    for (const auto& e : record.entries) {
        out.raw(e.sourceId.data(), 16);
        out.u64(e.flags);
        out.u32(static_cast<std::uint32_t>(e.inputWeights.size()));
        out.u32(static_cast<std::uint32_t>(e.taps.size()));
        out.u32(e.sampleRate);
        out.u32(e.delayFrames);
        out.f32(e.levelDb);
        out.u32(e.crossfadeFrames);
        out.u32(e.latencyFrames);
        out.floats(e.inputWeights);
        out.floats(e.taps);
    }
    return out.take();
}

std::array<std::uint8_t, 32> digestPresentationImage(std::span<const std::uint8_t> image) {
    return platform::sha256(image);
}

}  // namespace tallomir::windows
