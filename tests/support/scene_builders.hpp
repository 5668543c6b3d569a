#pragma once
// Small, valid listener scenes and their record images, for the record and graph tests.

#include "dsp/records/listener_scene.hpp"
#include "dsp/records/little_endian.hpp"

#include <cstring>

namespace tallomir::windows::test {

inline Id32 id32(std::uint8_t fill) {
    Id32 id;
    id.fill(fill);
    return id;
}

inline Id16 id16(std::uint8_t fill) {
    Id16 id;
    id.fill(fill);
    return id;
}

// Sets the headroom summary from the scene's own filters, as a producer does.
inline void fillMatrixSummary(ListenerScene& scene, double scale) {
    const auto a = analyzeListenerScene(scene);
    const double bin = static_cast<double>(std::min(a.peakBin, scene.tapCount - a.peakBin));
    scene.scale = scale;
    scene.peakGain = a.peak;
    scene.gainBound = a.l1Bound;
    scene.unscaledPeakGain = a.peak / scale;
    scene.unscaledGainBound = a.l1Bound / scale;
    scene.peakFrequencyHz = bin * scene.sampleRateHz / static_cast<double>(scene.tapCount);
}

// A filter-matrix scene: two ears, `sources` sources of `taps` taps, two input channels.
inline ListenerScene makeMatrixScene(std::uint16_t version, std::uint32_t sources = 2, std::uint64_t taps = 8) {
    ListenerScene scene;
    scene.version = version;
    scene.headerCount = 1;
    scene.extendedHeader = version == 1 ? 0 : 1;
    scene.recordKind = version == 1 ? 1 : 2;
    scene.recordDigest = id32(0xdd);
    scene.sceneId = id32(0x11);
    if (version != 1) scene.secondaryId = id32(0x22);
    scene.sampleRateHz = 48000;
    scene.delaySeconds = 0;
    scene.latencySamples = version == 7 ? 1 : 0;
    scene.tapCount = taps;
    scene.earNames = {"Left", "Right"};
    for (std::uint32_t s = 0; s < sources; ++s) {
        ListenerSceneSource source;
        source.sourceId = id16(static_cast<std::uint8_t>(0x30 + s));
        source.primaryKey = id32(static_cast<std::uint8_t>(0x40 + s));
        if (version != 1) source.secondaryKey = id32(static_cast<std::uint8_t>(0x50 + s));
        source.inputIndex = s;
        if (version == 1 || version == 2) {
            source.inputWeights.assign(s + 1, 0.0);
            source.inputWeights[s] = 1.0;
        } else {
            source.inputWeights = {0.5 + 0.25 * s, 0.25};
        }
        for (int e = 0; e < 2; ++e) {
            std::vector<double> response(static_cast<std::size_t>(taps), 0.0);
            response[static_cast<std::size_t>(s + e) % taps] = 0.1;
            response[static_cast<std::size_t>(3 + s) % taps] += -0.05 * (e + 1);
            source.responses.push_back(response);
        }
        if (version == 4) source.secondaryResponses = source.responses;
        if (version >= 6 && s == 0) source.tapRange = std::make_pair(std::uint64_t{1}, std::uint64_t{2});
        scene.sources.push_back(std::move(source));
    }
    if (version != 1) fillMatrixSummary(scene, 0.5);
    return scene;
}

// Writes a filter-matrix scene in its version's layout and appends the digest.
inline std::vector<std::uint8_t> encodeMatrixRecord(const ListenerScene& scene) {
    LittleEndianWriter out;
    const std::string magic = "ZIRKLSN" + std::to_string(scene.version);
    out.raw({reinterpret_cast<const std::uint8_t*>(magic.data()), 8});
    out.u16(scene.version);
    out.u16(scene.headerCount);
    const bool extended = scene.version != 1;
    if (extended) {
        out.u16(1);
        out.u16(scene.version <= 4 ? 0 : scene.version == 6 ? 2 : 3);
    }
    out.raw(scene.sceneId);
    if (extended) out.raw(scene.secondaryId);
    out.f64(scene.sampleRateHz);
    out.f64(scene.delaySeconds);
    if (scene.version == 7) out.u64(scene.latencySamples);
    out.u32(static_cast<std::uint32_t>(scene.earNames.size()));
    out.u32(static_cast<std::uint32_t>(scene.sources.size()));
    out.u64(scene.tapCount);
    if (extended)
        for (double v : {scene.unscaledPeakGain, scene.peakFrequencyHz, scene.unscaledGainBound, scene.scale,
                         scene.peakGain, scene.gainBound})
            out.f64(v);
    for (const auto& name : scene.earNames) {
        out.u32(static_cast<std::uint32_t>(name.size()));
        out.raw({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    }
    for (const auto& source : scene.sources) {
        out.raw(source.sourceId);
        out.raw(source.primaryKey);
        if (extended) {
            out.raw(source.secondaryKey);
            out.u32(scene.version == 2 ? source.inputIndex : static_cast<std::uint32_t>(source.inputWeights.size()));
            out.u32(static_cast<std::uint32_t>(source.secondaryResponses.size()));
        }
        if (scene.version >= 6) {
            out.u16(source.tapRange ? 1 : 0);
            if (source.tapRange) {
                out.u64(source.tapRange->first);
                out.u64(source.tapRange->second);
            }
        }
        if (scene.version >= 3)
            for (double w : source.inputWeights) out.f64(w);
        for (const auto& r : source.responses)
            for (double t : r) out.f64(t);
        for (const auto& r : source.secondaryResponses)
            for (double t : r) out.f64(t);
    }
    out.raw(sha256(out.bytes()));
    return std::move(out.bytes());
}

// Replaces the trailing digest so that a modified body passes the container check.
inline void resign(std::vector<std::uint8_t>& record) {
    if (record.size() < 32) return;
    const Id32 digest = sha256({record.data(), record.size() - 32});
    std::memcpy(record.data() + record.size() - 32, digest.data(), 32);
}

inline void fillTableSummary(ListenerScene& scene, double scale) {
    const auto a = analyzeListenerSceneTable(scene);
    scene.scale = scale;
    scene.peakGain = a.peak;
    scene.gainBound = a.l1Bound;
    scene.unscaledPeakGain = a.peak / scale;
    scene.unscaledGainBound = a.l1Bound / scale;
    scene.peakFrequencyHz = a.peakFrequency;
}

// A table-form scene: two sources with feeds and one segment each, four directions.
inline ListenerScene makeTableScene(std::uint32_t weights = 2) {
    ListenerScene scene;
    scene.version = kListenerSceneTableVersion;
    scene.headerCount = 1;
    scene.extendedHeader = 1;
    scene.recordKind = 2;
    scene.recordDigest = id32(0xdd);
    scene.sceneId = id32(0x11);
    scene.secondaryId = id32(0x22);
    scene.sampleRateHz = 48000;
    scene.earNames = {"Left", "Right"};
    ListenerSceneTable table;
    table.tableVersion = 1;
    table.layerLength = 4;
    for (int l = 0; l < 4; ++l) {
        table.layers[l].first = {0.15f / (l + 1), 0.03f, 0, 0};
        table.layers[l].second = {0.075f / (l + 1), 0, 0.03f, 0};
    }
    table.hrirLength = 4;
    table.neighbourCount = 3;
    table.distanceExponent = 2;
    table.minimumAngleDegrees = 1;
    table.snapAngleDegrees = 0.5f;
    table.alignmentDelay = 1;
    const float dirs[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.6f, 0.8f, 0}};
    for (int d = 0; d < 4; ++d) {
        TableDirection direction;
        direction.x = dirs[d][0];
        direction.y = dirs[d][1];
        direction.z = dirs[d][2];
        direction.leftDelay = 1.0f + 0.25f * d;
        direction.rightDelay = 1.5f;
        direction.left = {0.03f * (d + 1), 0.15f, -0.075f, 0};
        direction.right = {0.15f, 0.015f * (d + 1), 0, 0.0375f};
        table.directions.push_back(direction);
    }
    table.segmentDirections = {{1, 0, 0}, {0, 0, 1}};
    for (std::uint32_t s = 0; s < 2; ++s) {
        ListenerSceneSource source;
        source.sourceId = id16(static_cast<std::uint8_t>(0x30 + s));
        source.primaryKey = id32(static_cast<std::uint8_t>(0x40 + s));
        source.secondaryKey = id32(static_cast<std::uint8_t>(0x50 + s));
        source.inputWeights.assign(weights, 0.0);
        source.inputWeights[s % weights] = 0.75;
        TableSourceFilters filters;
        filters.feedOffset = s;
        for (int l = 0; l < 4; ++l) filters.feeds[l] = {0.5f, -0.25f * l, 0.125f};
        filters.segments.push_back({s, 2, {0.25f, -0.5f}});
        scene.sources.push_back(source);
        table.sourceFilters.push_back(filters);
    }
    scene.tapCount = 4;  // feed 1 + 3
    scene.table = std::move(table);
    fillTableSummary(scene, 0.5);
    return scene;
}

}  // namespace tallomir::windows::test
