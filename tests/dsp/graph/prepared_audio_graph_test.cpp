/*
 * Exercises the audio graph from scene preparation through rendering, then the cache that holds
 * finished graphs and the binary status block that reports on it. Graph tests prepare a scene,
 * push interleaved blocks through process and compare the output with values worked out by hand or
 * by direct convolution. Presentation records are applied only after preparation because they
 * carry the graph's id. The cache tests use unprepared graphs with declared sizes, so budget, pins
 * and eviction order can be followed with small numbers.
 */
#include "dsp/graph/prepared_audio_graph.hpp"
#include "dsp/graph/prepared_graph_cache.hpp"

#include "graph_test_signals.hpp"
#include "scene_builders.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <cmath>
#include <random>

namespace tallomir::windows {
namespace {

// Sample rate of most scenes here; lead times are written as frames divided by it so that they
// come out whole.
constexpr std::uint32_t kRate = 48000;

// Three sources over two input channels, 16-tap responses and a lead of two frames.
ListenerScene sceneWithResponses(std::uint32_t seed = 5) {
    // A fixed seed gives the same taps on each call, so two scenes built with the same seed have
    // equal responses.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> tap(-0.03, 0.03);
    ListenerScene scene = test::makeMatrixScene(3, 3, 16);
    scene.delaySeconds = 2.0 / kRate;
    // Source 2 mixes channel 1 minus half of channel 0, so a wrong weight or channel order changes
    // the output.
    scene.sources[2].inputWeights = {-0.5, 1.0};
    for (auto& source : scene.sources)
        for (auto& response : source.responses)
            for (double& t : response) t = tap(random);
    // The summary is filled once the weights and taps are final. A scene with only its peakGain
    // changed is refused further down as InvalidScene.
    test::fillMatrixSummary(scene, 0.5);
    scene.recordDigest = test::id32(static_cast<std::uint8_t>(seed));
    return scene;
}

using test::noise;

TEST(PreparedAudioGraph, RendersTheSceneAsDirectConvolutionPredicts) {
    ListenerScene scene = sceneWithResponses();
    // prepare() empties the responses of the scene it is given, so the copy the prediction reads
    // must be taken first.
    const ListenerScene reference = scene;
    PreparedAudioGraph graph;
    ASSERT_EQ(PrepareStatus::Prepared, graph.prepare(scene, kRate, 4, 32));
    EXPECT_TRUE(scene.sources[0].responses.empty());  // consumed
    const std::uint32_t latency = graph.latencyFrames();
    // With no negative lead the latency is one block of 32 frames. The tail adds the two lead
    // frames and the 16 taps, 50 in all.
    EXPECT_EQ(32u, latency);
    EXPECT_EQ(2u + 16 + 32, graph.tailFrames());

    const std::size_t frames = 300, channels = 4;
    const auto input = noise(frames * channels, 9);
    // process() works in place, so the prediction needs the untouched input kept apart.
    std::vector<float> buffer = input;
    for (std::size_t f0 = 0; f0 < frames; f0 += 50)
        graph.process(buffer.data() + f0 * channels, channels, 50);  // split into 32 + 18

    for (std::size_t t = 0; t < frames; ++t) {
        double expected[2] = {0, 0};
        for (const auto& source : reference.sources) {
            for (int e = 0; e < 2; ++e)
                for (std::size_t k = 0; k < 16; ++k) {
                    // The input frame that tap k contributes to output frame t, after 32 frames of
                    // latency and 2 of lead. At t = 40 and k = 3 that is frame 3. Negative results
                    // lie before the start and count as silence, so the first sound can appear at
                    // t = 34.
                    const long at = static_cast<long>(t) - latency - 2 - static_cast<long>(k);
                    if (at < 0) continue;
                    double mix = 0;
                    for (std::size_t i = 0; i < source.inputWeights.size(); ++i)
                        mix += source.inputWeights[i] * input[at * channels + i];
                    expected[e] += mix * source.responses[e][k];
                }
        }
        ASSERT_NEAR(expected[0], buffer[t * channels], 1e-5) << t;
        ASSERT_NEAR(expected[1], buffer[t * channels + 1], 1e-5) << t;
        // The two ears go to channels 0 and 1. The other channels carried noise on the way in and
        // must come out silent, not passed through.
        ASSERT_EQ(0.0f, buffer[t * channels + 2]);
        ASSERT_EQ(0.0f, buffer[t * channels + 3]);
    }
}

TEST(PreparedAudioGraph, RefusedScenesLeaveAnUnpreparedSilentGraph) {
    struct Case {
        const char* name;
        std::function<void(ListenerScene&)> change;
        std::uint32_t rate, channels, block;
        PrepareStatus expected;
    };
    // Each row departs in one respect from a setup of kRate, two channels and 256 frames, so the
    // status can be traced to that one change.
    const Case cases[] = {
        {"rate", [](auto&) {}, 44100, 2, 256, PrepareStatus::SampleRateMismatch},
        {"stream too narrow", [](auto&) {}, kRate, 1, 256, PrepareStatus::BadChannelCount},
        {"block 0", [](auto&) {}, kRate, 2, 0, PrepareStatus::RendererRejected},
        {"block 4097", [](auto&) {}, kRate, 2, 4097, PrepareStatus::RendererRejected},
        {"half-frame lead", [](auto& s) { s.delaySeconds = 0.5 / kRate; }, kRate, 2, 256,
         PrepareStatus::LeadNotWholeFrames},
        {"invalid scene", [](auto& s) { s.peakGain *= 2; }, kRate, 2, 256, PrepareStatus::InvalidScene},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListenerScene scene = sceneWithResponses();
        c.change(scene);
        PreparedAudioGraph graph;
        // A good scene is prepared first, so the refusal has to take down a working graph and not
        // merely leave an empty one as it was.
        ASSERT_EQ(PrepareStatus::Prepared, graph.prepareKeepingScene(sceneWithResponses(), kRate, 2, 64));
        EXPECT_EQ(c.expected, graph.prepareKeepingScene(scene, c.rate, c.channels, c.block));
        EXPECT_FALSE(graph.isPrepared());
        // left is both input and output and starts at one, so a render call that returned without
        // writing would be noticed.
        float left[8] = {1, 1, 1, 1, 1, 1, 1, 1}, right[8];
        const float* inputs[2] = {left, left};
        graph.renderBlock(inputs, 2, left, right, 8);
        EXPECT_EQ(0.0f, left[3]);
    }
}

TEST(PreparedAudioGraph, LeadTimesAreWholeFramesOrLatency) {
    ListenerScene scene = sceneWithResponses();
    PreparedAudioGraph graph;
    // A negative lead turns into latency: 0.25 s at 48000 Hz is 12000 frames, to which the block
    // of 64 is added.
    scene.delaySeconds = -0.25;
    ASSERT_EQ(PrepareStatus::Prepared, graph.prepareKeepingScene(scene, kRate, 2, 64));
    EXPECT_EQ(12000u + 64, graph.latencyFrames());
    // 0.001 s at 44100 Hz is 44.1 frames, which is not whole and has to be refused.
    scene.delaySeconds = 0.001;
    scene.sampleRateHz = 44100;
    test::fillMatrixSummary(scene, 0.5);
    EXPECT_EQ(PrepareStatus::LeadNotWholeFrames, graph.prepareKeepingScene(scene, 44100, 2, 64));
    scene.delaySeconds = 0.7;  // 30869.999999999996 frames
    // The product misses 30870 only by floating-point rounding, so it counts as whole. The refusal
    // just before does not keep the same graph from being prepared again.
    EXPECT_EQ(PrepareStatus::Prepared, graph.prepareKeepingScene(scene, 44100, 2, 64));
    EXPECT_EQ(30870u + 16 + 64, graph.tailFrames());
}

TEST(PreparedAudioGraph, CausalPresentationCrossfadesFrameByFrame) {
    // One source, weight 1, unit-impulse responses: the output is the source signal B frames late.
    ListenerScene scene = test::makeMatrixScene(3, 1, 4);
    scene.sources[0].inputWeights = {1.0};
    // Only the first tap is nonzero, at 0.5, so a steady input of 1 settles at 0.5 on both ears.
    scene.sources[0].responses = {{0.5, 0, 0, 0}, {0.5, 0, 0, 0}};
    test::fillMatrixSummary(scene, 0.5);
    PreparedAudioGraph graph;
    ASSERT_EQ(PrepareStatus::Prepared, graph.prepareKeepingScene(scene, kRate, 1 + 1, 4));

    // Feeds a steady signal and returns the left output. Calls of 3 frames against blocks of 4
    // keep the calls and the graph's blocks out of step, so a fade tied to call boundaries would
    // show.
    auto run = [&](std::uint32_t frames) {
        std::vector<float> block(2 * frames);
        for (std::uint32_t j = 0; j < frames; ++j) block[2 * j] = 1.0f;  // DC on input 0
        graph.process(block.data(), 2, frames);
        std::vector<float> left(frames);
        for (std::uint32_t j = 0; j < frames; ++j) left[j] = block[2 * j];
        return left;
    };
    // Twelve frames fill three whole blocks, so the output is steady before the record arrives.
    for (int i = 0; i < 4; ++i) run(3);

    PreparedAudioCausalPresentation causal;
    causal.graphId = graph.graphId();
    causal.generation = causal.revision = 1;
    CausalPresentationEntry entry;
    entry.sourceId = scene.sources[0].sourceId;
    entry.flags = 3;
    entry.taps = {1.0f};
    entry.sampleRate = kRate;
    entry.crossfadeFrames = 4;
    causal.entries.push_back(entry);
    const std::uint64_t before = graph.bankBytes();
    ASSERT_TRUE(graph.applyCausalPresentation(causal, kRate));
    EXPECT_GT(graph.bankBytes(), before);  // counted as soon as published

    // The fade weights run 1/4, 2/4, 3/4 in the first block and 1 from then on; the new side is
    // a delay line of B frames that starts empty, so the mix falls by a quarter per frame until
    // the delayed signal arrives. Rendering adds B = 4 frames.
    std::vector<float> out;
    for (int i = 0; i < 5; ++i)
        for (float v : run(3)) out.push_back(v);
    // The first four values belong to the block already rendered. Then 0.5 * (1 - 1/4) = 0.375,
    // followed by 0.25, 0.125 and 0, after which the delayed signal brings back 0.5.
    const float expected[] = {0.5f, 0.5f, 0.5f, 0.5f, 0.375f, 0.25f, 0.125f, 0.0f, 0.5f, 0.5f, 0.5f};
    for (std::size_t j = 0; j < std::size(expected); ++j) EXPECT_NEAR(expected[j], out[j], 1e-6) << j;
    // The graph's own block of 4 and the 4 frames added by the causal rendering.
    EXPECT_EQ(4u + 4 + 0, graph.reportedLatencyFrames());
}

TEST(PreparedAudioGraph, CausalBanksCountAgainstTheGraphBudget) {
    PreparedAudioGraph graph;
    ListenerScene scene = test::makeMatrixScene(3, 4, 16);
    ASSERT_EQ(PrepareStatus::Prepared, graph.prepareKeepingScene(scene, kRate, 2, 64));
    PreparedAudioCausalPresentation causal;
    causal.graphId = graph.graphId();
    causal.generation = causal.revision = 1;
    for (int s = 0; s < 4; ++s) {
        CausalPresentationEntry entry;
        entry.sourceId = scene.sources[s].sourceId;
        entry.taps.assign(4194304, 0.0f);  // four at the record's limit: beyond the graph budget
        entry.taps[0] = 0.5f;
        entry.sampleRate = kRate;
        causal.entries.push_back(std::move(entry));
    }
    EXPECT_FALSE(graph.applyCausalPresentation(causal, kRate));
    // A refused record must leave no partial bank behind.
    EXPECT_EQ(0u, graph.bankBytes());
    // Cut down to one source with 1000 taps, the record passes under the same generation and
    // revision, so a refusal does not use those numbers up.
    causal.entries.resize(1);
    causal.entries[0].taps.resize(1000);
    EXPECT_TRUE(graph.applyCausalPresentation(causal, kRate));
}

// The bank the real-time thread gave back is freed by the next causal record, also by one the
// budget refuses: a bank no longer used never holds memory or counts against the budget.
TEST(PreparedAudioGraph, ARefusedCausalRecordStillFreesTheRetiredBank) {
    PreparedAudioGraph graph;
    ListenerScene scene = test::makeMatrixScene(3, 4, 16);
    ASSERT_EQ(PrepareStatus::Prepared, graph.prepareKeepingScene(scene, kRate, 2, 64));
    // Builds a record for the first sources of the scene; generation and revision rise together
    // from one call to the next.
    auto record = [&](std::uint64_t generation, std::size_t sources, std::size_t taps) {
        PreparedAudioCausalPresentation causal;
        causal.graphId = graph.graphId();
        causal.generation = causal.revision = generation;
        for (std::size_t s = 0; s < sources; ++s) {
            CausalPresentationEntry entry;
            entry.sourceId = scene.sources[s].sourceId;
            entry.taps.assign(taps, 0.0f);
            entry.taps[0] = 0.5f;
            entry.sampleRate = kRate;
            causal.entries.push_back(std::move(entry));
        }
        return causal;
    };
    auto run = [&](int blocks) {
        // Each pass feeds back what the last one wrote. The levels do not matter, since these
        // blocks only give the render side the chance to take over a new bank.
        std::vector<float> block(2 * 64, 0.25f);
        for (int i = 0; i < blocks; ++i) graph.process(block.data(), 2, 64);
    };
    ASSERT_TRUE(graph.applyCausalPresentation(record(1, 1, 1000), kRate));
    run(4);
    const std::uint64_t one = graph.bankBytes();
    ASSERT_TRUE(graph.applyCausalPresentation(record(2, 1, 1000), kRate));
    run(4);  // the second bank is taken over; the first one comes back retired
    // Both banks count until the retired one is freed, and that waits for the next record. Without
    // the blocks run before, the first bank would not have been handed back yet.
    ASSERT_EQ(graph.bankBytes(), 2 * one);
    EXPECT_FALSE(graph.applyCausalPresentation(record(3, 4, 4194304), kRate));
    EXPECT_EQ(graph.bankBytes(), one);
}

TEST(PreparedAudioGraph, PresentationGainsAndOutputSwitches) {
    ListenerScene scene = test::makeMatrixScene(3, 1, 4);
    scene.sources[0].inputWeights = {1.0};
    scene.sources[0].responses = {{0.5, 0, 0, 0}, {0.5, 0, 0, 0}};
    test::fillMatrixSummary(scene, 0.5);
    PreparedAudioGraph graph;
    ASSERT_EQ(PrepareStatus::Prepared, graph.prepareKeepingScene(scene, kRate, 2, 4));

    PreparedAudioPresentation p;
    p.graphId = graph.graphId();
    p.generation = p.revision = 1;
    PresentationEntry e;
    e.sourceId = scene.sources[0].sourceId;
    e.flags = 1;  // left only
    // This gain is a factor of about 0.5, so with the 0.5 tap an input of 1 comes out at 0.25. The
    // value is read at frame 10, well past the four-frame block latency.
    e.gainDb = -6.0206f;
    p.entries.push_back(e);
    ASSERT_TRUE(graph.applyPresentation(p));
    std::vector<float> block(2 * 16);
    for (int j = 0; j < 16; ++j) block[2 * j] = 1.0f;
    graph.process(block.data(), 2, 16);
    EXPECT_NEAR(0.25f, block[2 * 10], 1e-4);
    EXPECT_EQ(0.0f, block[2 * 10 + 1]);

    // One flipped bit makes the id unknown, and the record is refused as a whole.
    p.entries[0].sourceId[0] ^= 1;  // a source the graph lacks
    EXPECT_FALSE(graph.applyPresentation(p));
}

TEST(PreparedAudioGraph, MemoryReportCountsCapacities) {
    PreparedAudioGraph graph;
    ASSERT_EQ(PrepareStatus::Prepared, graph.prepareKeepingScene(sceneWithResponses(), kRate, 2, 64));
    const auto report = graph.memoryReport();
    EXPECT_GT(report.convolutionRowsBytes, 0u);
    EXPECT_EQ(0u, report.headTrackedFieldBytes);
    // 512 + floats (2x64 input, 4x64 scratch, 3x2 weights, 2x3x64 mixes) x 4 + pointers x 8 + ids x 16.
    EXPECT_EQ(512u + 4 * (128 + 256 + 6 + 384) + 8 * (2 + 2 + 3 + 3) + 16 * 3, report.graphAndScratchBytes);
    // No causal bank was applied, so these two parts make up the total. The graph and scratch part
    // is 512 + 3096 + 80 + 48 = 3736 bytes.
    EXPECT_EQ(report.convolutionRowsBytes + report.graphAndScratchBytes, graph.totalMemoryBytes());
}

// ---- Cache ----

PreparedAudioGraphCacheKey key(std::uint8_t id) {
    // Only graphId varies, so different ids give different keys. A key left at its defaults is
    // rejected on insertion.
    PreparedAudioGraphCacheKey k;
    k.graphId.fill(id);
    k.formatId.fill(1);
    k.policyId.fill(2);
    return k;
}

// The cache is told the size on insertion, so an unprepared graph can stand for one of any size.
std::shared_ptr<PreparedAudioGraph> emptyGraph() { return std::make_shared<PreparedAudioGraph>(); }

TEST(PreparedGraphCache, EvictsLeastRecentlyUsedWithinTheBudget) {
    using Status = PreparedAudioGraphCacheInsertStatus;
    using Priority = PreparedAudioGraphCachePriority;
    PreparedAudioGraphCache cache(100);
    // 101 bytes can never fit a budget of 100, so this is a bad size and not a lack of room.
    EXPECT_EQ(Status::BadSize, cache.insert(key(1), emptyGraph(), 101, Priority::Prewarm).status);
    EXPECT_EQ(Status::InvalidKey,
              cache.insert(PreparedAudioGraphCacheKey{}, emptyGraph(), 1, Priority::Prewarm).status);
    EXPECT_EQ(Status::NoGraph, cache.insert(key(1), nullptr, 1, Priority::Prewarm).status);
    for (std::uint8_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(Status::Inserted, cache.insert(key(i), emptyGraph(), 30, Priority::Prewarm).status);
        // A Prewarm insertion holds a pin, and the entry cannot make way for another Prewarm
        // insertion until it is released.
        ASSERT_TRUE(cache.releasePrewarm(key(i)));
    }
    // Inserting the same key and size again stores nothing new but pins the entry and renews its
    // stamp, hence the release two steps later. A different size for the same key is a conflict.
    EXPECT_EQ(Status::AlreadyCached, cache.insert(key(1), emptyGraph(), 30, Priority::Prewarm).status);
    EXPECT_EQ(Status::SizeConflict, cache.insert(key(1), emptyGraph(), 31, Priority::Prewarm).status);
    ASSERT_TRUE(cache.releasePrewarm(key(1)));
    // Stamps are now 2 (key 2), 3 (key 3), then key 1; 70 bytes need two victims.
    const auto result = cache.insert(key(4), emptyGraph(), 70, Priority::Prewarm);
    ASSERT_EQ(Status::Inserted, result.status);
    // Used bytes go from 90 to 60 to 30 as keys 2 and 3 leave, and the new 70 then fill the budget
    // exactly. One victim would have left 130.
    ASSERT_EQ(2u, result.evictedKeys.size());
    EXPECT_EQ(key(2), result.evictedKeys[0]);
    EXPECT_EQ(key(3), result.evictedKeys[1]);
    EXPECT_EQ(100u, result.usedBytes);

    // Protected entries: key 4 holds its prewarm pin, key 1 gets priority; nothing may go.
    ASSERT_TRUE(cache.setPriority(key(1), Priority::Active));
    const auto full = cache.insert(key(5), emptyGraph(), 30, Priority::Prewarm);
    EXPECT_EQ(Status::NoRoom, full.status);
    // A failed insertion evicts nothing, so callers keep what they had.
    EXPECT_TRUE(full.evictedKeys.empty());
    // An Active insertion may take a pinned entry but never one with priority.
    const auto active = cache.insert(key(5), emptyGraph(), 30, Priority::Active);
    ASSERT_EQ(Status::Inserted, active.status);
    EXPECT_EQ(std::vector<PreparedAudioGraphCacheKey>{key(4)}, active.evictedKeys);
    EXPECT_TRUE(cache.lookup(key(5))->current);
    // Only the current key can be cleared, and the Active insertion made that key 5.
    EXPECT_FALSE(cache.clearCurrent(key(1)));
    EXPECT_TRUE(cache.clearCurrent(key(5)));
    // Keys 1 and 5 are left, and clear() hands back one item for each.
    EXPECT_EQ(2u, cache.clear().size());
    EXPECT_EQ(0u, cache.usedBytes());
}

TEST(PreparedGraphCache, PinsSaturateAndReleaseInOrder) {
    PreparedAudioGraphCache cache;
    ASSERT_EQ(PreparedAudioGraphCacheInsertStatus::Inserted,
              cache.insert(key(1), emptyGraph(), 10, PreparedAudioGraphCachePriority::Prewarm).status);
    const auto tick = cache.lookup(key(1))->useTick;
    EXPECT_TRUE(cache.releaseUse(key(1)));   // takes the prewarm pin
    EXPECT_FALSE(cache.releaseUse(key(1)));  // nothing left: no stamp
    // Just one stamp was added: the successful release counts as a use, the failed one does not.
    EXPECT_EQ(tick + 1, cache.listEntries()[0].useTick);
    EXPECT_FALSE(cache.retainUse(key(2)));
}

}  // namespace
}  // namespace tallomir::windows

namespace tallomir::windows {
namespace {

// Reads eight bytes with the lowest first, so 0x2C, 0x01 and six zeros give 300. Each byte is
// widened before the shift, because shifts of up to 56 bits would not fit an int.
std::uint64_t readU64(const std::array<std::uint8_t, kPreparedAudioReportBytes>& b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
    return v;
}

TEST(PreparedAudioCacheStatus, SixteenSlotsThenOverflowTotals) {
    PreparedAudioGraphCache cache(1u << 20);
    for (std::uint8_t i = 1; i <= 20; ++i)
        ASSERT_EQ(PreparedAudioGraphCacheInsertStatus::Inserted,
                  cache.insert(key(i), emptyGraph(), 100 + i, PreparedAudioGraphCachePriority::Prewarm).status);
    // The size has to repeat the 100 + 20 given before, or the result would be SizeConflict.
    // Active makes key 20 the current entry.
    ASSERT_EQ(PreparedAudioGraphCacheInsertStatus::AlreadyCached,
              cache.insert(key(20), emptyGraph(), 120, PreparedAudioGraphCachePriority::Active).status);
    PreparedAudioGraph outside;  // playing, not cached
    const auto block = collectPreparedAudioCacheStatus(cache, &outside, {}, 1, 77, 0);
    EXPECT_EQ(1u << 20, readU64(block, 8));
    // Twenty cached graphs and the one outside make 21 statuses, of which 16 get a slot and 5 are
    // only added to the totals.
    EXPECT_EQ(16u, block[56]);  // graphCount
    EXPECT_EQ(5u, block[60]);   // 21 statuses
    // In use first: the current entry (key 20, selected) and the outside graph (playing).
    EXPECT_EQ(20, block[64]);
    // Slots start at byte 64 and take 80 bytes each; the flags sit 72 bytes into a slot and the
    // charged bytes 32 bytes in.
    EXPECT_EQ(1u | 4u, block[64 + 72]);
    EXPECT_EQ(0, block[64 + 80]);                 // the outside graph's id is all zero
    EXPECT_EQ(2u, block[64 + 80 + 72]);           // playing only: key 20 is already selected
    EXPECT_EQ(0u, readU64(block, 64 + 80 + 32));  // charged nothing
    // Unprepared graphs all report the same total, so the cache's oldest-first order stands and
    // the five most recently used idle entries (keys 15..19) are the overflow.
    EXPECT_EQ(115u + 116 + 117 + 118 + 119, readU64(block, 24));
    // Key 20, the outside graph and keys 1 to 14 fill the slots. Each of the five left over
    // reports the fixed 512 bytes of an unprepared graph, a total kept apart from the 585 bytes
    // they were charged in the cache.
    EXPECT_EQ(5u * 512, readU64(block, 32));
}

}  // namespace
}  // namespace tallomir::windows
