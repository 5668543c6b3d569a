/*
 * Polls one endpoint on a worker thread and calls the wake callback when the levels would be drawn
 * differently. follow starts or replaces that worker, and stop joins it, so the thread never
 * outlives the members it uses.
 */
#include "tabs/input_correction/meter_watch.hpp"

#include <chrono>
#include <system_error>

#include "tabs/input_correction/meter_levels.hpp"

namespace zemb::input_correction {

namespace {

constexpr auto kReadPeriod = std::chrono::milliseconds(50);

}  // namespace

MeterWatch::MeterWatch(Reader readIn, std::function<void()> wakeIn) : read(std::move(readIn)), wake(std::move(wakeIn)) {}

MeterWatch::~MeterWatch() { stop(); }

void MeterWatch::follow(const std::string& endpointId) {
    if (endpointId.empty()) {
        stop();
        return;
    }
    if (worker.joinable() && watchedId == endpointId) return;
    // The old worker must be joined first: assigning to a joinable std::thread terminates the
    // process.
    stop();
    if (!read) return;
    stopRequested = false;
    try {
        worker = std::thread([this, endpointId] { run(endpointId); });
    } catch (const std::system_error&) {
        // Without the watch the meters still follow the page's own frames.
        return;
    }
    watchedId = endpointId;
}

void MeterWatch::stop() {
    if (!worker.joinable()) return;
    {
        // Set under the lock so the worker cannot miss the notification between testing the flag
        // and starting to wait.
        std::lock_guard<std::mutex> guard(lock);
        stopRequested = true;
    }
    stopped.notify_all();
    worker.join();
    watchedId.clear();
}

void MeterWatch::run(std::string endpointId) {
    RuntimeReport shown;
    std::unique_lock<std::mutex> guard(lock);
    while (!stopped.wait_for(guard, kReadPeriod, [this] { return stopRequested; })) {
        // Unlocked during the read, so stop can set the flag meanwhile; it then waits for that
        // read to return.
        guard.unlock();
        RuntimeReport now;
        try {
            now = read(endpointId);
        } catch (...) {
            now = RuntimeReport{};
        }
        if (metersDiffer(now, shown)) {
            shown = now;
            if (wake) wake();
        }
        guard.lock();
    }
}

}  // namespace zemb::input_correction
