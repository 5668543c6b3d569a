/*
 * Keeps the vectors behind a BinauralRenderConfig, which itself holds only numbers, pointers and
 * spans. Callers fill the public fields by hand or through silentDecoders, randomTable and busy,
 * then call config() and keep this object alive while the result is read. Nothing is validated
 * here, so wrong lengths or indices reach the node unchanged. Random content comes from the
 * caller's generator, so the same seed and the same order of calls repeat it.
 */
#pragma once
// Owns the filters, table and paths of one binaural render node configuration and hands out the
// view record that prepare reads. Shared by the node's tests, the real-time proofs and the bench.

#include "dsp/binaural/binaural_render_node.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace zemb::testing {

// After copying a setup, call config() on the copy: until then its private views still point into
// the original's vectors.
struct BinauralNodeSetup {
    struct Entry {
        std::array<float, 3> direction{};
        float onsetLeft = 0, onsetRight = 0;
        std::vector<float> left, right;
    };
    struct Encoding {
        std::uint32_t delayFrames = 0;
        std::array<std::vector<float>, 4> filters;
    };
    // The channel counts into encodings and routeIndex into routes; both must stay below those
    // sizes.
    struct Path {
        std::uint32_t channel = 0, routeIndex = 0, delayFrames = 0;
        std::vector<float> taps;
    };

    std::uint32_t decoderLength = 1;
    // These start empty while decoderLength is already 1, so the two disagree until the filters
    // are filled.
    std::array<std::array<std::vector<float>, 2>, 4> decoders{};
    std::uint32_t responseLength = 1;
    std::uint32_t maxNeighbours = 1;
    float weightExponent = 1, minAngleDegrees = 1, snapAngleDegrees = 0, alignmentFrames = -1;
    std::vector<Entry> table;
    std::vector<RouteDirection> routes;
    std::vector<Encoding> encodings;  // one per input channel
    std::vector<Path> paths;
    std::uint32_t baseDelayFrames = 0;
    // All bits set means the table's own size is used. Any other value, zero included, is passed
    // on as the count, so a test can claim a count the table does not have.
    std::uint64_t responseCountOverride = ~0ull;

    // Views into the members above; valid until the setup changes.
    BinauralRenderConfig config() {
        // The views are rebuilt on each call, which also invalidates the pointers in a config
        // returned earlier. Pointers to them are taken only after the loops, because push_back may
        // move the storage.
        tableViews_.clear();
        for (const auto& e : table)
            tableViews_.push_back({e.direction, e.onsetLeft, e.onsetRight, view(e.left), view(e.right)});
        encodingViews_.clear();
        for (const auto& e : encodings)
            encodingViews_.push_back(
                {e.delayFrames, {view(e.filters[0]), view(e.filters[1]), view(e.filters[2]), view(e.filters[3])}});
        pathViews_.clear();
        for (const auto& p : paths) pathViews_.push_back({p.channel, p.routeIndex, p.delayFrames, view(p.taps)});
        BinauralRenderConfig c;
        c.decoderLength = decoderLength;
        for (std::size_t a = 0; a < 4; ++a)
            for (std::size_t e = 0; e < 2; ++e) c.decoderFilters[a][e] = view(decoders[a][e]);
        c.responseLength = responseLength;
        c.maxNeighbours = maxNeighbours;
        c.weightExponent = weightExponent;
        c.minAngleDegrees = minAngleDegrees;
        c.snapAngleDegrees = snapAngleDegrees;
        c.alignmentFrames = alignmentFrames;
        c.responseTable = tableViews_.data();
        c.responseCount = responseCountOverride != ~0ull ? responseCountOverride : tableViews_.size();
        c.routeDirections = routes.data();
        c.routeCount = routes.size();
        c.encodings = encodingViews_.data();
        // The channel count comes from encodings alone, so a channel that feeds only paths still
        // needs an entry there.
        c.channelCount = static_cast<std::uint32_t>(encodings.size());
        c.paths = pathViews_.data();
        c.pathCount = pathViews_.size();
        c.baseDelayFrames = baseDelayFrames;
        return c;
    }

    // Decoders of `length` taps, all zero (directional-only setups still need eight valid filters).
    void silentDecoders(std::uint32_t length) {
        decoderLength = length;
        for (auto& pair : decoders)
            for (auto& f : pair) f.assign(length, 0.0f);
    }

    // `count` directions spread evenly over the sphere (a spiral), as unit vectors.
    static std::vector<std::array<float, 3>> sphereDirections(std::size_t count) {
        std::vector<std::array<float, 3>> out;
        // The golden angle, about 2.4 radians, turns each point away from the last so that they do
        // not line up.
        const double golden = 3.141592653589793 * (3.0 - std::sqrt(5.0));
        for (std::size_t i = 0; i < count; ++i) {
            // Heights are the middles of equal steps: for a count of 4 they are 0.75, 0.25, -0.25
            // and -0.75. The poles are never hit, and equal height steps cover equal areas of the
            // sphere.
            const double y = 1.0 - 2.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(count);
            const double r = std::sqrt(1.0 - y * y), a = golden * static_cast<double>(i);
            out.push_back(
                {static_cast<float>(r * std::cos(a)), static_cast<float>(y), static_cast<float>(r * std::sin(a))});
        }
        return out;
    }

    // A table of `count` spread directions with random decaying responses and onsets.
    void randomTable(std::size_t count, std::uint32_t length, std::mt19937& rng) {
        // Onsets fall within the first quarter of the response. Unlike silentDecoders, this does
        // not set the matching length field, so the caller must set responseLength to the same
        // length.
        std::uniform_real_distribution<float> u(-1.0f, 1.0f), onset(0.0f, static_cast<float>(length) / 4);
        table.clear();
        for (const auto& d : sphereDirections(count)) {
            // Braces evaluate from left to right, so the left onset takes the first draw.
            Entry e{d, onset(rng), onset(rng), {}, {}};
            for (std::uint32_t k = 0; k < length; ++k) {
                // The envelope falls to about 0.04 by the last tap, since exp(-1 / 0.3) is roughly
                // 0.036.
                const float decay = std::exp(-static_cast<float>(k) / (0.3f * static_cast<float>(length)));
                e.left.push_back(u(rng) * decay);
                e.right.push_back(u(rng) * decay);
            }
            table.push_back(std::move(e));
        }
    }

    // Both paths in use: every channel encoded (filters of `encoderTaps`), `routes` spread routes
    // each fed by one channel through `pathTaps` taps, a table of 48 directions with alignment.
    static BinauralNodeSetup busy(std::size_t routes, std::uint32_t channels, std::uint32_t responseLength,
                                  std::uint32_t encoderTaps, std::uint32_t pathTaps, std::mt19937& rng) {
        std::uniform_real_distribution<float> u(-0.2f, 0.2f);
        // Every call advances the shared generator, so reordering the statements below changes the
        // content for a given seed.
        const auto taps = [&](std::size_t n) {
            std::vector<float> v(n);
            for (auto& x : v) x = u(rng);
            return v;
        };
        BinauralNodeSetup s;
        s.decoderLength = 32;
        for (auto& pair : s.decoders)
            for (auto& f : pair) f = taps(32);
        s.responseLength = responseLength;
        s.maxNeighbours = 4;
        s.weightExponent = 2;
        s.minAngleDegrees = 1;
        s.snapAngleDegrees = 0.5f;
        s.alignmentFrames = 8;
        s.randomTable(48, responseLength, rng);
        // Channel c is delayed by c frames, so the channels differ in timing as well as in
        // filters.
        for (std::uint32_t c = 0; c < channels; ++c)
            s.encodings.push_back({c, {taps(encoderTaps), taps(encoderTaps), taps(encoderTaps), taps(encoderTaps)}});
        for (const auto& d : sphereDirections(routes)) {
            // Read before the route is added, so it is the index that route will get. With 5
            // routes and 2 channels, the paths use channels 0, 1, 0, 1, 0 and delays 0 to 4. The
            // channel count must not be zero when there are routes.
            const auto r = static_cast<std::uint32_t>(s.routes.size());
            s.paths.push_back({r % channels, r, r, taps(pathTaps)});
            s.routes.push_back(d);
        }
        return s;
    }

private:
    static FloatSpan view(const std::vector<float>& v) { return {v.data(), v.size()}; }
    // Members rather than locals of config(), because the returned record points into them.
    std::vector<ResponseTableEntry> tableViews_;
    std::vector<AmbisonicEncoding> encodingViews_;
    std::vector<DirectionalPath> pathViews_;
};

}  // namespace zemb::testing
