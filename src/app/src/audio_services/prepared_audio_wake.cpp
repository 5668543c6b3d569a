/*
 * Runs at most one worker thread, which holds a stream open on the wanted endpoint, and tells the
 * caller whether it opened. Both sides share retention_: the caller sets endpoint and flags under
 * its lock, starts the thread and waits for the worker's report. controlMutex_ serialises starts
 * and stops; the two queries do not take it, so a slow start or join does not hold them up.
 */
#include "audio_services/prepared_audio_wake.hpp"

#include <chrono>

namespace zemb {

PreparedAudioWake::PreparedAudioWake()
    : PreparedAudioWake([] { return std::make_unique<tallomir::windows::Win32SharedModeNeutralStream>(); }, 5) {}

PreparedAudioWake::PreparedAudioWake(StreamFactory factory, std::uint32_t pumpIntervalMs) {
    retention_.factory = std::move(factory);
    retention_.periodMs = pumpIntervalMs == 0 ? 1 : pumpIntervalMs;
}

PreparedAudioWake::~PreparedAudioWake() { stop(); }

bool PreparedAudioWake::ensureRunning(const std::string& endpointId) {
    if (endpointId.empty() || !retention_.factory) return false;
    std::lock_guard control(controlMutex_);
    std::unique_lock state(retention_.lock);
    if (retention_.open && retention_.endpointId == endpointId) return true;
    // stopWorker takes this lock itself and joins a worker that needs it too, so keeping it here
    // would deadlock.
    state.unlock();
    stopWorker();
    state.lock();
    retention_.stopRequested = retention_.started = retention_.open = false;
    retention_.endpointId = endpointId;
    worker_ = std::thread([this, endpointId] { tallomir::windows::runNeutralStreamRetention(retention_, endpointId); });
    // The wait gives up the lock so the worker can report; a report with open still false ends it
    // early with a false result.
    const bool result =
        retention_.changed.wait_for(state, std::chrono::seconds(2), [&] { return retention_.started; }) &&
        retention_.open;
    state.unlock();
    // A worker still opening is joined all the same.
    if (!result) stopWorker();
    return result;
}

void PreparedAudioWake::stop() {
    std::lock_guard control(controlMutex_);
    stopWorker();
}

void PreparedAudioWake::stopWorker() {
    {
        std::lock_guard state(retention_.lock);
        retention_.stopRequested = true;
    }
    retention_.changed.notify_all();
    if (worker_.joinable()) worker_.join();
    // The flags are cleared only after the join; clearing stopRequested sooner could let the
    // worker miss it.
    std::lock_guard state(retention_.lock);
    retention_.stopRequested = retention_.started = retention_.open = false;
    retention_.endpointId.clear();
}

std::string PreparedAudioWake::endpointId() const {
    std::lock_guard state(retention_.lock);
    return retention_.open ? retention_.endpointId : std::string();
}

bool PreparedAudioWake::isRunning() const {
    std::lock_guard state(retention_.lock);
    return retention_.open;
}

}  // namespace zemb
