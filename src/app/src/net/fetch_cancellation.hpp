#pragma once
// A job's way to stop its network work from another thread. The job owns it through a shared
// pointer; each request it runs attaches its handle, and cancelling aborts that handle so that a
// request blocked in the network returns at once. Once cancelled it stays cancelled.

#include <atomic>
#include <memory>
#include <mutex>

namespace platform {
class HttpsExchange;
}

namespace zemb {

class FetchCancellation {
public:
    // Sets the flag, then aborts and forgets the running request's handle. Any thread, any number
    // of times.
    void cancel();
    bool isCancelled() const { return cancelled.load(); }

    // Puts a request's handle in the slot; false (nothing stored) once cancelled.
    bool attachRequest(std::shared_ptr<platform::HttpsExchange> request);
    // Empties the slot; false when `cancel` has already taken the handle.
    bool detachRequest();

    std::atomic<bool> cancelled{false};

private:
    std::mutex lock_;
    std::shared_ptr<platform::HttpsExchange> request_;
};

}  // namespace zemb
