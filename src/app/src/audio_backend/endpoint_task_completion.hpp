#pragma once
// One endpoint task on a thread of its own: its result (or exception) comes back through a
// future, and the frame loop is woken when it ends so the UI thread takes the result at once.
// Used by the endpoint runtime service and by the tabs for their endpoint tasks.
//
// Threads: the task runs on its own thread; the `EndpointTask` belongs to the thread that
// started it (the UI thread, or a caller holding the owner's lock).
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace zemb {

template <typename Result>
class EndpointTask {
public:
    EndpointTask() = default;
    EndpointTask(std::future<Result> future, std::thread thread)
        : future_(std::move(future)), thread_(std::move(thread)) {}
    EndpointTask(EndpointTask&&) noexcept = default;
    // Joins the thread this slot held (a task whose result was taken is ending or has ended).
    EndpointTask& operator=(EndpointTask&& other) noexcept {
        if (this != &other) {
            joinThread();
            future_ = std::move(other.future_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    EndpointTask(const EndpointTask&) = delete;
    EndpointTask& operator=(const EndpointTask&) = delete;
    ~EndpointTask() { joinThread(); }

    // A result (or exception) is waiting; never blocks.
    bool ready() const {
        return future_.valid() && future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // Whether a result was promised and not yet taken.
    bool valid() const { return future_.valid(); }
    // Blocks until the result (or exception) is there, leaving it to be taken.
    void waitReady() const {
        if (future_.valid()) future_.wait();
    }

    // Waits for the result, joins the thread and returns the result; the task's exception (or a
    // future error when there is none) passes on after the join.
    Result take() {
        try {
            Result result = future_.get();
            if (thread_.joinable()) thread_.join();
            return result;
        } catch (...) {
            if (thread_.joinable()) thread_.join();
            throw;
        }
    }

private:
    // A slot that cannot join its thread would leave it running detached: the program ends.
    void joinThread() noexcept {
        if (!thread_.joinable()) return;
        try {
            thread_.join();
        } catch (...) {
            std::abort();
        }
    }

    std::future<Result> future_;
    std::thread thread_;
};

// Starts `task` on a thread of its own; `wake` (any thread; may be empty) runs after the result
// or the exception is stored. A thread that cannot start raises std::system_error and no task
// exists.
template <typename Task>
auto launchEndpointTaskAndWake(Task task, std::function<void()> wake) -> EndpointTask<std::invoke_result_t<Task&>> {
    using Result = std::invoke_result_t<Task&>;
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    std::thread thread([promise, task = std::move(task), wake = std::move(wake)]() mutable {
        try {
            promise->set_value(task());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
        if (wake) wake();
    });
    return EndpointTask<Result>(std::move(future), std::move(thread));
}

}  // namespace zemb
