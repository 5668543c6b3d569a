// Table-form listener scenes render through the binaural render node: the graph hands the node
// the scene's table as it stands, mixes the sources, follows the head orientation and keeps the
// table form's own rules for presentations, gains and memory.
#include "dsp/graph/prepared_audio_graph.hpp"
#include "dsp/quaternion.hpp"

#include "binaural_node_setup.hpp"
#include "graph_test_signals.hpp"
#include "scene_builders.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tallomir::windows {
namespace table_form_graph_test_cases {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kBlock = 32;

// The node a table scene describes, assembled by hand from the scene's fields.
zemb::testing::BinauralNodeSetup nodeSetupOf(const ListenerScene& scene, std::uint32_t leadFrames) {
    const ListenerSceneTable& t = *scene.table;
    zemb::testing::BinauralNodeSetup s;
    s.decoderLength = t.layerLength;
    for (std::size_t c = 0; c < 4; ++c) s.decoders[c] = {t.layers[c].first, t.layers[c].second};
    s.responseLength = t.hrirLength;
    s.maxNeighbours = t.neighbourCount;
    s.weightExponent = t.distanceExponent;
    s.minAngleDegrees = t.minimumAngleDegrees;
    s.snapAngleDegrees = t.snapAngleDegrees;
    s.alignmentFrames = t.alignmentDelay;
    for (const auto& d : t.directions) s.table.push_back({{d.x, d.y, d.z}, d.leftDelay, d.rightDelay, d.left, d.right});
    s.routes = t.segmentDirections;
    for (std::uint32_t i = 0; i < t.sourceFilters.size(); ++i) {
        const auto& f = t.sourceFilters[i];
        s.encodings.push_back({f.feedOffset, f.feeds});
        for (const auto& segment : f.segments)
            s.paths.push_back({i, segment.directionIndex, segment.offset, segment.taps});
    }
    s.baseDelayFrames = leadFrames;
    return s;
}

using test::noise;

TEST(TableFormGraph, RendersTheSourceMixesThroughTheNodeTheTableDescribes) {
    ListenerScene scene = test::makeTableScene(2);
    scene.delaySeconds = 3.0 / kRate;  // a lead of three frames delays every feed and path
    scene.latencySamples = 2;
    PreparedAudioGraph graph;
    ASSERT_EQ(PrepareStatus::Prepared, graph.prepareKeepingScene(scene, kRate, 3, kBlock));
    EXPECT_EQ(kBlock + 2, graph.latencyFrames());
    EXPECT_EQ(0u, graph.memoryReport().convolutionRowsBytes);
    EXPECT_EQ(zemb::BinauralRenderNode::memoryBytes(graph.renderNode()), graph.memoryReport().headTrackedFieldBytes);
    EXPECT_GT(graph.memoryReport().headTrackedFieldBytes, 0u);

    auto setup = nodeSetupOf(scene, 3);
    zemb::BinauralRenderHolder node;
    ASSERT_EQ(zemb::kBinauralPrepared, zemb::BinauralRenderNode::prepare(node, setup.config(), kBlock));
    EXPECT_EQ(zemb::BinauralRenderNode::tailFrames(node), graph.tailFrames());

    // Interleaved three-channel stream in calls of 50 frames (split into 32 + 18), a turning head.
    const std::size_t frames = 400, channels = 3;
    const auto input = noise(frames * channels, 4);
    std::vector<float> buffer = input;
    std::vector<float> mix0(kBlock), mix1(kBlock), left(kBlock), right(kBlock);
    std::vector<float> expectedLeft, expectedRight;
    for (std::size_t f0 = 0, call = 0; f0 < frames; f0 += 50, ++call) {
        const auto q = zemb::quaternionFromAxisAngle({0, 1, 0}, 0.2 * static_cast<double>(call));
        graph.headOrientation = {q.w, q.x, q.y, q.z};
        const std::size_t m = std::min<std::size_t>(50, frames - f0);
        graph.process(buffer.data() + f0 * channels, channels, static_cast<std::uint32_t>(m));
        for (std::size_t o = 0; o < m; o += kBlock) {
            const std::size_t k = std::min<std::size_t>(kBlock, m - o);
            for (std::size_t j = 0; j < k; ++j) {
                const float* frame = input.data() + (f0 + o + j) * channels;
                mix0[j] = 0.75f * frame[0];  // source 0 weighs input 0, source 1 input 1
                mix1[j] = 0.75f * frame[1];
            }
            const float* sources[] = {mix0.data(), mix1.data()};
            zemb::BinauralRenderNode::process(node, sources, 2, left.data(), right.data(),
                                              static_cast<std::uint32_t>(k), graph.headOrientation.data());
            expectedLeft.insert(expectedLeft.end(), left.begin(), left.begin() + k);
            expectedRight.insert(expectedRight.end(), right.begin(), right.begin() + k);
        }
    }
    double energy = 0;
    for (std::size_t t = 0; t < frames; ++t) {
        ASSERT_NEAR(expectedLeft[t], buffer[t * channels], 1e-6) << t;
        ASSERT_NEAR(expectedRight[t], buffer[t * channels + 1], 1e-6) << t;
        ASSERT_EQ(0.0f, buffer[t * channels + 2]);
        energy += expectedLeft[t] * expectedLeft[t];
    }
    EXPECT_GT(energy, 0.01);

    // reset clears the node's history too: the same stream renders the same output again.
    graph.reset();
    std::vector<float> again = input;
    graph.headOrientation = {1, 0, 0, 0};
    PreparedAudioGraph fresh;
    ASSERT_EQ(PrepareStatus::Prepared, fresh.prepareKeepingScene(scene, kRate, 3, kBlock));
    std::vector<float> reference = input;
    graph.process(again.data(), channels, frames);
    fresh.process(reference.data(), channels, frames);
    EXPECT_EQ(reference, again);
}

TEST(TableFormGraph, RefusalsOfTheTableForm) {
    struct Case {
        const char* name;
        std::function<void(ListenerScene&)> change;
        std::uint32_t block;
        bool withPresentation;
        PrepareStatus expected;
    };
    const Case cases[] = {
        {"any presentation", [](auto&) {}, kBlock, true, PrepareStatus::PresentationMismatch},
        {"block 0", [](auto&) {}, 0, false, PrepareStatus::RendererRejected},
        {"block 4097", [](auto&) {}, 4097, false, PrepareStatus::RendererRejected},
        {"response longer than two blocks", [](auto&) {}, 1, false, PrepareStatus::RendererRejected},
        {"lead above 2^31 - 1 frames", [](auto& s) { s.delaySeconds = 2147483648.0 / kRate; }, kBlock, false,
         PrepareStatus::FrameCountOverflow},
        {"negative lead is latency", [](auto& s) { s.delaySeconds = -10.0 / kRate; }, kBlock, false,
         PrepareStatus::Prepared},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListenerScene scene = test::makeTableScene(2);
        c.change(scene);
        std::optional<PreparedAudioPresentation> presentation;
        if (c.withPresentation) presentation = PreparedAudioPresentation{};
        PreparedAudioGraph graph;
        ASSERT_EQ(PrepareStatus::Prepared, graph.prepareKeepingScene(test::makeTableScene(2), kRate, 2, kBlock));
        EXPECT_EQ(c.expected, graph.prepareWithPresentation(scene, presentation, kRate, 2, c.block));
        EXPECT_EQ(c.expected == PrepareStatus::Prepared, graph.renderNode() != nullptr);
        if (c.expected == PrepareStatus::Prepared) {
            EXPECT_EQ(kBlock + 10, graph.latencyFrames());
        }
    }
}

TEST(TableFormGraph, GainsPresentationsAndCausalEntries) {
    ListenerScene scene = test::makeTableScene(2);
    PreparedAudioGraph graph;
    ASSERT_EQ(PrepareStatus::Prepared, graph.prepareKeepingScene(scene, kRate, 2, kBlock));

    PreparedAudioPresentation presentation;
    presentation.graphId = graph.graphId();
    presentation.generation = presentation.revision = 1;
    ASSERT_TRUE(validatePreparedAudioPresentation(presentation));
    EXPECT_FALSE(graph.applyPresentation(presentation));

    PreparedAudioCausalPresentation causal;
    causal.graphId = graph.graphId();
    causal.generation = causal.revision = 1;
    CausalPresentationEntry entry;
    entry.sourceId = scene.sources[0].sourceId;
    entry.sampleRate = kRate;
    entry.taps = {1.0f};
    entry.flags = 1;  // one ear only: the node has no per-source output switches
    causal.entries.push_back(entry);
    EXPECT_FALSE(graph.applyCausalPresentation(causal, kRate));
    causal.entries[0].flags = 3;
    EXPECT_TRUE(graph.applyCausalPresentation(causal, kRate));

    // Gains reach the node: both sources at 0 fall silent once the fades are over.
    PreparedAudioGraph muted;
    ASSERT_EQ(PrepareStatus::Prepared, muted.prepareKeepingScene(scene, kRate, 2, kBlock));
    const SourceGain gains[] = {{scene.sources[0].sourceId, 0.0f}, {scene.sources[1].sourceId, 0.0f}};
    ASSERT_TRUE(muted.applySourceGains(gains, 0));
    EXPECT_FALSE(muted.applySourceGains(std::vector<SourceGain>{{scene.sources[0].sourceId, INFINITY}}, 0));
    std::vector<float> buffer = noise(8 * kBlock * 2, 6);
    muted.process(buffer.data(), 2, 8 * kBlock);
    for (std::size_t t = 2 * kBlock; t < 8 * kBlock; ++t) ASSERT_EQ(0.0f, buffer[t * 2]) << t;
}

// Mutated table-form records: whatever the parser accepts, the graph prepares or refuses, and a
// prepared graph renders, without a crash under the sanitizers.
TEST(TableFormGraph, MutatedRecordsNeverCrashPreparationOrRendering) {
    const auto image = encodeListenerSceneTable(test::makeTableScene(2));
    ASSERT_TRUE(image.has_value());
    std::mt19937 random(1717);
    std::vector<float> buffer(2 * kBlock * 3);
    int parsed = 0, prepared = 0;
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint8_t> record = *image;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % (record.size() - 32);
            record[at] = static_cast<std::uint8_t>(random());
        }
        test::resign(record);
        auto result = parseListenerSceneRecord(record);
        if (!result.scene) continue;
        ++parsed;
        PreparedAudioGraph graph;
        if (graph.prepareKeepingScene(*result.scene, kRate, 3, kBlock) != PrepareStatus::Prepared) continue;
        ++prepared;
        for (float& x : buffer) x = static_cast<float>(static_cast<int>(random() % 2001) - 1000) / 1000.0f;
        graph.headOrientation = {0.3, static_cast<double>(random() % 7), -0.2, 0.1};
        graph.process(buffer.data(), 3, 2 * kBlock);
    }
    EXPECT_GT(parsed, 0);
    EXPECT_GT(prepared, 0);
}

}  // namespace
}  // namespace table_form_graph_test_cases
}  // namespace tallomir::windows
