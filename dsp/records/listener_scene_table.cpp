// The binaural table form of the listener-scene record ("ZEMBHTA1"): reader and writer.
#include "dsp/records/listener_scene.hpp"
#include "dsp/records/little_endian.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tallomir::windows {

namespace {

using Status = ListenerSceneStatus;

// Longest feed one source may carry, in samples; the validator applies the same number, so the two
// must change together.
constexpr std::uint32_t kMaxFeedLength = 4194304;
// Limit on offset plus length, the index one past the last tap, for both feeds and segments.
constexpr std::uint64_t kMaxTableExtent = 8388608;

// A failed parse carries no scene, so a caller never sees a partly filled one.
ListenerSceneParseResult tableFailure(Status status) { return {status, std::nullopt}; }

// Negative zero compares equal to 0.0, so -0.0 comes back as +0.0 while other values, NaN
// included, pass through unchanged.
double withoutNegativeZero(double value) { return value == 0.0 ? 0.0 : value; }

}  // namespace

// Reads the fields in exactly the order encodeListenerSceneTable writes them, so the two functions
// must change together. The body must end before the 32-byte digest that the encoder appends,
// because leftover bytes are refused; the digest is passed in separately and stored as given.
// Counts are limited before they size a buffer, and the finished scene must still pass
// validateListenerSceneTable.
ListenerSceneParseResult readListenerSceneTable(std::span<const std::uint8_t> body, const Id32& digest) {
    if (body.size() < 8) return tableFailure(Status::Truncated);
    LittleEndianReader in(body);
    // The first eight bytes are the format tag; they are skipped here without being compared.
    in.seek(8);

    const auto version = in.u16();
    const auto headerCount = in.u16();
    const auto format = in.u16();
    const auto variant = in.u16();
    // A read yields no value when the bytes run out, so each group of reads is tested before its
    // values are dereferenced.
    if (!version || !headerCount || !format || !variant) return tableFailure(Status::Truncated);
    if (*version != 1 || *variant != 0) return tableFailure(Status::VersionMismatch);
    if (*headerCount < 1 || *headerCount > 4) return tableFailure(Status::BadHeaderCount);
    // The version is known to be 1 at this point, so this accepts only format 1.
    if (*format != *version) return tableFailure(Status::BadHeaderFormat);

    const auto sceneId = in.bytes32();
    const auto secondaryId = in.bytes32();
    if (!sceneId || !secondaryId) return tableFailure(Status::Truncated);
    if (isAllZero32(*sceneId)) return tableFailure(Status::MissingSceneId);
    if (isAllZero32(*secondaryId)) return tableFailure(Status::MissingSecondaryId);

    const auto sampleRate = in.f64();
    const auto delay = in.f64();
    const auto latency = in.u64();
    if (!sampleRate || !delay || !latency) return tableFailure(Status::Truncated);
    if (!std::isfinite(*sampleRate) || *sampleRate <= 0) return tableFailure(Status::BadSampleRate);
    if (!std::isfinite(*delay)) return tableFailure(Status::BadDelay);

    // The six summary values are only checked for being finite here; their ranges and their
    // agreement with the filters are tested by the validator at the end.
    double summary[6];
    for (double& value : summary) {
        const auto read = in.f64();
        if (!read) return tableFailure(Status::Truncated);
        if (!std::isfinite(*read)) return tableFailure(Status::BadSummary);
        value = *read;
    }

    // One weight count is declared for the whole record and applies to each source below, which is
    // why it is read long before any weight.
    const auto weightCount = in.u32();
    if (!weightCount) return tableFailure(Status::Truncated);
    if (*weightCount < 1 || *weightCount > 64) return tableFailure(Status::BadInputWeights);
    const auto layerLength = in.u32();
    if (!layerLength) return tableFailure(Status::Truncated);
    // The limit comes before the layer vectors are read, so a declared length cannot ask for more
    // than 2048 taps per vector.
    if (*layerLength < 1 || *layerLength > 2048) return tableFailure(Status::Limits);

    ListenerSceneTable table;
    table.tableVersion = 1;
    table.layerLength = *layerLength;
    // Each layer is stored as its left vector, then its right. Non-finite taps are not looked for
    // here; the validator rejects them.
    for (auto& [left, right] : table.layers)
        if (!in.f32Vector(*layerLength, left) || !in.f32Vector(*layerLength, right))
            return tableFailure(Status::Truncated);

    const auto directionCount = in.u32();
    const auto hrirLength = in.u32();
    const auto neighbourCount = in.u32();
    const auto distanceExponent = in.f32();
    const auto minimumAngle = in.f32();
    const auto snapAngle = in.f32();
    const auto alignmentDelay = in.f32();
    if (!directionCount || !hrirLength || !neighbourCount || !distanceExponent || !minimumAngle || !snapAngle ||
        !alignmentDelay)
        return tableFailure(Status::Truncated);
    // Only the two sizes are limited here. The neighbour count, exponent, angles and alignment
    // delay are stored as read and range-checked by the validator.
    if (*directionCount < 1 || *directionCount > 8192 || *hrirLength < 1 || *hrirLength > 512)
        return tableFailure(Status::Limits);
    // A direction takes five floats (20 bytes) plus two filters of four bytes per tap. With 256
    // taps that is 256 * 8 + 20 = 2068 bytes, so 100 directions need 206800. Testing this before
    // the resize keeps a short record from causing a large allocation, and it is what allows the
    // unchecked dereferences in the loop. The product is formed in 64 bits.
    if ((std::uint64_t{*hrirLength} * 8 + 20) * *directionCount > in.remaining())
        return tableFailure(Status::Truncated);
    table.hrirLength = *hrirLength;
    table.neighbourCount = *neighbourCount;
    table.distanceExponent = *distanceExponent;
    table.minimumAngleDegrees = *minimumAngle;
    table.snapAngleDegrees = *snapAngle;
    table.alignmentDelay = *alignmentDelay;
    table.directions.resize(*directionCount);
    for (auto& direction : table.directions) {
        direction.x = *in.f32();
        direction.y = *in.f32();
        direction.z = *in.f32();
        direction.leftDelay = *in.f32();
        direction.rightDelay = *in.f32();
        if (!in.f32Vector(*hrirLength, direction.left) || !in.f32Vector(*hrirLength, direction.right))
            return tableFailure(Status::Truncated);
    }

    const auto segmentDirectionCount = in.u32();
    if (!segmentDirectionCount) return tableFailure(Status::Truncated);
    if (*segmentDirectionCount > 4096) return tableFailure(Status::Limits);
    // Three floats per direction make 12 bytes. As above, this check must precede the resize and
    // the unchecked reads.
    if (std::uint64_t{*segmentDirectionCount} * 12 > in.remaining()) return tableFailure(Status::Truncated);
    table.segmentDirections.resize(*segmentDirectionCount);
    // A braced list is evaluated left to right, so the three reads fill the components in stream
    // order; function arguments would give no such guarantee.
    for (auto& v : table.segmentDirections) v = {*in.f32(), *in.f32(), *in.f32()};

    const auto sourceCount = in.u32();
    if (!sourceCount) return tableFailure(Status::Truncated);
    if (*sourceCount < 1 || *sourceCount > 64) return tableFailure(Status::Limits);

    ListenerScene scene;
    // The source count is at most 64 here, so both reservations stay small.
    scene.sources.reserve(*sourceCount);
    table.sourceFilters.reserve(*sourceCount);
    // Running maximum of offset plus length over the feeds and segments; it becomes tapCount,
    // which the record does not declare.
    std::uint64_t extent = 0;
    for (std::uint32_t s = 0; s < *sourceCount; ++s) {
        ListenerSceneSource source;
        TableSourceFilters filters;
        const auto sourceId = in.bytes16();
        const auto primaryKey = in.bytes32();
        const auto secondaryKey = in.bytes32();
        if (!sourceId || !primaryKey || !secondaryKey) return tableFailure(Status::Truncated);
        // Identifiers and keys of all zeros count as missing. Duplicate source identifiers are not
        // looked for here but in the validator.
        if (isAllZero16(*sourceId)) return tableFailure(Status::BadSourceId);
        if (isAllZero32(*primaryKey)) return tableFailure(Status::MissingPrimaryKey);
        if (isAllZero32(*secondaryKey)) return tableFailure(Status::MissingSecondaryId);
        source.sourceId = *sourceId;
        source.primaryKey = *primaryKey;
        source.secondaryKey = *secondaryKey;

        source.inputWeights.reserve(*weightCount);
        for (std::uint32_t k = 0; k < *weightCount; ++k) {
            const auto weight = in.f64();
            if (!weight) return tableFailure(Status::Truncated);
            if (!std::isfinite(*weight)) return tableFailure(Status::BadInputWeights);
            // Zero weights are stored with a positive sign, whatever sign the record used.
            source.inputWeights.push_back(withoutNegativeZero(*weight));
        }

        const auto feedOffset = in.u32();
        const auto feedLength = in.u32();
        if (!feedOffset || !feedLength) return tableFailure(Status::Truncated);
        // The sum is taken in 64 bits, since a 32-bit offset of 4294967295 plus a length of 1
        // would wrap to 0 and pass. For example, offset 5000000 with length 4000000 gives 9000000
        // and is refused.
        if (*feedLength > kMaxFeedLength || std::uint64_t{*feedOffset} + *feedLength > kMaxTableExtent)
            return tableFailure(Status::Limits);
        filters.feedOffset = *feedOffset;
        // The feeds of a source share one offset and one length, so neither is repeated per feed.
        for (auto& feed : filters.feeds)
            if (!in.f32Vector(*feedLength, feed)) return tableFailure(Status::Truncated);
        // Finiteness is tested after the last feed is read, so a record that ends early within the
        // feeds reports Truncated even if an earlier feed holds a bad tap.
        for (const auto& feed : filters.feeds)
            if (!allFinite(feed)) return tableFailure(Status::NonFiniteTap);
        // An empty feed occupies no samples, so its offset must not stretch the extent; extentOf
        // in the validator follows the same rule.
        if (*feedLength != 0) extent = std::max(extent, std::uint64_t{*feedOffset} + *feedLength);

        const auto segmentCount = in.u32();
        if (!segmentCount) return tableFailure(Status::Truncated);
        if (*segmentCount > 256) return tableFailure(Status::Limits);
        filters.segments.reserve(*segmentCount);
        for (std::uint32_t g = 0; g < *segmentCount; ++g) {
            TableSegment segment;
            const auto index = in.u32();
            const auto offset = in.u32();
            const auto length = in.u32();
            if (!index || !offset || !length) return tableFailure(Status::Truncated);
            // The index must name an entry of the segment directions read above, so a record that
            // declares none cannot carry segments.
            if (*index >= *segmentDirectionCount || *length < 1 || *length > 4096 ||
                std::uint64_t{*offset} + *length > kMaxTableExtent)
                return tableFailure(Status::Limits);
            segment.directionIndex = *index;
            segment.offset = *offset;
            if (!in.f32Vector(*length, segment.taps)) return tableFailure(Status::Truncated);
            if (!allFinite(segment.taps)) return tableFailure(Status::NonFiniteTap);
            // A segment has at least one tap, so it counts unconditionally: offset 480 with 128
            // taps reaches 608.
            extent = std::max(extent, std::uint64_t{*offset} + *length);
            filters.segments.push_back(std::move(segment));
        }
        scene.sources.push_back(std::move(source));
        table.sourceFilters.push_back(std::move(filters));
    }
    // The body must be used up exactly; extra bytes mean the declared counts do not describe it.
    if (in.remaining() != 0) return tableFailure(Status::TrailingBytes);

    // These constants are not taken from the body: they mark the scene as table form, and the
    // validator insists on the same values.
    scene.version = kListenerSceneTableVersion;
    scene.headerCount = *headerCount;
    scene.extendedHeader = 1;
    scene.recordKind = 2;
    scene.recordDigest = digest;
    scene.sceneId = *sceneId;
    scene.secondaryId = *secondaryId;
    scene.sampleRateHz = *sampleRate;
    scene.delaySeconds = *delay;
    scene.latencySamples = *latency;
    // Stays 0 when no source has a feed or a segment, which the validator then refuses.
    scene.tapCount = extent;
    // The array order is the stream order, and the encoder's list of the same six values must
    // match it.
    scene.unscaledPeakGain = summary[0];
    scene.peakFrequencyHz = summary[1];
    scene.unscaledGainBound = summary[2];
    scene.scale = summary[3];
    scene.peakGain = summary[4];
    scene.gainBound = summary[5];
    // The record stores no ear names; the validator requires exactly these two in this order.
    scene.earNames = {"Left", "Right"};
    scene.table = std::move(table);
    // Any rejection by the validator is reported as BadSummary, including structural ones such as
    // a repeated source identifier or a neighbour count of 0.
    if (!validateListenerSceneTable(scene)) return tableFailure(Status::BadSummary);
    return {Status::Ok, std::move(scene)};
}

// Mirrors the reader field by field, appends a digest and then parses its own output. Shape
// mismatches that would shift later fields return nullopt at once; value limits are left to that
// final parse.
std::optional<std::vector<std::uint8_t>> encodeListenerSceneTable(const ListenerScene& scene) {
    // The size match allows one index to walk sources and filters together below, and a non-empty
    // list is needed for the call to front().
    if (!scene.table || scene.sources.empty() || scene.table->sourceFilters.size() != scene.sources.size())
        return std::nullopt;
    const ListenerSceneTable& table = *scene.table;
    // The first source sets the weight count for the record; a source that differs is refused in
    // the loop below.
    const std::size_t weightCount = scene.sources.front().inputWeights.size();

    LittleEndianWriter out;
    // The length of 8 leaves out the literal's terminating zero, so the version follows directly
    // after the tag.
    out.raw(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("ZEMBHTA1"), 8));
    // The four 16-bit fields are version, header count, format and variant, in the reader's order.
    out.u16(1);
    out.u16(scene.headerCount);
    out.u16(1);
    out.u16(0);
    out.raw(scene.sceneId);
    out.raw(scene.secondaryId);
    out.f64(scene.sampleRateHz);
    out.f64(scene.delaySeconds);
    out.u64(scene.latencySamples);
    for (double value : {scene.unscaledPeakGain, scene.peakFrequencyHz, scene.unscaledGainBound, scene.scale,
                         scene.peakGain, scene.gainBound})
        out.f64(value);
    out.u32(static_cast<std::uint32_t>(weightCount));
    out.u32(table.layerLength);
    for (const auto& [left, right] : table.layers) {
        // The stream holds a single layer length, so a vector of another size would move each
        // field after it.
        if (left.size() != table.layerLength || right.size() != table.layerLength) return std::nullopt;
        out.f32Vector(left);
        out.f32Vector(right);
    }
    out.u32(static_cast<std::uint32_t>(table.directions.size()));
    out.u32(table.hrirLength);
    out.u32(table.neighbourCount);
    out.f32(table.distanceExponent);
    out.f32(table.minimumAngleDegrees);
    out.f32(table.snapAngleDegrees);
    out.f32(table.alignmentDelay);
    for (const auto& d : table.directions) {
        if (d.left.size() != table.hrirLength || d.right.size() != table.hrirLength) return std::nullopt;
        for (float v : {d.x, d.y, d.z, d.leftDelay, d.rightDelay}) out.f32(v);
        out.f32Vector(d.left);
        out.f32Vector(d.right);
    }
    out.u32(static_cast<std::uint32_t>(table.segmentDirections.size()));
    for (const auto& v : table.segmentDirections)
        for (float c : v) out.f32(c);
    // Equal to the number of sources, as checked on entry, so it also counts the loop's
    // iterations.
    out.u32(static_cast<std::uint32_t>(table.sourceFilters.size()));
    for (std::size_t s = 0; s < scene.sources.size(); ++s) {
        const auto& source = scene.sources[s];
        const auto& filters = table.sourceFilters[s];
        if (source.inputWeights.size() != weightCount) return std::nullopt;
        out.raw(source.sourceId);
        out.raw(source.primaryKey);
        out.raw(source.secondaryKey);
        for (double w : source.inputWeights) out.f64(w);
        out.u32(filters.feedOffset);
        const std::size_t feedLength = filters.feeds[0].size();
        out.u32(static_cast<std::uint32_t>(feedLength));
        for (const auto& feed : filters.feeds) {
            // Only the first feed's length is written, so the others have to match it.
            if (feed.size() != feedLength) return std::nullopt;
            out.f32Vector(feed);
        }
        out.u32(static_cast<std::uint32_t>(filters.segments.size()));
        for (const auto& segment : filters.segments) {
            out.u32(segment.directionIndex);
            out.u32(segment.offset);
            out.u32(static_cast<std::uint32_t>(segment.taps.size()));
            out.f32Vector(segment.taps);
        }
    }
    // The digest covers everything written so far, tag included, so it must be computed before it
    // is appended itself.
    const Id32 digest = sha256(out.bytes());
    out.raw(digest);
    auto bytes = std::move(out.bytes());
    // The finished bytes go through the record parser, and a scene it does not report as Ok yields
    // nullopt instead of bytes.
    if (parseListenerSceneRecord(bytes).status != Status::Ok) return std::nullopt;
    return bytes;
}

}  // namespace tallomir::windows
