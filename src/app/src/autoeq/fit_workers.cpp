#include "autoeq/fit_workers.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace zemb {

namespace {
std::atomic<int> workerThreads{1};
std::atomic<int> helpersInUse{0};

// Takes up to wanted helpers from the budget left by every fit running now.
int claimHelpers(int wanted) {
    int used = helpersInUse.load();
    for (;;) {
        const int room = std::max(0, workerThreads.load() - 1 - used);
        const int take = std::min(wanted, room);
        if (take == 0) {
            return 0;
        }
        if (helpersInUse.compare_exchange_weak(used, used + take)) {
            return take;
        }
    }
}
}  // namespace

void setFitWorkerThreads(int threads) { workerThreads = std::clamp(threads, 1, 16); }

int fitWorkerThreads() { return workerThreads.load(); }

void runFitTasks(std::size_t count, const std::function<void(std::size_t, bool)>& task) {
    if (count == 0) {
        return;
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures(count);
    auto work = [&](bool onCaller) {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                task(i, onCaller);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    const int helpers = count > 1 ? claimHelpers(static_cast<int>(std::min<std::size_t>(count - 1, 15))) : 0;
    std::vector<std::thread> threads;
    try {
        threads.reserve(static_cast<std::size_t>(helpers));
        for (int h = 0; h < helpers; ++h) {
            threads.emplace_back(work, false);
        }
    } catch (const std::exception&) {
        // No thread to be had: the calling thread does the rest.
    }
    helpersInUse -= helpers - static_cast<int>(threads.size());
    work(true);
    for (std::thread& t : threads) {
        t.join();
    }
    helpersInUse -= static_cast<int>(threads.size());
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

}  // namespace zemb
