#include "autoeq/fit_workers.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zemb {

namespace {
constexpr int kMostThreads = 16;

std::atomic<int> workerThreads{1};

// One call of runFitTasks, worked on by its caller and by the helpers that take it up.
struct Batch {
    std::size_t count = 0;
    const std::function<void(std::size_t, bool)>* task = nullptr;
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures;
    int helpersWorking = 0;         // guarded by the pool's mutex
    const Batch* parent = nullptr;  // the batch whose task started this one, if any

    bool open() const { return next.load() < count; }
    bool startedWithin(const Batch& ancestor) const {
        for (const Batch* b = parent; b != nullptr; b = b->parent) {
            if (b == &ancestor) {
                return true;
            }
        }
        return false;
    }

    void work(bool onCaller);
};

// The batch whose task this thread is running.
thread_local const Batch* currentBatch = nullptr;

void Batch::work(bool onCaller) {
    const Batch* outer = currentBatch;
    currentBatch = this;
    for (std::size_t i = next++; i < count; i = next++) {
        try {
            (*task)(i, onCaller);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    }
    currentBatch = outer;
}

// Helper threads started once and parked between fits, so a fit pays no thread start. A batch
// offers itself to as many helpers as could share it; a parked helper takes up the newest offer
// whose batch still has tasks left whenever the budget (the threads one fit may use, less the
// caller) has room, and gives its place back as soon as that batch has no task left for it. So a
// task that starts tasks of its own finds the helpers its neighbours no longer need, and fits
// running at once never use more helpers together than the budget allows. Joined at exit.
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

    // Offers the batch to helpers helper threads; an offer not taken up by the time its caller
    // has run out of tasks is withdrawn in finish(), so the caller never waits for a thread to start.
    void offer(Batch& batch, int helpers) {
        std::lock_guard lock(mutex_);
        for (int h = 0; h < helpers; ++h) {
            waiting_.push_back(&batch);
        }
        const std::size_t wanted = static_cast<std::size_t>(std::min(workerThreads.load() - 1, kMostThreads - 1));
        try {
            while (threads_.size() < wanted) {
                threads_.emplace_back([this] { serve(); });
            }
        } catch (const std::system_error&) {
            // No thread to be had: the threads there are, and the caller, do the work.
        }
        wake_.notify_all();
        done_.notify_all();  // callers waiting for their helpers may take it up
    }

    // Withdraws the batch's offers nobody took and waits for the helpers still working on it;
    // meanwhile the caller works as a helper on the batches its helpers' tasks started, rather
    // than idle beside them (never on another fit's, which its own return would then wait for).
    void finish(Batch& batch) {
        std::unique_lock lock(mutex_);
        std::erase(waiting_, &batch);
        while (batch.helpersWorking > 0) {
            Batch* other = takeOffer(&batch);
            if (other == nullptr) {
                done_.wait(lock);
                continue;
            }
            ++other->helpersWorking;
            lock.unlock();
            other->work(false);
            lock.lock();
            if (--other->helpersWorking == 0) {
                done_.notify_all();
            }
        }
    }

private:
    // The newest offer of a batch with tasks left (started within the ancestor's tasks, when
    // given); offers of batches without tasks left are dropped.
    Batch* takeOffer(const Batch* ancestor = nullptr) {
        std::erase_if(waiting_, [](const Batch* b) { return !b->open(); });
        for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
            Batch* batch = *it;
            if (ancestor == nullptr || batch->startedWithin(*ancestor)) {
                waiting_.erase(std::next(it).base());
                return batch;
            }
        }
        return nullptr;
    }

    bool roomForHelper() const { return working_ < workerThreads.load() - 1; }

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || (!waiting_.empty() && roomForHelper()); });
            if (stopping_) {
                return;
            }
            Batch* batch = takeOffer();
            if (batch == nullptr) {
                continue;
            }
            ++working_;
            ++batch->helpersWorking;
            lock.unlock();
            batch->work(false);
            lock.lock();
            --working_;
            if (--batch->helpersWorking == 0) {
                done_.notify_all();
            }
            if (!waiting_.empty()) {
                wake_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<Batch*> waiting_;  // one entry per helper a batch still wants, newest last
    std::vector<std::thread> threads_;
    int working_ = 0;  // helpers working on a batch now, of every fit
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
    batch.parent = currentBatch;
    batch.count = count;
    batch.task = &task;
    batch.failures.resize(count);
    const int most = fitWorkerThreads() - 1;
    const int helpers =
        count > 1 ? static_cast<int>(std::min<std::size_t>(count - 1, static_cast<std::size_t>(most))) : 0;
    if (helpers > 0) {
        helperPool().offer(batch, helpers);
    }
    batch.work(true);
    if (helpers > 0) {
        helperPool().finish(batch);
    }
    for (const std::exception_ptr& failure : batch.failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

}  // namespace zemb
