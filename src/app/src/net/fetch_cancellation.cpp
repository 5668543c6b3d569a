#include "net/fetch_cancellation.hpp"

#include "platform/https/https.hpp"

namespace zemb {

void FetchCancellation::cancel() {
    // The flag goes first: an attach that follows sees it under the lock and refuses.
    cancelled.store(true);
    std::shared_ptr<platform::HttpsExchange> running;
    {
        std::lock_guard guard(lock_);
        running = std::move(request_);
        request_.reset();
    }
    if (running) running->abort();
}

bool FetchCancellation::attachRequest(std::shared_ptr<platform::HttpsExchange> request) {
    std::lock_guard guard(lock_);
    if (cancelled.load()) return false;
    request_ = std::move(request);
    return true;
}

bool FetchCancellation::detachRequest() {
    std::lock_guard guard(lock_);
    const bool held = request_ != nullptr;
    request_.reset();
    return held;
}

}  // namespace zemb
