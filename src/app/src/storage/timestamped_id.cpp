#include "storage/timestamped_id.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zemb {

namespace {

// The last microsecond handed out; ids made in one microsecond (or after the clock stepped
// back) move on from it, so two new items never share an identity.
std::atomic<std::int64_t> lastIssuedMicroseconds{0};

std::int64_t nextUniqueMicroseconds() {
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::int64_t last = lastIssuedMicroseconds.load(std::memory_order_relaxed);
    for (;;) {
        const std::int64_t candidate = now > last ? now : last + 1;
        if (lastIssuedMicroseconds.compare_exchange_weak(last, candidate, std::memory_order_relaxed)) return candidate;
    }
}

}  // namespace

std::string makeTimestampedId(std::string_view prefix) {
    std::string id(prefix);
    id += '_';
    id += std::to_string(nextUniqueMicroseconds());
    return id;
}

}  // namespace zemb
