// Counts every pthread mutex or rwlock acquisition while `counting` is set: the lock functions are
// interposed and forward to the real ones. Include it in exactly one source file of a program;
// not in a ThreadSanitizer build, whose own interceptors these would replace.
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

#include "realtime_counting.hpp"

namespace zemb::realtime_counters {

inline std::atomic<long> locks{0};

inline void countLock() {
    if (shouldCount()) locks.fetch_add(1, std::memory_order_relaxed);
}

// The real lock functions, looked up on first use: libraries loaded with the program (the TLS
// library among them) may lock from their own constructors before ours have run.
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
inline std::atomic<MutexFn> realLock{nullptr};
inline std::atomic<MutexFn> realTrylock{nullptr};
inline std::atomic<RwlockFn> realRdlock{nullptr};
inline std::atomic<RwlockFn> realWrlock{nullptr};

}  // namespace zemb::realtime_counters

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    using namespace zemb::realtime_counters;
    countLock();
    return realFunction(realLock, "pthread_mutex_lock")(m);
}
extern "C" int pthread_mutex_trylock(pthread_mutex_t* m) {
    using namespace zemb::realtime_counters;
    countLock();
    return realFunction(realTrylock, "pthread_mutex_trylock")(m);
}
extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    using namespace zemb::realtime_counters;
    countLock();
    return realFunction(realRdlock, "pthread_rwlock_rdlock")(l);
}
extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    using namespace zemb::realtime_counters;
    countLock();
    return realFunction(realWrlock, "pthread_rwlock_wrlock")(l);
}
