// Parser of the filter-matrix listener-scene records "ZIRKLSN1".."ZIRKLSN7". The table form is
// handed to its own reader after the shared container checks.
#include "dsp/records/listener_scene.hpp"
#include "dsp/records/little_endian.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace tallomir::windows {

namespace {

using Status = ListenerSceneStatus;

constexpr std::size_t kMinimumRecordBytes = 128;
constexpr std::size_t kDigestBytes = 32;

ListenerSceneParseResult parseFailure(Status status) { return {status, std::nullopt}; }

bool isPowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Negative zero is stored as +0 so that equal filters compare equal byte for byte.
double positiveZero(double value) { return value == 0.0 ? 0.0 : value; }

struct Summary {
    double values[6];
};

bool summaryRulesHold(const Summary& s, double sampleRateHz) {
    const double unscaledPeak = s.values[0], peakHz = s.values[1], unscaledBound = s.values[2];
    const double scale = s.values[3], peak = s.values[4], bound = s.values[5];
    return unscaledPeak >= 0 && peakHz >= 0 && peakHz < sampleRateHz && unscaledBound >= 0 && scale > 0 && scale <= 1 &&
           peak >= 0 && peak <= 1 && bound >= 0;
}

// Reads `count` filters of `taps` doubles; the caller has proved the bytes exist (size rule),
// but each read is still bounded.
Status readFilters(LittleEndianReader& in, std::uint64_t count, std::uint64_t taps,
                   std::vector<std::vector<double>>& out) {
    out.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t f = 0; f < count; ++f) {
        if (taps > in.remaining() / 8) return Status::Truncated;
        std::vector<double> filter(static_cast<std::size_t>(taps));
        for (auto& tap : filter) {
            const double value = *in.f64();
            if (!std::isfinite(value)) return Status::NonFiniteTap;
            tap = positiveZero(value);
        }
        out.push_back(std::move(filter));
    }
    return Status::Ok;
}

std::vector<double> oneHot(std::uint32_t index) {
    std::vector<double> weights(static_cast<std::size_t>(index) + 1, 0.0);
    weights[index] = 1.0;
    return weights;
}

}  // namespace

ListenerSceneParseResult parseListenerSceneRecord(std::span<const std::uint8_t> record) {
    if (record.size() < kMinimumRecordBytes) return parseFailure(Status::Truncated);
    const auto body = record.first(record.size() - kDigestBytes);
    Id32 digest;
    std::memcpy(digest.data(), record.data() + body.size(), kDigestBytes);
    if (sha256(body) != digest) return parseFailure(Status::DigestMismatch);

    if (std::memcmp(body.data(), "ZEMBHTA1", 8) == 0) return readListenerSceneTable(body, digest);
    if (std::memcmp(body.data(), "ZIRKLSN", 7) != 0) return parseFailure(Status::UnknownMagic);
    const char digit = static_cast<char>(body[7]);
    if (digit != '1' && digit != '2' && digit != '3' && digit != '4' && digit != '6' && digit != '7')
        return parseFailure(Status::UnknownMagic);
    const std::uint16_t version = static_cast<std::uint16_t>(digit - '0');
    const bool extended = version != 1;

    LittleEndianReader in(body);
    in.seek(8);
    // The 128-byte minimum keeps every read up to the ids in bounds.
    if (*in.u16() != version) return parseFailure(Status::VersionMismatch);
    const std::uint16_t headerCount = *in.u16();
    if (headerCount == 0 || headerCount > (version >= 6 ? 4 : 2)) return parseFailure(Status::BadHeaderCount);
    if (extended) {
        const std::uint16_t format = *in.u16();
        const std::uint16_t variant = *in.u16();
        if (format != 1) return parseFailure(Status::BadHeaderFormat);
        const bool variantOk = version <= 4 ? variant == 0 : version == 6 ? variant == 2 : variant >= 3;
        if (!variantOk) return parseFailure(Status::VersionMismatch);
    }
    const Id32 sceneId = *in.bytes32();
    if (isAllZero32(sceneId)) return parseFailure(Status::MissingSceneId);
    Id32 secondaryId{};
    if (extended) {
        secondaryId = *in.bytes32();
        if (isAllZero32(secondaryId)) return parseFailure(Status::MissingSecondaryId);
    }

    const auto sampleRate = in.f64();
    const auto delay = in.f64();
    std::optional<std::uint64_t> latency = std::uint64_t{0};
    if (version == 7) latency = in.u64();
    const auto earCount = in.u32();
    const auto sourceCount = in.u32();
    const auto tapCount = in.u64();
    if (!sampleRate || !delay || !latency || !earCount || !sourceCount || !tapCount)
        return parseFailure(Status::Truncated);
    if (!std::isfinite(*sampleRate) || *sampleRate <= 0) return parseFailure(Status::BadSampleRate);
    if (!std::isfinite(*delay)) return parseFailure(Status::BadDelay);
    if (*earCount == 0 || *sourceCount == 0 || *tapCount == 0 || *earCount > 256 || *sourceCount > 4096)
        return parseFailure(Status::Limits);
    if (extended && !isPowerOfTwo(*tapCount)) return parseFailure(Status::Limits);

    Summary summary{};
    if (extended) {
        for (double& value : summary.values) {
            const auto read = in.f64();
            if (!read) return parseFailure(Status::Truncated);
            if (!std::isfinite(*read)) return parseFailure(Status::BadSummary);
            value = *read;
        }
        if (!summaryRulesHold(summary, *sampleRate)) return parseFailure(Status::BadSummary);
    }

    // Size rule: the filters alone must fit in what remains.
    std::uint64_t filterBytes = 0;
    if (__builtin_mul_overflow(std::uint64_t{*sourceCount}, std::uint64_t{*earCount}, &filterBytes) ||
        __builtin_mul_overflow(filterBytes, *tapCount, &filterBytes) ||
        __builtin_mul_overflow(filterBytes, std::uint64_t{8}, &filterBytes) || filterBytes > in.remaining())
        return parseFailure(Status::Limits);

    ListenerScene scene;
    std::set<std::string> names;
    scene.earNames.reserve(*earCount);
    for (std::uint32_t e = 0; e < *earCount; ++e) {
        const auto length = in.u32();
        if (!length) return parseFailure(Status::Truncated);
        const auto bytes = in.span(*length);
        if (!bytes) return parseFailure(Status::Truncated);
        std::string name(bytes->begin(), bytes->end());
        if (name.empty() || name.find('\0') != std::string::npos || !names.insert(name).second)
            return parseFailure(Status::BadEarName);
        scene.earNames.push_back(std::move(name));
    }

    std::set<Id16> sourceIds;
    std::set<std::uint32_t> inputIndexes;
    scene.sources.reserve(*sourceCount);
    for (std::uint32_t s = 0; s < *sourceCount; ++s) {
        ListenerSceneSource source;
        const auto sourceId = in.bytes16();
        const auto primaryKey = in.bytes32();
        if (!sourceId || !primaryKey) return parseFailure(Status::Truncated);
        if (isAllZero16(*sourceId) || !sourceIds.insert(*sourceId).second) return parseFailure(Status::BadSourceId);
        if (isAllZero32(*primaryKey)) return parseFailure(Status::MissingPrimaryKey);
        source.sourceId = *sourceId;
        source.primaryKey = *primaryKey;

        std::uint32_t secondaryCount = 0;
        if (!extended) {
            source.inputIndex = s;
            source.inputWeights = oneHot(s);
        } else {
            const auto secondaryKey = in.bytes32();
            const auto weightField = in.u32();
            const auto secondary = in.u32();
            if (!secondaryKey || !weightField || !secondary) return parseFailure(Status::Truncated);
            if (isAllZero32(*secondaryKey)) return parseFailure(Status::MissingSecondaryId);
            source.secondaryKey = *secondaryKey;
            secondaryCount = *secondary;
            const bool secondaryOk =
                version <= 3 ? secondaryCount == 0 : secondaryCount == 0 || secondaryCount == *earCount;
            if (!secondaryOk) return parseFailure(Status::BadInputWeights);
            if (version >= 6) {
                const auto hasTapRange = in.u16();
                if (!hasTapRange || *hasTapRange > 1) return parseFailure(Status::Limits);
                if (*hasTapRange == 1) {
                    const auto first = in.u64();
                    const auto last = in.u64();
                    if (!first || !last || *first > *last || *last > *tapCount) return parseFailure(Status::Limits);
                    source.tapRange = std::make_pair(*first, *last);
                }
            }
            if (version == 2) {
                // One-hot weights are built only after every index is known to be in range.
                if (!inputIndexes.insert(*weightField).second) return parseFailure(Status::BadInputWeights);
                source.inputIndex = *weightField;
            } else {
                if (*weightField == 0 || *weightField > 4096) return parseFailure(Status::BadInputWeights);
                if (*weightField > in.remaining() / 8) return parseFailure(Status::Truncated);
                source.inputWeights.resize(*weightField);
                for (double& weight : source.inputWeights) {
                    const double value = *in.f64();
                    if (!std::isfinite(value)) return parseFailure(Status::BadInputWeights);
                    weight = positiveZero(value);
                }
            }
        }
        if (const Status status = readFilters(in, *earCount, *tapCount, source.responses); status != Status::Ok)
            return parseFailure(status);
        if (secondaryCount > 0) {
            if (const Status status = readFilters(in, secondaryCount, *tapCount, source.secondaryResponses);
                status != Status::Ok)
                return parseFailure(status);
        }
        scene.sources.push_back(std::move(source));
    }
    if (in.remaining() != 0) return parseFailure(Status::TrailingBytes);

    if (version == 2) {
        // Unique indexes covering 0..S-1 exactly: the set holds S values, so its largest is S-1.
        if (*inputIndexes.rbegin() != *sourceCount - 1) return parseFailure(Status::BadInputWeights);
        for (auto& source : scene.sources) source.inputWeights = oneHot(source.inputIndex);
    }

    scene.version = version;
    scene.headerCount = headerCount;
    scene.extendedHeader = extended ? 1 : 0;
    scene.recordKind = extended ? 2 : 1;
    scene.recordDigest = digest;
    scene.sceneId = sceneId;
    scene.secondaryId = secondaryId;
    scene.sampleRateHz = *sampleRate;
    scene.delaySeconds = *delay;
    scene.latencySamples = *latency;
    scene.tapCount = *tapCount;
    scene.unscaledPeakGain = summary.values[0];
    scene.peakFrequencyHz = summary.values[1];
    scene.unscaledGainBound = summary.values[2];
    scene.scale = summary.values[3];
    scene.peakGain = summary.values[4];
    scene.gainBound = summary.values[5];

    if (extended && !scene.validate()) return parseFailure(Status::BadSummary);
    return {Status::Ok, std::move(scene)};
}

}  // namespace tallomir::windows
