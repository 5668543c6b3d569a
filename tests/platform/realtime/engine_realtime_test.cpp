// The engine's period (mixing, the effect chain, the sink) allocates nothing, takes no lock and
// makes no system call: this program replaces the allocation functions and the pthread lock
// functions to count calls, and runs periods on a thread under a seccomp filter (any system call
// but read, write, exit and the clock read ends the whole process).
#include "audio_sandbox.hpp"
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

}  // namespace
