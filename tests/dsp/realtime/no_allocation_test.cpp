// The real-time path allocates nothing: this program replaces the global allocation
// functions and counts every call made while a guard is open around real-time work.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "binaural_node_setup.hpp"
#include "biquad_pair_cascade.hpp"
#include "realtime_allocation_counter.hpp"
#include "scene_builders.hpp"
#include "dsp/binaural/binaural_render_node.hpp"
#include "dsp/biquad_design.hpp"
#include "dsp/biquad_section.hpp"
#include "dsp/graph/prepared_audio_graph.hpp"
#include "dsp/partitioned_convolver.hpp"
#include "dsp/pitch/pitch_shifter.hpp"
#include "dsp/fft_pitch/fft_pitch_shifter.hpp"
#include "dsp/vibrolan/vibrolan_processor.hpp"

using zemb::realtime_counters::allocations;
using zemb::realtime_counters::counting;
using zemb::realtime_counters::keepObservable;

namespace zemb {
namespace {

// Counts allocations between construction and count().
class AllocationGuard {
public:
    AllocationGuard() {
        allocations.store(0);
        counting.store(true);
    }
    ~AllocationGuard() { counting.store(false); }
    long count() {
        counting.store(false);
        return allocations.load();
    }
};

std::vector<float> tone(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>((i * 7919 % 2001) / 1000.0 - 1.0);
    return v;
}

TEST(RealTimePath, ConvolverProcessAllocatesNothing) {
    // Two channels, two groups, both partition levels, a shared source.
    ConvolverChannels channels(2);
    channels[0].push_back({0, tone(9000), {}, 0});
    channels[1].push_back({100, {}, tone(9000), 1});
    const std::uint32_t sources[] = {0, 0};
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.configure(channels, 128, sources));
    ASSERT_NE(conv.longPartitionSize(), 0u);
    const std::uint32_t G = conv.groupCount(), K = conv.shortBinCount(), KL = conv.longBinCount();
    std::vector<Complex32> shortResponse(G * K, Complex32(0.5f, 0.25f)), longResponse(G * KL, Complex32(0.5f, 0.0f));
    const std::vector<float> weights(G, 0.75f);
    const auto in = tone(48000);
    std::vector<float> a(48000), b(48000);
    const float* inputs[] = {in.data(), in.data()};

    AllocationGuard guard;
    for (std::size_t done = 0; done < in.size(); done += 480) {
        const float* block[] = {inputs[0] + done, inputs[1] + done};
        if (done == 4800) conv.setGroupGain(1, 0.5f, 2000);
        conv.process(block, 2, a.data() + done, b.data() + done, 480);
        if (done == 9600) conv.reset();
    }
    conv.process(nullptr, 0, a.data(), b.data(), 1000);  // silent inputs take other branches
    EXPECT_EQ(guard.count(), 0);

    // Presentation changes are prepared on a control thread; only their adoption is timed here.
    ASSERT_TRUE(conv.setPresentation(shortResponse, longResponse, weights, weights));
    AllocationGuard adoption;
    conv.process(inputs, 2, a.data(), b.data(), 20000);
    EXPECT_EQ(adoption.count(), 0);
}

TEST(RealTimePath, BinauralNodeAllocatesNothing) {
    // Both paths, 30 routes turning (the update budget, interpolation, crossfades), gain changes,
    // calls of odd sizes and a reset.
    std::mt19937 rng(30);
    auto setup = testing::BinauralNodeSetup::busy(30, 3, 128, 100, 300, rng);
    BinauralRenderHolder node;
    ASSERT_EQ(kBinauralPrepared, BinauralRenderNode::prepare(node, setup.config(), 128));
    const auto in = tone(20000);
    std::vector<float> left(128), right(128);
    AllocationGuard guard;
    std::size_t done = 0;
    for (std::uint32_t call = 0; done + 128 <= in.size(); ++call) {
        const std::uint32_t frames = call % 3 == 0 ? 128 : 37;
        const float* inputs[] = {in.data() + done, in.data() + done, nullptr};
        const double angle = 0.05 * call;
        const double q[4] = {std::cos(angle), 0.0, std::sin(angle), 0.0};
        if (call == 10) BinauralRenderNode::setInputGain(node, 1, 0.5f, 64);
        if (call == 50) BinauralRenderNode::reset(node);
        BinauralRenderNode::process(node, inputs, 3, left.data(), right.data(), frames, q);
        done += frames;
    }
    EXPECT_EQ(guard.count(), 0);
    EXPECT_TRUE(std::isfinite(left[5]));
}

TEST(RealTimePath, RouteModeProcessAllocatesNothing) {
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.configureRoutes({{tone(5000), tone(300), {RouteBranch{0.2, tone(5000), {}}}}}, 64));
    ASSERT_NE(conv.longPartitionSize(), 0u);
    const auto in = tone(20000);
    std::vector<float> a(20000), b(20000);
    const float* inputs[] = {in.data()};
    AllocationGuard guard;
    conv.process(inputs, 1, a.data(), b.data(), 20000);
    EXPECT_EQ(guard.count(), 0);
}

TEST(RealTimePath, BiquadSectionsAllocateNothing) {
    testing::BiquadPairCascade chain;
    BiquadSection mono(designBandBiquad({EQFilterType::HighShelf, 4000.0f, -3.0f, 0.7f, true}, 48000.0));
    for (int i = 0; i < 10; ++i)
        chain.add(designBandBiquad({EQFilterType::Peaking, 100.0f * float(i + 1), 2.0f, 1.0f, true}, 48000.0));
    auto frames = tone(2 * 4800);
    AllocationGuard guard;
    chain.run(frames.data(), 4800);
    double sum = 0.0;
    for (int i = 0; i < 4800; ++i) sum += mono.process(frames[2 * i]);
    EXPECT_EQ(guard.count(), 0);
    EXPECT_TRUE(std::isfinite(sum));
}

TEST(RealTimePath, PitchShifterProcessAndHandOversAllocateNothing) {
    // Holders are configured on a worker; processing, adoption and reset are real-time.
    for (const std::uint32_t channels : {2u, 8u}) {
        PitchShifter first, second, third;
        ASSERT_TRUE(first.configure(48000, channels, -100.0f));
        ASSERT_TRUE(second.configure(48000, channels, -300.0f));
        ASSERT_TRUE(third.configure(48000, channels, -600.0f));
        auto frames = tone(std::size_t(channels) * 48000);
        AllocationGuard guard;
        first.adoptPrevious(nullptr);
        first.process(frames.data(), 48000, channels);
        second.adoptPrevious(&first);
        second.process(frames.data(), 2000, channels);
        third.adoptPrevious(&second);  // the second still fades in: three instances run
        for (std::uint32_t done = 0; done < 48000; done += 480)
            third.process(frames.data() + done * channels, 480, channels);
        third.reset();
        third.process(frames.data(), 48000, channels);
        EXPECT_EQ(guard.count(), 0) << channels;
        EXPECT_EQ(third.overflowEvents(), 0u);
    }
}

TEST(RealTimePath, SpectralPitchShifterAllocatesNothing) {
    // Configured on a worker; blocks, requests and the status are real-time. A tone with clicks
    // runs the partial tracking, onset detection, splicing and pass-through.
    for (const std::uint32_t channels : {2u, 3u}) {
        auto shifter = std::make_unique<SpectralPitchShifter>();
        ASSERT_TRUE(shifter->configure({48000, channels, -300.0f, 0, 0, 0.0f}));
        std::vector<float> frames(std::size_t(channels) * 48000);
        for (std::size_t i = 0; i < 48000; ++i)
            for (std::uint32_t c = 0; c < channels; ++c)
                frames[i * channels + c] = 0.2f * std::sin(0.03f * float(i)) + (i % 9000 == 4000 ? 0.8f : 0.0f);
        AllocationGuard guard;
        for (std::uint32_t done = 0; done < 48000; done += 480) {
            if (done == 24000) {
                EXPECT_TRUE(shifter->requestCents(-500.0f));
            }
            shifter->process(frames.data() + done * channels, 480, channels);
        }
        EXPECT_TRUE(std::isfinite(frames[100]));
        EXPECT_NE(0u, shifter->status().framesProcessed);
        EXPECT_EQ(guard.count(), 0) << channels;
    }
}

TEST(RealTimePath, BassModulationAdoptionRenderAndResetAllocateNothing) {
    // The processor and its records are made on a worker; adoption, rendering and reset are real-time.
    auto vib = std::make_unique<VibrolanProcessor>();
    auto settings = [](std::uint8_t mode, std::uint8_t difference, std::uint8_t follow, std::uint16_t isolate) {
        VibrolanSettings s;
        s.enabled = 1;
        s.mode = mode;
        s.differenceHz = difference;
        s.followAudio = follow;
        s.isolate = isolate;
        return s;
    };
    std::vector<VibrolanRuntimeRecord> records(5);
    ASSERT_EQ(prepareVibrolanRecord(settings(0, 8, 0, 0), 48000.0, records[0]), 0u);
    ASSERT_EQ(prepareVibrolanRecord(settings(0, 12, 0, 0), 48000.0, records[1]), 0u);
    ASSERT_EQ(prepareVibrolanRecord(settings(0, 8, 1, 1), 48000.0, records[2]), 0u);
    ASSERT_EQ(prepareVibrolanRecord(settings(1, 8, 1, 1), 48000.0, records[3]), 0u);
    ASSERT_EQ(prepareVibrolanRecord(settings(2, 8, 1, 1), 48000.0, records[4]), 0u);
    auto frames = tone(std::size_t(32) * 4800);
    AllocationGuard guard;
    for (const auto& record : records) {
        vib->applySettings(record, true);
        for (std::uint32_t done = 0; done < 4800; done += 256) vib->render(frames.data() + done * 2, 256, 2);
        vib->render(frames.data(), 4800, 32);
    }
    vib->applySettings(records[4], true);
    vib->applySettings(records[0], true);  // another mode while the last one still ramps
    vib->reset();
    vib->render(frames.data(), 4800, 32);
    const bool active = vib->isActive();
    vib->applySettings(idleVibrolanRecord(), false);
    vib->render(frames.data(), 4800, 32);
    EXPECT_EQ(guard.count(), 0);
    EXPECT_TRUE(active);
}

TEST(RealTimePath, PreparedGraphProcessAllocatesNothing) {
    using namespace tallomir::windows;
    // Two sources over two inputs with 300-tap responses; one version-2-style weight row each.
    ListenerScene scene;
    scene.version = 3;
    scene.headerCount = 1;
    scene.extendedHeader = 1;
    scene.recordKind = 2;
    scene.recordDigest.fill(1);
    scene.sceneId.fill(2);
    scene.secondaryId.fill(3);
    scene.sampleRateHz = 48000;
    scene.tapCount = 512;
    scene.earNames = {"Left", "Right"};
    for (std::uint8_t s = 0; s < 2; ++s) {
        ListenerSceneSource source;
        source.sourceId.fill(static_cast<std::uint8_t>(10 + s));
        source.primaryKey.fill(static_cast<std::uint8_t>(20 + s));
        source.secondaryKey.fill(static_cast<std::uint8_t>(30 + s));
        source.inputWeights = {s == 0 ? 1.0 : 0.0, s == 0 ? 0.0 : 1.0};
        for (int e = 0; e < 2; ++e) {
            std::vector<double> response(512, 0.0);
            for (std::size_t t = 0; t < 300; ++t) response[t] = 0.0005 * tone(300)[t] * (e + 1);
            source.responses.push_back(response);
        }
        scene.sources.push_back(source);
    }
    const auto analysis = analyzeListenerScene(scene);
    ASSERT_TRUE(analysis.present);
    scene.scale = 1.0;
    scene.peakGain = scene.unscaledPeakGain = analysis.peak;
    scene.gainBound = scene.unscaledGainBound = analysis.l1Bound;
    const double bin = static_cast<double>(std::min(analysis.peakBin, 512 - analysis.peakBin));
    scene.peakFrequencyHz = bin * 48000.0 / 512.0;
    PreparedAudioGraph graph;
    ASSERT_EQ(PrepareStatus::Prepared, graph.prepare(scene, 48000, 2, 256));

    PreparedAudioCausalPresentation causal;
    causal.graphId = graph.graphId();
    causal.generation = causal.revision = 1;
    CausalPresentationEntry entry;
    entry.sourceId.fill(10);
    entry.taps = tone(100);
    entry.sampleRate = 48000;
    entry.crossfadeFrames = 300;
    causal.entries.push_back(entry);
    const SourceGain gains[] = {{entry.sourceId, 0.5f}};

    auto audio = tone(2 * 4800);
    {
        AllocationGuard guard;
        graph.process(audio.data(), 2, 1000);  // split blocks
        EXPECT_EQ(guard.count(), 0);
    }
    ASSERT_TRUE(graph.applyCausalPresentation(causal, 48000));  // worker side
    AllocationGuard guard;
    ASSERT_TRUE(graph.applySourceGains(gains, 240));
    for (int i = 0; i < 12; ++i) graph.process(audio.data() + 2 * 300 * i, 2, 300);  // adoption and crossfade
    EXPECT_EQ(guard.count(), 0);
}

TEST(RealTimePath, TableFormGraphProcessAllocatesNothing) {
    using namespace tallomir::windows;
    ListenerScene scene = test::makeTableScene(2);
    PreparedAudioGraph graph;
    ASSERT_EQ(PrepareStatus::Prepared, graph.prepareKeepingScene(scene, 48000, 2, 64));
    const SourceGain gains[] = {{scene.sources[0].sourceId, 0.5f}};
    auto audio = tone(2 * 4800);
    AllocationGuard guard;
    for (int i = 0; i < 16; ++i) {
        graph.headOrientation = {std::cos(0.1 * i), std::sin(0.1 * i), 0.0, 0.0};
        if (i == 4) graph.applySourceGains(gains, 32);
        graph.process(audio.data() + 600 * i, 2, 300);
    }
    EXPECT_EQ(guard.count(), 0);
    EXPECT_TRUE(std::isfinite(audio[1000]));
}

TEST(RealTimePath, TheCounterSeesAllocations) {
    AllocationGuard guard;
    auto* p = new std::vector<int>(10);
    keepObservable(p);
    delete p;
    EXPECT_EQ(guard.count(), 2);
}

}  // namespace
}  // namespace zemb
