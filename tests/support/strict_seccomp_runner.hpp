// Runs work on a fresh thread under the real-time seccomp filter (any system call but read, write,
// exit and the clock read ends the whole process) and counts its allocations and lock acquisitions. Include it, with
// realtime_allocation_counter.hpp and realtime_lock_counter.hpp, in the one source file of a
// real-time proof program.
#pragma once

#include "realtime_allocation_counter.hpp"
#include "realtime_lock_counter.hpp"
#include "realtime_seccomp_filter.hpp"

#include <gtest/gtest.h>

#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>

namespace zemb::realtime_counters {

struct Counts {
    long allocations = -1;
    long locks = -1;
};

// Runs `work` on a fresh thread under the filter and counts its allocations and locks.
inline Counts runUnderStrictSeccomp(const std::function<void()>& work) {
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
                         // The allocator sets up a new thread's arena on its first call, with a
                         // system call the filter would end the thread for: done before it.
                         void* first = std::malloc(16);
                         keepObservable(first);
                         std::free(first);
                         allocations.store(0);
                         locks.store(0);
                         counting.store(true);
                         if (enterRealTimeSeccompFilter()) {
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

}  // namespace zemb::realtime_counters
