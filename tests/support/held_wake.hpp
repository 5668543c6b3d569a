#pragma once
// The wake a page's workers call, able to hold its worker: once armed, the next call waits inside
// the wake until the test has looked. One frame's poll taken meanwhile is the frame that wake
// brings to a program nobody else gives frames (one in the background), so it must find the
// worker's result in place.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace zemb::test {

class HeldWake {
public:
    HeldWake() = default;
    HeldWake(const HeldWake&) = delete;
    HeldWake& operator=(const HeldWake&) = delete;
    ~HeldWake() { release(); }

    // What the page is given as its wake; calls before arm() and after the held one pass.
    std::function<void()> function() {
        return [this] {
            std::unique_lock lock(mutex_);
            if (!armed_) return;
            armed_ = false;
            woken_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        };
    }

    void arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
        woken_ = false;
        released_ = false;
    }

    // Until the armed wake is called (false when it never is).
    bool waitForWake() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return woken_; });
    }

    // The test has looked: the held worker goes on.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
            armed_ = false;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool woken_ = false;
    bool released_ = true;
};

}  // namespace zemb::test
