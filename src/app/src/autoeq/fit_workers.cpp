#include "autoeq/fit_workers.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zemb {

namespace {
constexpr int kMostThreads = 16;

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

// One call of runFitTasks, worked on by its caller and by the helpers that take it up.
struct Batch {
    std::size_t count = 0;
    const std::function<void(std::size_t, bool)>* task = nullptr;
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures;
    int helpersWorking = 0;  // guarded by the pool's mutex

    void work(bool onCaller) {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                (*task)(i, onCaller);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    }
};

// Helper threads started once and parked between fits, so a fit pays no thread start. The pool
// grows to the most helpers ever claimed at once (the budget bounds it) and joins them at exit.
class HelperPool {
public:
    ~HelperPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }

    // Offers the batch to helpers helper threads; a helper not taken up by then is withdrawn
    // in finish(), so the caller never waits for a thread to start.
    void offer(Batch& batch, int helpers) {
        std::lock_guard lock(mutex_);
        for (int h = 0; h < helpers; ++h) {
            waiting_.push_back(&batch);
        }
        try {
            while (idle_ < waiting_.size() && threads_.size() < kMostThreads - 1) {
                threads_.emplace_back([this] { serve(); });
                ++idle_;
            }
        } catch (const std::system_error&) {
            // No thread to be had: the threads there are, and the caller, do the work.
        }
        wake_.notify_all();
    }

    // Withdraws the batch's offers nobody took and waits for the helpers still working on it.
    // Returns how many offers were withdrawn.
    int finish(Batch& batch) {
        std::unique_lock lock(mutex_);
        const auto before = waiting_.size();
        std::erase(waiting_, &batch);
        done_.wait(lock, [&] { return batch.helpersWorking == 0; });
        return static_cast<int>(before - waiting_.size());
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (stopping_) {
                return;
            }
            Batch* batch = waiting_.front();
            waiting_.pop_front();
            --idle_;
            ++batch->helpersWorking;
            lock.unlock();
            batch->work(false);
            lock.lock();
            ++idle_;
            if (--batch->helpersWorking == 0) {
                done_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Batch*> waiting_;  // one entry per helper a batch still wants
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

HelperPool& helperPool() {
    static HelperPool pool;
    return pool;
}
}  // namespace

void setFitWorkerThreads(int threads) { workerThreads = std::clamp(threads, 1, kMostThreads); }

int fitWorkerThreads() { return workerThreads.load(); }

void runFitTasks(std::size_t count, const std::function<void(std::size_t, bool)>& task) {
    if (count == 0) {
        return;
    }
    Batch batch;
    batch.count = count;
    batch.task = &task;
    batch.failures.resize(count);
    const int helpers = count > 1 ? claimHelpers(static_cast<int>(std::min<std::size_t>(count - 1, 15))) : 0;
    if (helpers > 0) {
        helperPool().offer(batch, helpers);
    }
    batch.work(true);
    if (helpers > 0) {
        helperPool().finish(batch);
        helpersInUse -= helpers;
    }
    for (const std::exception_ptr& failure : batch.failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

}  // namespace zemb
