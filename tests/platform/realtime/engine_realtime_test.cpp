// The engine's period (mixing, the effect chain, the sink) allocates nothing, takes no lock and
// makes no system call: this program replaces the allocation functions and the pthread lock
// functions to count calls, and runs periods on a thread in seccomp's strict mode (any system
// call but read, write and exit ends the whole process).
#include "audio_sandbox.hpp"

#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements pair malloc with free on purpose; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> locks{0};

void* allocate(std::size_t size, std::size_t alignment = 0) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) size = 1;
    return alignment > alignof(std::max_align_t)
               ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
               : std::malloc(size);
}

template <typename F>
F realFunction(std::atomic<F>& slot, const char* name) {
    F f = slot.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_release);
    }
    return f;
}
using MutexFn = int (*)(pthread_mutex_t*);
using RwlockFn = int (*)(pthread_rwlock_t*);
std::atomic<MutexFn> realLock{nullptr};
std::atomic<MutexFn> realTrylock{nullptr};
std::atomic<RwlockFn> realRdlock{nullptr};
std::atomic<RwlockFn> realWrlock{nullptr};
void countLock() {
    if (counting.load(std::memory_order_relaxed)) locks.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t a) {
    if (void* p = allocate(size, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) {
    if (void* p = allocate(size, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    countLock();
    return realFunction(realLock, "pthread_mutex_lock")(m);
}
extern "C" int pthread_mutex_trylock(pthread_mutex_t* m) {
    countLock();
    return realFunction(realTrylock, "pthread_mutex_trylock")(m);
}
extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    countLock();
    return realFunction(realRdlock, "pthread_rwlock_rdlock")(l);
}
extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    countLock();
    return realFunction(realWrlock, "pthread_rwlock_wrlock")(l);
}

namespace {

using namespace platform;

struct Counts {
    long allocations = -1;
    long locks = -1;
};

// Runs `work` on a fresh thread in strict seccomp mode and counts its allocations and locks.
Counts runUnderStrictSeccomp(const std::function<void()>& work) {
    struct Job {
        const std::function<void()>* work;
        int pipe[2];
        Counts counts;
        std::atomic<bool> done{false};
    };
    auto* job = new Job{&work, {-1, -1}, {}};  // outlives the parked thread
    EXPECT_EQ(0, ::pipe(job->pipe));
    pthread_t thread;
    EXPECT_EQ(0, pthread_create(
                     &thread, nullptr,
                     [](void* arg) -> void* {
                         auto* j = static_cast<Job*>(arg);
                         allocations.store(0);
                         locks.store(0);
                         counting.store(true);
                         if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) == 0) {
                             (*j->work)();
                             counting.store(false);
                             j->counts = {allocations.load(), locks.load()};
                             j->done.store(true);
                             char byte;  // only read and write are allowed now: park here
                             for (;;) (void)!::read(j->pipe[0], &byte, 1);
                         }
                         counting.store(false);
                         j->done.store(true);
                         return nullptr;
                     },
                     job));
    pthread_detach(thread);
    while (!job->done.load()) sched_yield();
    return job->counts;
}

using EngineRealTimeTest = AudioSandboxTest;

TEST(EngineRealTimeCounters, CountWhatTheyShould) {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    const auto counts = runUnderStrictSeccomp([&] {
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
        delete new int(1);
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
    engine_->step(1);  // the first period outside, as the engine's thread warms up

    const auto counts = runUnderStrictSeccomp([&] { engine_->step(8); });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_EQ(engine_->periodsProcessed(), 9u);
    EXPECT_EQ(witness_->processCalls.load(), 18u);
}

}  // namespace
