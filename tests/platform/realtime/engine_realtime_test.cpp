// The engine's period (mixing, the effect chain, the sink) and the chain's part of a PipeWire
// cycle allocate nothing, take no lock and make no system call: this program replaces the allocation functions and the pthread lock
// functions to count calls, and runs periods on a thread under a seccomp filter (any system call
// but read, write, exit and the clock read ends the whole process).
#include "audio_sandbox.hpp"
#include "platform/audio_chain_cycle.hpp"
#include "realtime_allocation_counter.hpp"
#include "realtime_lock_counter.hpp"
#include "strict_seccomp_runner.hpp"

#include <sys/mman.h>

#include <new>

using zemb::realtime_counters::keepObservable;
using zemb::realtime_counters::runUnderStrictSeccomp;

namespace {

using namespace platform;

using EngineRealTimeTest = AudioSandboxTest;

TEST(EngineRealTimeCounters, CountWhatTheyShould) {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    const auto counts = runUnderStrictSeccomp([&] {
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
        int* p = new int(1);
        keepObservable(p);
        delete p;
    });
    EXPECT_EQ(counts.locks, 1);
    EXPECT_EQ(counts.allocations, 1);
}

TEST_F(EngineRealTimeTest, PeriodsWithTheGainEffectAllocateNothingLockNothingAndCallNoSystem) {
    placeSlot(renderId(), 7, REG_SZ, {kGainEffectText});
    placeSlot(secondRenderId(), 7, REG_SZ, {kGainEffectText});
    startEngine();
    std::vector<std::unique_ptr<AudioClient>> clients;
    for (const auto& id : {renderId(), secondRenderId()}) {
        std::unique_ptr<AudioClient> client;
        ASSERT_EQ(AudioClient::activate(endpoint(id), client), S_OK);
        com::WAVEFORMATEXTENSIBLE mix{};
        client->getMixFormat(mix);
        ASSERT_EQ(client->initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1'000'000, 0, &mix.Format), S_OK);
        ASSERT_EQ(client->start(), S_OK);
        const auto played = sine(4800, 2, 440.0, 0.5f);
        writeFrames(*client, played.data(), 4800, 8);
        clients.push_back(std::move(client));
    }
    // A stream as the control socket attaches one for another process (its ring in a shared
    // mapping), without events: its periods make no system call either.
    std::shared_ptr<AudioStreamChannel> shared;
    ASSERT_EQ(attachAudioStreamOf(
                  endpoint(renderId()), 1,
                  [](std::uint32_t channels, std::uint32_t) {
                      const std::size_t bytes = AudioStreamChannel::bytesFor(channels, 9600);
                      const int fd = ::memfd_create("realtime-stream", MFD_CLOEXEC);
                      EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
                      void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                      ::close(fd);
                      return std::make_shared<AudioStreamChannel>(AudioStreamKind::Render, channels, 9600, memory,
                                                                  true);
                  },
                  shared),
              S_OK);
    const auto played = sine(4800, 2, 220.0, 0.25f);
    shared->push(played.data(), 4800);
    shared->started.store(1);
    engine_->step(1);  // the first period outside, as the engine's thread warms up

    const auto counts = runUnderStrictSeccomp([&] { engine_->step(8); });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_EQ(engine_->periodsProcessed(), 9u);
    EXPECT_EQ(witness_->processCalls.load(), 18u);
    EXPECT_EQ(shared->read.load(), 9u * 480u);  // the shared stream was mixed in every period
    detachAudioStream(shared);
}

// The chain's part of a PipeWire cycle, through a dropout of its output chain and back: the fade
// in from silence runs on the real-time thread under the same rules.
TEST(ChainCycleRealTime, CyclesAcrossADropoutAllocateNothingLockNothingAndCallNoSystem) {
    constexpr std::uint32_t kFrames = 128;
    ChainCycle cycle;
    cycle.configure(2, 48000, 64, true, [](float* frames, std::uint32_t count) {
        for (std::uint32_t i = 0; i < 2 * count; ++i) frames[i] *= 0.5f;
    });
    cycle.restart(1.0f);
    std::vector<float> left(kFrames, 0.25f), right(kFrames, 0.25f), outLeft(kFrames), outRight(kFrames);
    const float* in[] = {left.data(), right.data()};
    const float* straight[] = {nullptr, nullptr};
    float* out[] = {outLeft.data(), outRight.data()};
    const std::uint64_t period = std::uint64_t{kFrames} * 1'000'000'000 / 48000;
    float afterTheDropout = 1.0f;
    const auto counts = runUnderStrictSeccomp([&] {
        std::uint64_t position = 0, nsec = 1'000'000'000;
        for (int k = 0; k < 12; ++k) {
            if (k == 8) {  // the graph ran three cycles without the chain
                position += 3 * kFrames;
                nsec += 3 * period;
            }
            cycle.run({nsec, position, kFrames, 1, 48000}, in, straight, out, kFrames);
            if (k == 8) afterTheDropout = cycle.gainNow();
            position += kFrames;
            nsec += period;
        }
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_LT(afterTheDropout, 0.6f);  // the fade ran: back from silence over 240 frames
    EXPECT_EQ(cycle.gainNow(), 1.0f);
    EXPECT_EQ(outLeft.back(), 0.125f);
}

}  // namespace
