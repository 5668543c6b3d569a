// The binaural render node against brute-force time-domain references: the direct path
// (encode, rotate with the per-call ramp, decode) and the directional path (interpolated response
// pairs, partitioned path filters, one block late); route-update budgets, crossfades, call-size
// independence and the preparation rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "binaural_node_setup.hpp"
#include "dsp/binaural/binaural_render_node.hpp"
#include "dsp/fractional_delay.hpp"
#include "dsp/quaternion.hpp"

namespace zemb {
namespace {

using testing::BinauralNodeSetup;
using Signal = std::vector<std::vector<float>>;  // [channel][frame]
using Quat = std::array<double, 4>;

constexpr Quat kIdentity{1, 0, 0, 0};

std::vector<float> randomTaps(std::size_t n, std::mt19937& rng, float scale = 1.0f) {
    std::uniform_real_distribution<float> u(-scale, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = u(rng);
    return v;
}

Signal randomSignal(std::size_t channels, std::size_t frames, std::mt19937& rng) {
    Signal s(channels);
    for (auto& c : s) c = randomTaps(frames, rng);
    return s;
}

Quat axisAngle(std::array<double, 3> axis, double degrees) {
    const auto q = quaternionFromAxisAngle({axis[0], axis[1], axis[2]}, degrees * 3.141592653589793 / 180.0);
    return {q.w, q.x, q.y, q.z};
}

struct Rendered {
    std::vector<float> left, right;
};

// Feeds `input` in calls of the given sizes (repeated to the end), with one orientation per call.
Rendered run(BinauralRenderHolder& node, const Signal& input, const std::vector<std::uint32_t>& calls,
             const std::function<Quat(std::size_t call)>& orientation) {
    const std::size_t frames = input.front().size();
    Rendered out{std::vector<float>(frames), std::vector<float>(frames)};
    std::vector<const float*> pointers(input.size());
    std::size_t t = 0;
    for (std::size_t call = 0; t < frames; ++call) {
        const auto f = static_cast<std::uint32_t>(std::min<std::size_t>(calls[call % calls.size()], frames - t));
        for (std::size_t c = 0; c < input.size(); ++c) pointers[c] = input[c].data() + t;
        const Quat q = orientation(call);
        BinauralRenderNode::process(node, pointers.data(), static_cast<std::uint32_t>(input.size()),
                                    out.left.data() + t, out.right.data() + t, f, q.data());
        t += f;
    }
    return out;
}

void expectClose(const std::vector<double>& expected, const std::vector<float>& actual, double tolerance,
                 const char* what) {
    ASSERT_EQ(expected.size(), actual.size());
    double peak = 0;
    for (double v : expected) peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0.0) << what;
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(expected[i], actual[i], tolerance * peak) << what << " frame " << i;
}

// ---- Direct path ----------------------------------------------------------------------------

// Encode each channel (delay, four filters), add the encoder's block of latency, rotate by the
// per-frame blend of the previous and current call's matrices, decode.
std::array<std::vector<double>, 2> directReference(const BinauralNodeSetup& s, std::uint32_t B, const Signal& x,
                                                   const std::vector<std::uint32_t>& calls,
                                                   const std::function<Quat(std::size_t)>& orientation) {
    const std::size_t T = x.front().size();
    std::array<std::vector<double>, 4> field;
    for (auto& f : field) f.assign(T, 0.0);
    for (std::size_t i = 0; i < s.encodings.size(); ++i) {
        const auto& e = s.encodings[i];
        const std::size_t offset = std::size_t{B} + s.baseDelayFrames + e.delayFrames;
        for (std::size_t a = 0; a < 4; ++a)
            for (std::size_t k = 0; k < e.filters[a].size(); ++k)
                for (std::size_t t = offset + k; t < T; ++t) field[a][t] += e.filters[a][k] * x[i][t - offset - k];
    }
    std::array<std::vector<double>, 4> rotated = field;
    std::array<double, 9> previous{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::size_t t0 = 0;
    for (std::size_t call = 0; t0 < T; ++call) {
        const std::size_t f = std::min<std::size_t>(calls[call % calls.size()], T - t0);
        const Quat q = orientation(call);
        const auto m = quaternionToMatrix({q[0], q[1], q[2], q[3]});
        const std::array<double, 9> current = m.valid ? m.m : std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (std::size_t n = 0; n < f; ++n) {
            const double w = static_cast<double>(n + 1) / static_cast<double>(f);
            for (std::size_t k = 0; k < 3; ++k) {
                double sum = 0;
                for (std::size_t r = 0; r < 3; ++r) {
                    const double entry = previous[r * 3 + k] + w * (current[r * 3 + k] - previous[r * 3 + k]);
                    sum += entry * field[r + 1][t0 + n];
                }
                rotated[k + 1][t0 + n] = sum;
            }
        }
        previous = current;
        t0 += f;
    }
    std::array<std::vector<double>, 2> out{std::vector<double>(T), std::vector<double>(T)};
    for (std::size_t a = 0; a < 4; ++a)
        for (std::size_t ear = 0; ear < 2; ++ear)
            for (std::size_t j = 0; j < s.decoders[a][ear].size(); ++j)
                for (std::size_t t = j; t < T; ++t) out[ear][t] += s.decoders[a][ear][j] * rotated[a][t - j];
    return out;
}

TEST(BinauralRenderNode, DirectPathMatchesEncodeRotateDecode) {
    std::mt19937 rng(17);
    constexpr std::uint32_t B = 32;
    BinauralNodeSetup s;
    s.decoderLength = 6;
    for (auto& pair : s.decoders)
        for (auto& f : pair) f = randomTaps(6, rng, 0.5f);
    s.decoders[3][1][2] = 0.0f;  // skipped taps still decode the rest
    s.table.push_back({{1, 0, 0}, 0, 0, {1.0f}, {1.0f}});
    s.baseDelayFrames = 3;
    s.encodings.resize(3);
    for (std::uint32_t i = 0; i < 2; ++i) {
        s.encodings[i].delayFrames = 5 * i;
        for (auto& f : s.encodings[i].filters) f = randomTaps(40, rng, 0.3f);
    }
    // Channel 2 feeds only the directional path (none here): its encodings stay empty.
    const Signal x = randomSignal(3, 12 * B, rng);
    const std::vector<std::uint32_t> calls{7, 32, 1, 20, 32, 13};
    const auto turning = [](std::size_t call) { return axisAngle({0.3, 0.8, -0.5}, 4.0 * static_cast<double>(call)); };

    BinauralRenderHolder node;
    ASSERT_EQ(kBinauralPrepared, BinauralRenderNode::prepare(node, s.config(), B));
    EXPECT_EQ(B + 5 + 3 + 40 + 5, BinauralRenderNode::tailFrames(node));  // block + direct end + decoder - 1
    const Rendered out = run(node, x, calls, turning);
    const auto expected = directReference(s, B, x, calls, turning);
    expectClose(expected[0], out.left, 2e-5, "left");
    expectClose(expected[1], out.right, 2e-5, "right");

    // reset returns to the prepared state: the same stream renders the same output again.
    BinauralRenderNode::reset(node);
    const Rendered again = run(node, x, calls, turning);
    EXPECT_EQ(out.left, again.left);
    EXPECT_EQ(out.right, again.right);
}

// ---- Directional path -----------------------------------------------------------------------

double angleOf(double c) { return std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / 3.141592653589793; }

// The response pair the node should blend for a head-relative direction, in double.
std::array<std::vector<double>, 2> referenceResponse(const BinauralNodeSetup& s, std::array<double, 3> d) {
    const std::size_t L = s.responseLength;
    std::vector<std::pair<double, std::size_t>> near;
    for (std::size_t j = 0; j < s.table.size(); ++j) {
        const auto u = unitDirection(s.table[j].direction[0], s.table[j].direction[1], s.table[j].direction[2]);
        near.push_back({d[0] * u.v[0] + d[1] * u.v[1] + d[2] * u.v[2], j});
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    near.resize(std::min<std::size_t>(near.size(), s.maxNeighbours));
    std::array<std::vector<double>, 2> out{std::vector<double>(L), std::vector<double>(L)};
    for (std::size_t ear = 0; ear < 2; ++ear) {
        const auto& raw = [&](std::size_t j) -> const std::vector<float>& {
            return ear == 0 ? s.table[j].left : s.table[j].right;
        };
        const auto onset = [&](std::size_t j) { return ear == 0 ? s.table[j].onsetLeft : s.table[j].onsetRight; };
        if (s.snapAngleDegrees > angleOf(near[0].first)) {
            for (std::size_t i = 0; i < L; ++i) out[ear][i] = raw(near[0].second)[i];
            continue;
        }
        std::vector<double> w;
        for (const auto& [c, j] : near)
            w.push_back(std::pow(std::max<double>(angleOf(c), s.minAngleDegrees), -s.weightExponent));
        const double sum = std::accumulate(w.begin(), w.end(), 0.0);
        std::vector<double> blend(L, 0.0);
        double blendedOnset = 0;
        for (std::size_t k = 0; k < near.size(); ++k) {
            const std::size_t j = near[k].second;
            std::vector<float> response = raw(j);
            if (s.alignmentFrames >= 0)
                fractionalDelay(raw(j).data(), L, onset(j) - s.alignmentFrames, response.data());
            for (std::size_t i = 0; i < L; ++i) blend[i] += w[k] / sum * response[i];
            blendedOnset += w[k] / sum * onset(j);
        }
        if (s.alignmentFrames >= 0) {
            std::vector<float> in(blend.begin(), blend.end()), shifted(L);
            fractionalDelay(in.data(), L, s.alignmentFrames - static_cast<float>(blendedOnset), shifted.data());
            blend.assign(shifted.begin(), shifted.end());
        }
        out[ear] = blend;
    }
    return out;
}

// Each path filters its channel into its route; each route is heard through the response pair of
// its head-relative direction; everything one block late.
std::array<std::vector<double>, 2> directionalReference(const BinauralNodeSetup& s, std::uint32_t B, const Signal& x,
                                                        const std::array<double, 9>& rotation) {
    const std::size_t T = x.front().size();
    std::array<std::vector<double>, 2> out{std::vector<double>(T), std::vector<double>(T)};
    for (std::size_t r = 0; r < s.routes.size(); ++r) {
        std::vector<double> feed(T, 0.0);
        bool used = false;
        for (const auto& p : s.paths) {
            if (p.routeIndex != r) continue;
            used = true;
            const std::size_t offset = std::size_t{B} + s.baseDelayFrames + p.delayFrames;
            for (std::size_t k = 0; k < p.taps.size(); ++k)
                for (std::size_t t = offset + k; t < T; ++t) feed[t] += p.taps[k] * x[p.channel][t - offset - k];
        }
        if (!used) continue;
        const auto base = unitDirection(s.routes[r][0], s.routes[r][1], s.routes[r][2]).v;
        std::array<double, 3> head{};
        for (std::size_t k = 0; k < 3; ++k)
            head[k] = rotation[k] * base[0] + rotation[3 + k] * base[1] + rotation[6 + k] * base[2];
        const auto response = referenceResponse(s, head);
        for (std::size_t ear = 0; ear < 2; ++ear)
            for (std::size_t m = 0; m < response[ear].size(); ++m)
                for (std::size_t t = m; t < T; ++t) out[ear][t] += response[ear][m] * feed[t - m];
    }
    return out;
}

struct DirectionalCase {
    const char* name;
    float alignment, exponent, snap;
    std::uint32_t neighbours;
    bool routeOnTableDirection;
};

TEST(BinauralRenderNode, DirectionalPathMatchesInterpolatedResponses) {
    const DirectionalCase cases[] = {
        {"aligned blend", 4.5f, 1.5f, 0.5f, 3, false},
        {"plain average", -1.0f, 0.0f, 0.0f, 4, false},
        {"snapped to a table direction", 4.5f, 2.0f, 0.5f, 16, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(29);
        constexpr std::uint32_t B = 16;
        BinauralNodeSetup s;
        s.silentDecoders(3);
        s.responseLength = 24;
        s.maxNeighbours = c.neighbours;
        s.weightExponent = c.exponent;
        s.snapAngleDegrees = c.snap;
        s.minAngleDegrees = 1.0f;
        s.alignmentFrames = c.alignment;
        s.randomTable(10, s.responseLength, rng);
        s.baseDelayFrames = 2;
        s.encodings.resize(3);
        s.routes = {{0.6f, 0.8f, 0.0f}, {0.0f, 0.0f, 1.0f}, {-1.0f, 0.0f, 0.0f}};
        // Routes move only with the head: a fixed orientation from the start, silence while the
        // first block moves every route to its head-relative response.
        const Quat q = axisAngle({0.2, 0.9, 0.4}, 37.0);
        const auto rotation = quaternionToMatrix({q[0], q[1], q[2], q[3]}).m;
        if (c.routeOnTableDirection) {  // heard from exactly a table direction
            const auto& t = s.table[4].direction;
            for (std::size_t k = 0; k < 3; ++k)
                s.routes[1][k] = static_cast<float>(rotation[3 * k] * t[0] + rotation[3 * k + 1] * t[1] +
                                                    rotation[3 * k + 2] * t[2]);
        }
        // A path over three blocks whose middle block is silent (no partition), one far behind.
        std::vector<float> gapped = randomTaps(3 * B, rng, 0.5f);
        std::fill(gapped.begin() + B, gapped.begin() + 2 * B, 0.0f);
        s.paths = {
            {0, 0, 0, gapped}, {1, 0, 3, randomTaps(5, rng)}, {1, 1, 2 * B + 5, randomTaps(9, rng)}, {2, 1, 0, {1.0f}}};
        Signal x = randomSignal(3, 14 * B, rng);
        for (auto& channel : x) std::fill_n(channel.begin(), B, 0.0f);

        BinauralRenderHolder node;
        ASSERT_EQ(kBinauralPrepared, BinauralRenderNode::prepare(node, s.config(), B));
        EXPECT_EQ(2u, node->routeCount());
        const Rendered out = run(node, x, {B}, [&](std::size_t) { return q; });
        const auto expected = directionalReference(s, B, x, rotation);
        expectClose(expected[0], out.left, 2e-5, "left");
        expectClose(expected[1], out.right, 2e-5, "right");
    }
}

// One route through one table entry: an impulse arrives after the block plus its place in the response.
TEST(BinauralRenderNode, ImpulseArrivesOneBlockLate) {
    constexpr std::uint32_t B = 8;
    BinauralNodeSetup s;
    s.silentDecoders(1);
    s.responseLength = 6;
    std::vector<float> left(6, 0.0f), right(6, 0.0f);
    left[2] = 1.0f;
    right[4] = 0.5f;
    s.table.push_back({{0, 0, 1}, 2, 4, left, right});
    s.routes = {{0, 0, 1}};
    s.encodings.resize(1);
    s.paths = {{0, 0, 0, {1.0f}}};
    BinauralRenderHolder node;
    ASSERT_EQ(kBinauralPrepared, BinauralRenderNode::prepare(node, s.config(), B));
    Signal x{std::vector<float>(4 * B, 0.0f)};
    x[0][0] = 1.0f;
    const Rendered out = run(node, x, {B}, [](std::size_t) { return kIdentity; });
    for (std::size_t t = 0; t < out.left.size(); ++t) {
        EXPECT_NEAR(t == B + 2 ? 1.0f : 0.0f, out.left[t], 1e-6) << t;
        EXPECT_NEAR(t == B + 4 ? 0.5f : 0.0f, out.right[t], 1e-6) << t;
    }
}

// 30 routes spread over the sphere, each fed by its own path; a table of 12 directions.
BinauralNodeSetup manyRoutes(std::size_t routes, std::mt19937& rng) {
    BinauralNodeSetup s;
    s.silentDecoders(1);
    s.responseLength = 16;
    s.maxNeighbours = 3;
    s.randomTable(12, 16, rng);
    s.encodings.resize(1);
    for (const auto& d : BinauralNodeSetup::sphereDirections(routes)) {
        s.paths.push_back({0, static_cast<std::uint32_t>(s.routes.size()), 0, {1.0f}});
        s.routes.push_back(d);
    }
    return s;
}

TEST(BinauralRenderNode, RouteUpdatesPerBlockStayWithinTheBudget) {
    struct Case {
        std::size_t routes;
        std::vector<std::uint32_t> updates;  // per block after a 40 degree turn
    };
    const Case cases[] = {{30, {10, 10, 10, 0}}, {20, {8, 8, 4, 0}}, {5, {5, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.routes);
        std::mt19937 rng(5);
        constexpr std::uint32_t B = 16;
        auto s = manyRoutes(c.routes, rng);
        BinauralRenderHolder node;
        ASSERT_EQ(kBinauralPrepared, BinauralRenderNode::prepare(node, s.config(), B));
        std::vector<float> in(B, 0.1f), left(B), right(B);
        const float* inputs[] = {in.data()};
        BinauralRenderNode::process(node, inputs, 1, left.data(), right.data(), B, kIdentity.data());
        EXPECT_EQ(0u, node->lastBlockUpdates());
        // Turned about an axis that no route lies on, so every route moves.
        const Quat turned = axisAngle({0.31, 0.52, 0.79}, 40.0);
        for (const std::uint32_t expected : c.updates) {
            BinauralRenderNode::process(node, inputs, 1, left.data(), right.data(), B, turned.data());
            EXPECT_EQ(expected, node->lastBlockUpdates());
        }
    }
}

TEST(BinauralRenderNode, TurnsBelowFiveHundredthsOfADegreeKeepTheResponse) {
    std::mt19937 rng(3);
    constexpr std::uint32_t B = 8;
    auto s = manyRoutes(1, rng);
    s.routes = {{1, 0, 0}};
    BinauralRenderHolder node;
    ASSERT_EQ(kBinauralPrepared, BinauralRenderNode::prepare(node, s.config(), B));
    std::vector<float> in(B, 0.0f), left(B), right(B);
    const float* inputs[] = {in.data()};
    for (const auto& [degrees, updates] : {std::pair{0.04, 0u}, {0.06, 1u}, {0.06, 0u}, {0.12, 1u}}) {
        const Quat q = axisAngle({0, 0, 1}, degrees);
        BinauralRenderNode::process(node, inputs, 1, left.data(), right.data(), B, q.data());
        EXPECT_EQ(updates, node->lastBlockUpdates()) << degrees;
    }
}

TEST(BinauralRenderNode, GainChangeCrossfadesOverExactlyOneBlock) {
    std::mt19937 rng(11);
    constexpr std::uint32_t B = 16;
    BinauralNodeSetup s;
    s.silentDecoders(1);
    s.responseLength = 8;
    s.randomTable(6, 8, rng);
    s.routes = {{0, 1, 0}};
    s.encodings.resize(1);
    s.paths = {{0, 0, 0, randomTaps(20, rng)}};
    Signal x = randomSignal(1, 8 * B, rng);
    std::fill_n(x[0].begin(), B, 0.0f);  // a gain set before the first block fades in over silence
    const auto render = [&](float gain, bool changeAfterThreeBlocks) {
        BinauralRenderHolder node;
        EXPECT_EQ(kBinauralPrepared, BinauralRenderNode::prepare(node, s.config(), B));
        if (!changeAfterThreeBlocks) {
            EXPECT_TRUE(BinauralRenderNode::setInputGain(node, 0, gain, 0));
        }
        std::vector<float> left(x[0].size()), right(x[0].size());
        for (std::size_t b = 0; b < 8; ++b) {
            if (changeAfterThreeBlocks && b == 3) {
                EXPECT_TRUE(BinauralRenderNode::setInputGain(node, 0, gain, 1000));
            }
            const float* in[] = {x[0].data() + b * B};
            BinauralRenderNode::process(node, in, 1, left.data() + b * B, right.data() + b * B, B, kIdentity.data());
        }
        return left;
    };
    const auto before = render(1.0f, false), after = render(0.25f, false), changed = render(0.25f, true);
    // The block rendered when the change arrives is heard one block later: frames 4B..5B-1.
    for (std::size_t t = 0; t < x[0].size(); ++t) {
        float expected = t < 4 * B ? before[t] : after[t];
        if (t >= 4 * B && t < 5 * B) {
            const float w = static_cast<float>(t - 4 * B + 1) / B;
            expected = before[t] + w * (after[t] - before[t]);
        }
        ASSERT_NEAR(expected, changed[t], 1e-5) << t;
    }
    // Refusals change nothing.
    BinauralRenderHolder node;
    ASSERT_EQ(kBinauralPrepared, BinauralRenderNode::prepare(node, s.config(), B));
    EXPECT_FALSE(BinauralRenderNode::setInputGain(node, 0, INFINITY, 0));
    EXPECT_FALSE(BinauralRenderNode::setInputGain(node, 1, 0.5f, 0));
    BinauralRenderHolder empty;
    EXPECT_FALSE(BinauralRenderNode::setInputGain(empty, 0, 0.5f, 0));
}

TEST(BinauralRenderNode, OutputDoesNotDependOnHowCallsDivideTheStream) {
    std::mt19937 rng(23);
    constexpr std::uint32_t B = 16;
    auto s = manyRoutes(4, rng);
    s.paths[2].taps = randomTaps(40, rng);
    const Signal x = randomSignal(1, 10 * B, rng);
    const Quat q = axisAngle({1, 1, 0}, 25.0);
    const auto render = [&](std::uint32_t call) {
        BinauralRenderHolder node;
        EXPECT_EQ(kBinauralPrepared, BinauralRenderNode::prepare(node, s.config(), B));
        return run(node, x, {call}, [&](std::size_t) { return q; });
    };
    const Rendered whole = render(B), single = render(1), odd = render(5);
    EXPECT_EQ(whole.left, single.left);
    EXPECT_EQ(whole.right, single.right);
    EXPECT_EQ(whole.left, odd.left);
}

TEST(BinauralRenderNode, CallsThatDoNotFitGiveSilenceAndLeaveTheStateAlone) {
    std::mt19937 rng(2);
    constexpr std::uint32_t B = 8;
    auto s = manyRoutes(2, rng);
    BinauralRenderHolder node;
    ASSERT_EQ(kBinauralPrepared, BinauralRenderNode::prepare(node, s.config(), B));
    std::vector<float> in(B + 1, 1.0f), left(B + 1, 7.0f), right(B + 1, 7.0f);
    const float* inputs[] = {in.data(), in.data()};
    BinauralRenderNode::process(node, inputs, 1, left.data(), right.data(), B + 1, kIdentity.data());
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return v == 0.0f; }));
    std::fill(left.begin(), left.end(), 7.0f);
    BinauralRenderNode::process(node, inputs, 2, left.data(), right.data(), B, kIdentity.data());
    EXPECT_TRUE(std::all_of(left.begin(), left.begin() + B, [](float v) { return v == 0.0f; }));
    std::fill(right.begin(), right.end(), 7.0f);
    BinauralRenderNode::process(node, inputs, 1, nullptr, right.data(), B, kIdentity.data());
    EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](float v) { return v == 7.0f; }));
    BinauralRenderHolder empty;
    BinauralRenderNode::process(empty, inputs, 1, left.data(), right.data(), B, kIdentity.data());
    EXPECT_EQ(0.0f, left[0]);
    EXPECT_EQ(0u, BinauralRenderNode::memoryBytes(empty));

    // None of that gathered frames: the stream after it is the stream of a fresh node; a
    // quaternion of four zeros is the identity.
    const Signal x = randomSignal(1, 4 * B, rng);
    const Quat zero{0, 0, 0, 0};
    const Rendered a = run(node, x, {B}, [&](std::size_t) { return zero; });
    BinauralRenderHolder fresh;
    ASSERT_EQ(kBinauralPrepared, BinauralRenderNode::prepare(fresh, s.config(), B));
    const Rendered b = run(fresh, x, {B}, [](std::size_t) { return kIdentity; });
    EXPECT_EQ(a.left, b.left);
}

// ---- Preparation rules ----------------------------------------------------------------------

BinauralNodeSetup validSetup() {
    std::mt19937 rng(1);
    BinauralNodeSetup s;
    s.silentDecoders(4);
    s.decoders[0][0][0] = 1.0f;
    s.responseLength = 16;
    s.maxNeighbours = 2;
    s.alignmentFrames = 2.0f;
    s.randomTable(4, 16, rng);
    s.routes = {{1, 0, 0}, {0, 1, 0}};
    s.encodings.resize(2);
    for (auto& f : s.encodings[0].filters) f = {0.5f, 0.25f};
    s.paths = {{1, 0, 0, {1.0f, 0.5f}}};
    return s;
}

TEST(BinauralRenderNode, PreparationRules) {
    struct Case {
        const char* name;
        std::function<void(BinauralNodeSetup&, std::uint32_t& block)> change;
        std::uint8_t status;
    };
    const auto nan = NAN;
    // One-frame blocks with a path whose one tap lies 1,048,577 blocks out.
    const auto farPath = [](BinauralNodeSetup& s, std::uint32_t& block, float tap) {
        block = 1;
        s.responseLength = 2;
        for (auto& e : s.table) e.left.resize(2), e.right.resize(2), e.onsetLeft = e.onsetRight = 0;
        s.alignmentFrames = -1;
        s.paths[0].delayFrames = 1048577;
        s.paths[0].taps = {tap};
    };
    const Case cases[] = {
        {"valid", [](auto&, auto&) {}, kBinauralPrepared},
        {"no channels", [](auto& s, auto&) { s.encodings.clear(); }, kBinauralInvalidConfig},
        {"65 channels", [](auto& s, auto&) { s.encodings.resize(65); }, kBinauralInvalidConfig},
        {"block 0", [](auto&, auto& b) { b = 0; }, kBinauralInvalidConfig},
        {"block 4097", [](auto&, auto& b) { b = 4097; }, kBinauralInvalidConfig},
        {"decoder 2049 taps", [](auto& s, auto&) { s.silentDecoders(2049); }, kBinauralInvalidConfig},
        {"decoder 2048 taps", [](auto& s, auto&) { s.silentDecoders(2048); }, kBinauralPrepared},
        {"one decoder filter short", [](auto& s, auto&) { s.decoders[2][1].pop_back(); }, kBinauralInvalidConfig},
        {"decoder NaN", [=](auto& s, auto&) { s.decoders[1][0][1] = nan; }, kBinauralInvalidConfig},
        {"empty table", [](auto& s, auto&) { s.table.clear(); }, kBinauralInvalidConfig},
        {"response 2B+1", [](auto&, auto& b) { b = 7; }, kBinauralInvalidConfig},
        {"neighbours 0", [](auto& s, auto&) { s.maxNeighbours = 0; }, kBinauralInvalidConfig},
        {"neighbours 17", [](auto& s, auto&) { s.maxNeighbours = 17; }, kBinauralInvalidConfig},
        {"neighbours 16", [](auto& s, auto&) { s.maxNeighbours = 16; }, kBinauralPrepared},
        {"exponent NaN", [=](auto& s, auto&) { s.weightExponent = nan; }, kBinauralInvalidConfig},
        {"snap infinite", [](auto& s, auto&) { s.snapAngleDegrees = INFINITY; }, kBinauralInvalidConfig},
        {"alignment = length", [](auto& s, auto&) { s.alignmentFrames = 16; }, kBinauralInvalidConfig},
        {"alignment -0.5 is off", [](auto& s, auto&) { s.alignmentFrames = -0.5f; }, kBinauralPrepared},
        {"direction 1.00009",
         [](auto& s, auto&) {
             s.table[1].direction = {1.00009f, 0, 0};
         },
         kBinauralPrepared},
        {"direction 1.00011",
         [](auto& s, auto&) {
             s.table[1].direction = {1.00011f, 0, 0};
         },
         kBinauralInvalidConfig},
        {"onset = length", [](auto& s, auto&) { s.table[0].onsetRight = 16; }, kBinauralInvalidConfig},
        {"onset negative", [](auto& s, auto&) { s.table[0].onsetLeft = -1; }, kBinauralInvalidConfig},
        {"response short", [](auto& s, auto&) { s.table[3].left.pop_back(); }, kBinauralInvalidConfig},
        {"encodings differ in length", [](auto& s, auto&) { s.encodings[0].filters[3].push_back(0); },
         kBinauralInvalidConfig},
        {"encoding delay past 32 bits",
         [](auto& s, auto&) {
             s.baseDelayFrames = 0xFFFFFFF0u;
             s.encodings[0].delayFrames = 15;
         },
         kBinauralInvalidConfig},
        {"path channel out of range", [](auto& s, auto&) { s.paths[0].channel = 2; }, kBinauralInvalidConfig},
        {"path route out of range", [](auto& s, auto&) { s.paths[0].routeIndex = 2; }, kBinauralInvalidConfig},
        {"path without taps", [](auto& s, auto&) { s.paths[0].taps.clear(); }, kBinauralInvalidConfig},
        {"path tap infinite", [](auto& s, auto&) { s.paths[0].taps[1] = INFINITY; }, kBinauralInvalidConfig},
        {"route not unit",
         [](auto& s, auto&) {
             s.routes[0] = {0.5f, 0, 0};
         },
         kBinauralInvalidConfig},
        {"path all zero",
         [](auto& s, auto&) {
             s.paths[0].taps = {0, 0};
         },
         kBinauralPrepared},
        {"tap beyond block 1048576", [=](auto& s, auto& b) { farPath(s, b, 1.0f); }, kBinauralInvalidConfig},
        {"silent taps that far out", [=](auto& s, auto& b) { farPath(s, b, 0.0f); }, kBinauralPrepared},
        {"neither path",
         [](auto& s, auto&) {
             s.paths.clear();
             for (auto& f : s.encodings[0].filters) f.clear();
         },
         kBinauralInvalidConfig},
        {"direct path alone",
         [](auto& s, auto&) {
             s.paths.clear();
             s.routes.clear();
         },
         kBinauralPrepared},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = validSetup();
        std::uint32_t block = 8;
        c.change(s, block);
        BinauralRenderHolder holder;
        ASSERT_EQ(kBinauralPrepared, BinauralRenderNode::prepare(holder, validSetup().config(), 8));
        EXPECT_EQ(c.status, BinauralRenderNode::prepare(holder, s.config(), block));
        EXPECT_EQ(c.status == kBinauralPrepared, holder != nullptr);  // a failure leaves the holder empty
    }
}

TEST(BinauralRenderNode, SizesFollowTheConfiguration) {
    // 4096-frame blocks take 8192-tap responses; one more tap is refused.
    auto big = validSetup();
    big.responseLength = 8192;
    for (auto& e : big.table) e.left.resize(8192), e.right.resize(8192);
    BinauralRenderHolder node;
    EXPECT_EQ(kBinauralPrepared, BinauralRenderNode::prepare(node, big.config(), 4096));
    big.responseLength = 8193;
    for (auto& e : big.table) e.left.resize(8193), e.right.resize(8193);
    EXPECT_EQ(kBinauralInvalidConfig, BinauralRenderNode::prepare(node, big.config(), 4096));

    // Two paths of one channel to two routes: one source, two routes; the same route index twice
    // shares it, equal directions under two indices do not.
    auto s = validSetup();
    s.routes.push_back(s.routes[0]);
    s.paths = {{1, 0, 0, {1.0f}}, {1, 1, 0, {1.0f}}, {0, 1, 4, {0.5f}}, {0, 2, 0, {1.0f}}};
    ASSERT_EQ(kBinauralPrepared, BinauralRenderNode::prepare(node, s.config(), 8));
    EXPECT_EQ(3u, node->routeCount());
    // The direct path alone: the block, the encodings' end and the decoder.
    s.paths.clear();
    s.encodings[0].delayFrames = 10;
    s.baseDelayFrames = 3;
    ASSERT_EQ(kBinauralPrepared, BinauralRenderNode::prepare(node, s.config(), 8));
    EXPECT_EQ(8u + (3 + 10 + 2) + (4 - 1), BinauralRenderNode::tailFrames(node));
    EXPECT_EQ(8u, BinauralRenderNode::blockFrames(node));
    EXPECT_EQ(2u, BinauralRenderNode::channelCount(node));
    EXPECT_GT(BinauralRenderNode::memoryBytes(node), sizeof(BinauralRenderNode));
}

TEST(BinauralRenderNode, NumericHelpers) {
    EXPECT_EQ(1u, nextPowerOfTwo32(0));
    EXPECT_EQ(1u, nextPowerOfTwo32(1));
    EXPECT_EQ(1024u, nextPowerOfTwo32(1000));
    EXPECT_EQ(0x80000000u, nextPowerOfTwo32(0x80000000u));
    EXPECT_EQ(0u, nextPowerOfTwo32(0x80000001u));
    const float nan = NAN;
    EXPECT_TRUE(allFinite({nullptr, 0}));
    EXPECT_FALSE(allFinite({&nan, 1}));
    EXPECT_TRUE(anyNonZeroTaps({{{0, {0.0f}, {nan}, 0}}}));
    EXPECT_FALSE(anyNonZeroTaps({{{0, {0.0f, -0.0f}, {0.0f}, 0}}, {}}));
    const auto d = unitDirection(0, 0, 1.00009f);
    EXPECT_TRUE(d.valid);
    EXPECT_DOUBLE_EQ(1.0, d.v[2]);

    // Both spectrum kernels follow the formula, for every remainder of four bins, and the chosen
    // one rounds each product as the scalar one does.
    std::mt19937 rng(9);
    for (std::size_t n : {1u, 4u, 7u, 33u}) {
        std::vector<Complex32> a(n), b(n), scalar(n), chosen(n);
        for (std::size_t k = 0; k < n; ++k) {
            a[k] = {randomTaps(1, rng)[0], randomTaps(1, rng)[0]};
            b[k] = {randomTaps(1, rng)[0], randomTaps(1, rng)[0]};
            scalar[k] = chosen[k] = {0.5f, -0.25f};
        }
        accumulateSpectrumProductScalar(scalar.data(), a.data(), b.data(), 0.75f, n);
        accumulateSpectrumProduct(chosen.data(), a.data(), b.data(), 0.75f, n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::complex<double> expected =
                std::complex<double>(0.5, -0.25) + 0.75 * std::complex<double>(a[k]) * std::complex<double>(b[k]);
            EXPECT_NEAR(expected.real(), scalar[k].real(), 1e-6);
            EXPECT_NEAR(expected.imag(), scalar[k].imag(), 1e-6);
            EXPECT_NEAR(expected.real(), chosen[k].real(), 1e-6);
            EXPECT_NEAR(expected.imag(), chosen[k].imag(), 1e-6);
            EXPECT_EQ(scalar[k], chosen[k]) << n << " at " << k;
        }
    }
}

}  // namespace
}  // namespace zemb
