#pragma once
// One piece of work done on a thread of its own while the frames go on; the UI thread collects
// the result on a later frame. The wake function is called once the result is in place, so a
// frame loop that waits for events runs again and finds it ready. Destroying the object waits
// for the work (it is never left running on its own), so the work must not wait for the UI thread.
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <utility>

namespace zemb {

template <typename T>
class BackgroundResult {
public:
    // Starts the work; a result not collected yet is dropped. Call only when not running().
    template <typename Work>
    void start(Work work, std::function<void()> wake) {
        start(std::move(work), std::move(wake), [](const T&) { return true; });
    }

    // As above, but a result `wanted` says needs no frame wakes nobody (failed work always wakes).
    template <typename Work, typename Wanted>
    void start(Work work, std::function<void()> wake, Wanted wanted) {
        std::promise<T> promise;
        std::future<T> result = promise.get_future();
        // A thread refused leaves nothing started (the exception goes to the caller).
        worker_ = std::async(std::launch::async, [promise = std::move(promise), work = std::move(work),
                                                  wake = std::move(wake), wanted = std::move(wanted)]() mutable {
            bool wakes = true;
            try {
                T value = work();
                wakes = wanted(value);
                promise.set_value(std::move(value));
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
            if (wake && wakes) wake();
        });
        result_ = std::move(result);
    }

    // Started and not collected yet.
    bool running() const { return result_.valid(); }
    bool ready() const {
        return result_.valid() && result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    // Waits for the work to its end, its wake call included; the result stays to be taken.
    void wait() const {
        if (worker_.valid()) worker_.wait();
    }

    // The result once it is there; nothing while the work runs or when none was started. With
    // `wait` the work is waited for first. The exception of failed work is raised here.
    std::optional<T> take(bool wait = false) {
        if (!result_.valid()) return std::nullopt;
        if (wait) this->wait();
        if (!ready()) return std::nullopt;
        std::future<T> result = std::move(result_);
        return result.get();
    }

private:
    std::future<T> result_;
    std::future<void> worker_;  // destroyed first: waits for the work
};

}  // namespace zemb
