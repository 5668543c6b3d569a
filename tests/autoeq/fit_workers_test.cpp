#include "autoeq/autoeq_fit.hpp"
#include "autoeq/fit_workers.hpp"
#include "fixture_curves.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

namespace zemb {
namespace {

// Restores one thread per fit when a test ends.
struct WorkerThreads {
    explicit WorkerThreads(int n) { setFitWorkerThreads(n); }
    ~WorkerThreads() { setFitWorkerThreads(1); }
};

bool sameBits(const std::vector<EQBand>& a, const std::vector<EQBand>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].type != b[i].type || std::memcmp(&a[i].freqHz, &b[i].freqHz, sizeof(float)) != 0 ||
            std::memcmp(&a[i].gainDb, &b[i].gainDb, sizeof(float)) != 0 ||
            std::memcmp(&a[i].q, &b[i].q, sizeof(float)) != 0 || a[i].enabled != b[i].enabled)
            return false;
    }
    return true;
}

// Results are taken by index, never by finishing order: any thread count gives the same bits.
TEST(FitWorkers, FitsGiveTheSameBitsOnOneTwoFourAndEightThreads) {
    for (const char* name : {"audeze-lcd-2", "etymotic-er4sr"}) {
        const auto& all = fixtures::pairings();
        const auto pairing = *std::find_if(
            all.begin(), all.end(), [&](const fixtures::Pairing& p) { return std::string(p.measurement) == name; });
        const fixtures::FitInput in = fixtures::prepareFitInput(pairing, 512);
        for (int bands : {4, 10}) {
            AutoEQSettings settings;
            settings.setPrecise(false);
            settings.bands = bands;
            std::vector<EQBand> alone;
            {
                WorkerThreads one(1);
                alone = fitAutoEQ(in.measurement, in.target, in.grid, settings);
            }
            EXPECT_FALSE(alone.empty());
            for (int threads : {2, 4, 8}) {
                WorkerThreads several(threads);
                const std::vector<EQBand> shared = fitAutoEQ(in.measurement, in.target, in.grid, settings);
                EXPECT_TRUE(sameBits(alone, shared)) << name << " with " << bands << " bands on " << threads << " threads";
            }
        }
    }
}

TEST(FitWorkers, EveryTaskRunsOnceAndTheFirstFailureByIndexIsRaised) {
    WorkerThreads four(4);
    std::vector<std::atomic<int>> runs(50);
    runFitTasks(runs.size(), [&](std::size_t i, bool) {
        // Nested tasks take only helpers the budget still has; they never wait for one.
        runFitTasks(3, [&](std::size_t, bool) {});
        ++runs[i];
    });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);

    try {
        runFitTasks(8, [](std::size_t i, bool) {
            if (i == 2 || i == 6) throw std::runtime_error("task " + std::to_string(i));
        });
        FAIL() << "no failure raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 2");
    }
    EXPECT_EQ(fitWorkerThreads(), 4);
    setFitWorkerThreads(99);
    EXPECT_EQ(fitWorkerThreads(), 16);
}

// A task that starts tasks of its own after its neighbours have ended gets the threads they used:
// the helper that ran a neighbour gives its place back, and a caller left waiting works too. Each
// nested task waits until two threads are inside the nested batch at once (or all give up after a
// long while, so a fault fails the case rather than hanging it).
TEST(FitWorkers, NestedTasksStartedLateFindTheThreadsTheirNeighboursLeft) {
    WorkerThreads two(2);
    for (int round = 0; round < 20; ++round) {
        std::mutex guard;
        std::condition_variable changed;
        bool neighbourEnded = false;
        int inside = 0;
        int mostInside = 0;
        bool gaveUp = false;
        runFitTasks(2, [&](std::size_t i, bool) {
            std::unique_lock lock(guard);
            if (i == 1) {
                neighbourEnded = true;
                changed.notify_all();
                return;
            }
            changed.wait(lock, [&] { return neighbourEnded; });
            lock.unlock();
            runFitTasks(4, [&](std::size_t, bool) {
                std::unique_lock nested(guard);
                mostInside = std::max(mostInside, ++inside);
                changed.notify_all();
                if (!changed.wait_for(nested, std::chrono::seconds(5), [&] { return mostInside >= 2 || gaveUp; })) {
                    gaveUp = true;
                    changed.notify_all();
                }
                --inside;
            });
        });
        ASSERT_EQ(mostInside, 2) << "round " << round;
    }
}

// Helpers last from one fit to the next and fits running at once share one budget: many calls
// with four threads never have more than three helpers working at once, alone or beside a second
// fit, and are served by the pool's few threads rather than a thread per call. The pool keeps
// the threads an earlier, larger fit of this process started, so the case counts the helpers at
// work, not the threads it has seen; threads are told apart by their kernel id, which is not
// handed to a new thread as soon as one ends.
TEST(FitWorkers, HelperThreadsAreKeptAndShared) {
    WorkerThreads four(4);
    std::mutex guard;
    int working = 0;
    int mostWorking = 0;
    std::set<pid_t> helpers;
    auto fit = [&] {
        for (int call = 0; call < 100; ++call) {
            std::vector<int> slots(16, -1);
            runFitTasks(slots.size(), [&](std::size_t i, bool onCaller) {
                if (!onCaller) {
                    std::lock_guard lock(guard);
                    mostWorking = std::max(mostWorking, ++working);
                    helpers.insert(static_cast<pid_t>(::gettid()));
                }
                slots[i] = static_cast<int>(i);
                if (!onCaller) {
                    std::lock_guard lock(guard);
                    --working;
                }
            });
            for (std::size_t i = 0; i < slots.size(); ++i) ASSERT_EQ(slots[i], static_cast<int>(i));
        }
    };
    fit();
    EXPECT_LE(mostWorking, 3);
    std::thread other(fit);
    fit();
    other.join();
    EXPECT_LE(mostWorking, 3);
    // Fewer than the pool's most (fifteen helpers): a thread started per call would give hundreds.
    EXPECT_LE(helpers.size(), 15u);
}

}  // namespace
}  // namespace zemb
