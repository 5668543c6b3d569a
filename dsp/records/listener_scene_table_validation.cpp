// Validation of a table-form scene: structural limits, then the declared headroom summary
// against the recomputed bounds.
#include "dsp/records/listener_scene.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace tallomir::windows {

namespace {

// Same limit as the reader's table extent. It is repeated here because a scene can reach
// validation without having been read from bytes.
constexpr std::uint64_t kMaxExtent = 8388608;

// Both ends are allowed, so a snap angle of exactly 0 or 10 passes; NaN and infinities fail.
bool finiteIn(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }

// The range is half open: with 256 taps a delay of 255.5 passes and 256 does not.
bool finiteDelayBelow(float delay, std::uint32_t length) {
    return std::isfinite(delay) && delay >= 0.0f && delay < static_cast<float>(length);
}

// Checks one source with its filters. The caller passes the same set for each source, so an
// identifier inserted by an earlier call makes a later duplicate fail.
bool sourceValid(const ListenerSceneSource& source, const TableSourceFilters& filters, std::size_t weights,
                 const ListenerSceneTable& table, std::set<Id16>& seen) {
    if (isAllZero16(source.sourceId) || isAllZero32(source.primaryKey) || isAllZero32(source.secondaryKey))
        return false;
    if (!seen.insert(source.sourceId).second) return false;
    // The response matrices and the tap range belong to the other scene form and must be absent
    // here.
    if (source.inputWeights.size() != weights || !source.responses.empty() || !source.secondaryResponses.empty() ||
        source.tapRange)
        return false;
    bool anyNonZero = false;
    for (double w : source.inputWeights) {
        if (!std::isfinite(w)) return false;
        anyNonZero = anyNonZero || w != 0.0;
    }
    // A source whose weights are all zero would never be heard, so it is refused; -0.0 counts as
    // zero.
    if (!anyNonZero) return false;
    const std::size_t feedLength = filters.feeds[0].size();
    // A source may have no feed or no segments, but not neither.
    if (feedLength > 4194304 || filters.segments.size() > 256 || (feedLength == 0 && filters.segments.empty()))
        return false;
    // Widening one operand to 64 bits keeps the sum from wrapping. The offset is limited even when
    // the feed is empty.
    if (filters.feedOffset + std::uint64_t{feedLength} > kMaxExtent) return false;
    for (const auto& feed : filters.feeds)
        if (feed.size() != feedLength || !allFinite(feed)) return false;
    for (const auto& segment : filters.segments) {
        if (segment.directionIndex >= table.segmentDirections.size()) return false;
        if (segment.taps.empty() || segment.taps.size() > 4096 || !allFinite(segment.taps)) return false;
        if (segment.offset + std::uint64_t{segment.taps.size()} > kMaxExtent) return false;
    }
    return true;
}

// Finds the index one past the last tap over the sources. A feed at 1000 with 500 samples and a
// segment at 1450 with 100 taps give max(1500, 1550) = 1550. Empty feeds are left out, as in the
// reader.
std::uint64_t extentOf(const ListenerSceneTable& table) {
    std::uint64_t extent = 0;
    for (const auto& filters : table.sourceFilters) {
        if (!filters.feeds[0].empty())
            extent = std::max(extent, filters.feedOffset + std::uint64_t{filters.feeds[0].size()});
        for (const auto& segment : filters.segments)
            extent = std::max(extent, segment.offset + std::uint64_t{segment.taps.size()});
    }
    return extent;
}

}  // namespace

// Runs the structural checks first and the costly spectral analysis last. The order matters,
// because the analysis indexes the filters using the shapes established here and the final
// comparison divides by the scale. Returns false at the first broken rule, without saying which.
bool validateListenerSceneTable(const ListenerScene& scene) {
    if (!scene.table) return false;
    const ListenerSceneTable& table = *scene.table;
    if (scene.version != kListenerSceneTableVersion || table.tableVersion != 1 || scene.extendedHeader != 1 ||
        scene.recordKind != 2 || scene.headerCount < 1 || scene.headerCount > 4)
        return false;
    if (isAllZero32(scene.recordDigest) || isAllZero32(scene.sceneId) || isAllZero32(scene.secondaryId)) return false;
    if (!std::isfinite(scene.sampleRateHz) || scene.sampleRateHz <= 0 || !std::isfinite(scene.delaySeconds))
        return false;
    if (scene.earNames.size() != 2 || scene.earNames[0] != "Left" || scene.earNames[1] != "Right") return false;
    if (scene.sources.empty() || scene.sources.size() > 64 || table.sourceFilters.size() != scene.sources.size())
        return false;
    // The latency must point inside the filters: with a tapCount of 1000, values 0 to 999 pass.
    if (scene.tapCount == 0 || scene.latencySamples >= scene.tapCount) return false;

    const std::size_t weights = scene.sources.front().inputWeights.size();
    if (weights < 1 || weights > 64 || table.layerLength < 1 || table.layerLength > 2048 || table.hrirLength < 1 ||
        table.hrirLength > 512 || table.directions.empty() || table.directions.size() > 8192 ||
        table.neighbourCount < 1 || table.neighbourCount > 16)
        return false;
    if (!finiteIn(table.distanceExponent, 0, 16) || !finiteIn(table.minimumAngleDegrees, 0, 90) ||
        !finiteIn(table.snapAngleDegrees, 0, 10))
        return false;
    const float alignment = table.alignmentDelay;
    // Exactly -1 is the one negative value allowed, and with it the analysis uses the direction
    // filters unshifted. Otherwise the alignment must lie from 0 up to, but not including, the
    // filter length.
    if (!std::isfinite(alignment) || !(alignment >= 0.0f || alignment == -1.0f) ||
        !(alignment < static_cast<float>(table.hrirLength)))
        return false;
    if (table.segmentDirections.size() > 4096) return false;
    for (const auto& [left, right] : table.layers)
        if (left.size() != table.layerLength || right.size() != table.layerLength || !allFinite(left) ||
            !allFinite(right))
            return false;
    for (const auto& d : table.directions) {
        if (!isUnitVector(d.x, d.y, d.z)) return false;
        if (d.left.size() != table.hrirLength || d.right.size() != table.hrirLength || !allFinite(d.left) ||
            !allFinite(d.right))
            return false;
        if (!finiteDelayBelow(d.leftDelay, table.hrirLength) || !finiteDelayBelow(d.rightDelay, table.hrirLength))
            return false;
    }
    for (const auto& v : table.segmentDirections)
        if (!isUnitVector(v[0], v[1], v[2])) return false;

    std::set<Id16> seen;
    for (std::size_t s = 0; s < scene.sources.size(); ++s)
        if (!sourceValid(scene.sources[s], table.sourceFilters[s], weights, table, seen)) return false;
    // The declared count must equal the recomputed one, so a scene built in memory cannot claim a
    // longer or shorter extent than its filters have.
    if (extentOf(table) != scene.tapCount) return false;

    if (!std::isfinite(scene.scale) || scene.scale <= 0 || scene.scale > 1) return false;
    // Written as negated comparisons so that NaN, for which each comparison is false, is refused
    // too.
    if (!(scene.peakGain <= 1) || !(scene.peakGain >= 0) || !(scene.gainBound >= 0)) return false;
    // The peak cannot lie above half the sample rate, for instance 24000 Hz at 48000 Hz.
    if (!std::isfinite(scene.peakFrequencyHz) || scene.peakFrequencyHz < 0 ||
        scene.peakFrequencyHz > scene.sampleRateHz * 0.5)
        return false;

    const TableAnalysis analysis = analyzeListenerSceneTable(scene);
    if (!analysis.ok) return false;
    // The analysed bounds describe the scaled filters, so dividing by the scale gives the unscaled
    // pair: a peak of 0.8 at scale 0.5 must be declared as 0.8 and 1.6. The scale was checked to
    // be above zero, which the division needs.
    return nearlyEqualRelative(scene.peakGain, analysis.peak) &&
           nearlyEqualRelative(scene.gainBound, analysis.l1Bound) &&
           nearlyEqualRelative(scene.unscaledPeakGain, analysis.peak / scene.scale) &&
           nearlyEqualRelative(scene.unscaledGainBound, analysis.l1Bound / scene.scale);
}

}  // namespace tallomir::windows
