// The real-time path takes no lock and makes no system call: the work runs on a thread under the
// real-time seccomp filter (any system call but read, write, exit and the clock read ends the whole
// process), and the pthread lock functions are interposed so that every call is counted.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "binaural_node_setup.hpp"
#include "biquad_pair_cascade.hpp"
#include "realtime_lock_counter.hpp"
#include "realtime_seccomp_filter.hpp"
#include "scene_builders.hpp"
#include "dsp/binaural/binaural_render_node.hpp"
#include "dsp/biquad_design.hpp"
#include "dsp/graph/prepared_audio_graph.hpp"
#include "dsp/partitioned_convolver.hpp"
#include "dsp/fft_pitch/fft_pitch_shifter.hpp"

using zemb::realtime_counters::counting;
using zemb::realtime_counters::locks;

namespace tallomir::windows {
namespace {

// Runs `work` on a fresh thread that first enters the filter. A forbidden system call kills the
// test process (strict mode would end only the thread and leave this caller waiting for it);
// otherwise the number of lock calls made by `work` is returned.
long runUnderStrictSeccomp(const std::function<void()>& work) {
    struct Job {
        const std::function<void()>* work;
        int pipe[2];
        std::atomic<long> locks{-1};
        std::atomic<bool> done{false};
    };
    auto* job = new Job{&work, {-1, -1}};  // outlives the parked thread
    EXPECT_EQ(0, pipe(job->pipe));
    pthread_t thread;
    const int created = pthread_create(
        &thread, nullptr,
        [](void* arg) -> void* {
            auto* j = static_cast<Job*>(arg);
            locks.store(0);
            counting.store(true);
            if (zemb::realtime_counters::enterRealTimeSeccompFilter()) {
                (*j->work)();
                counting.store(false);
                j->locks.store(locks.load());
                j->done.store(true);
                // Only read and write are allowed now: park on the pipe for the rest of the run.
                char byte;
                for (;;) (void)!read(j->pipe[0], &byte, 1);
            }
            counting.store(false);
            j->done.store(true);
            return nullptr;
        },
        job);
    EXPECT_EQ(0, created);
    pthread_detach(thread);
    while (!job->done.load()) sched_yield();
    return job->locks.load();
}

std::vector<float> tone(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>((i * 7919 % 2001) / 1000.0 - 1.0);
    return v;
}

TEST(RealTimeSystemCalls, TheCountersWork) {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    EXPECT_EQ(1, runUnderStrictSeccomp([&] {
                  pthread_mutex_lock(&mutex);
                  pthread_mutex_unlock(&mutex);
              }));
    EXPECT_EQ(0, runUnderStrictSeccomp([] {}));
}

TEST(RealTimeSystemCalls, ConvolverAndBiquadsMakeNone) {
    zemb::ConvolverChannels channels(2);
    channels[0].push_back({0, tone(9000), {}, 0});
    channels[1].push_back({100, {}, tone(9000), 1});
    const std::uint32_t sources[] = {0, 0};
    zemb::PartitionedConvolver conv;
    ASSERT_TRUE(conv.configure(channels, 128, sources));
    zemb::testing::BiquadPairCascade chain(std::vector<zemb::BiquadCoefficients>(
        4, zemb::designBandBiquad({zemb::EQFilterType::Peaking, 500.0f, 3.0f, 1.0f, true}, 48000.0)));
    const auto in = tone(48000);
    std::vector<float> a(in.size()), b(in.size()), frames = tone(2 * 4800);
    EXPECT_EQ(0, runUnderStrictSeccomp([&] {
                  const float* inputs[] = {in.data(), in.data()};
                  conv.process(inputs, 2, a.data(), b.data(), 48000);
                  conv.setGroupGain(1, 0.5f, 100);
                  conv.reset();
                  chain.run(frames.data(), 4800);
              }));
    EXPECT_TRUE(std::isfinite(a[47999]));
}

TEST(RealTimeSystemCalls, PreparedGraphMakesNone) {
    ListenerScene scene = test::makeMatrixScene(3, 3, 64);
    PreparedAudioGraph graph;
    ASSERT_EQ(PrepareStatus::Prepared, graph.prepare(scene, 48000, 2, 256));
    PreparedAudioCausalPresentation causal;
    causal.graphId = graph.graphId();
    causal.generation = causal.revision = 1;
    CausalPresentationEntry entry;
    entry.sourceId = scene.sources[1].sourceId;
    entry.taps = tone(50);
    entry.sampleRate = 48000;
    entry.crossfadeFrames = 300;
    causal.entries.push_back(entry);
    ASSERT_TRUE(graph.applyCausalPresentation(causal, 48000));
    const SourceGain gains[] = {{entry.sourceId, 0.5f}};
    auto audio = tone(2 * 4800);
    EXPECT_EQ(0, runUnderStrictSeccomp([&] {
                  graph.applySourceGains(gains, 240);
                  for (int i = 0; i < 8; ++i) graph.process(audio.data() + 600 * i, 2, 300);
              }));
    EXPECT_TRUE(std::isfinite(audio[100]));
}

TEST(RealTimeSystemCalls, SpectralPitchShifterMakesNone) {
    auto shifter = std::make_unique<zemb::SpectralPitchShifter>();
    ASSERT_TRUE(shifter->configure({48000, 2, -300.0f, 1, 0, 0.0f}));
    std::vector<float> frames(2 * 48000);
    for (std::size_t i = 0; i < 48000; ++i)
        frames[2 * i] = frames[2 * i + 1] = 0.2f * std::sin(0.03f * float(i)) + (i % 9000 == 4000 ? 0.8f : 0.0f);
    EXPECT_EQ(0, runUnderStrictSeccomp([&] {
                  for (std::uint32_t done = 0; done < 48000; done += 480) {
                      if (done == 24000) shifter->requestCents(-500.0f);
                      shifter->process(frames.data() + 2 * done, 480, 2);
                  }
                  (void)shifter->status();
              }));
    EXPECT_TRUE(std::isfinite(frames[100]));
    EXPECT_NE(0u, shifter->status().captureMask);
}

TEST(RealTimeSystemCalls, BinauralNodeAndTableFormGraphMakeNone) {
    std::mt19937 rng(31);
    auto setup = zemb::testing::BinauralNodeSetup::busy(30, 2, 128, 100, 300, rng);
    zemb::BinauralRenderHolder node;
    ASSERT_EQ(zemb::kBinauralPrepared, zemb::BinauralRenderNode::prepare(node, setup.config(), 128));
    ListenerScene scene = test::makeTableScene(2);
    PreparedAudioGraph graph;
    ASSERT_EQ(PrepareStatus::Prepared, graph.prepareKeepingScene(scene, 48000, 2, 64));
    const SourceGain gains[] = {{scene.sources[1].sourceId, 0.25f}};
    const auto in = tone(12800);
    std::vector<float> left(128), right(128);
    auto audio = tone(2 * 4800);
    EXPECT_EQ(0, runUnderStrictSeccomp([&] {
                  for (std::uint32_t call = 0; call < 100; ++call) {
                      const float* inputs[] = {in.data() + 128 * call, in.data() + 128 * call};
                      const double q[4] = {std::cos(0.03 * call), 0.0, 0.0, std::sin(0.03 * call)};
                      if (call == 20) zemb::BinauralRenderNode::setInputGain(node, 0, 0.5f, 64);
                      zemb::BinauralRenderNode::process(node, inputs, 2, left.data(), right.data(), 128, q);
                  }
                  zemb::BinauralRenderNode::reset(node);
                  graph.applySourceGains(gains, 64);
                  for (int i = 0; i < 8; ++i) {
                      graph.headOrientation = {std::cos(0.2 * i), 0.0, std::sin(0.2 * i), 0.0};
                      graph.process(audio.data() + 600 * i, 2, 300);
                  }
              }));
    EXPECT_TRUE(std::isfinite(left[3]));
    EXPECT_TRUE(std::isfinite(audio[100]));
}

}  // namespace
}  // namespace tallomir::windows
