/*
 * Runs the mixing engine on a thread of its own. Public calls wrap their arguments in a command
 * queued under the mutex; run takes the whole queue, executes it against the engine and then ticks
 * it. After construction only that thread calls into the engine. Status flows back through the
 * atomic arrays, so the getters take no lock and may lag a pass behind.
 */
#include "soundboard/player.hpp"

#include "platform/clock.hpp"
#include "soundboard/pads.hpp"

#include <chrono>

namespace soundboard {

namespace {

constexpr auto kBusyPoll = std::chrono::milliseconds(10);

}  // namespace

Player::Player(DecoderFactory decoderFactory, TargetProvider targetProvider, HearBackSink* hearBack)
    : engine_(std::move(decoderFactory), std::move(targetProvider), hearBack) {
    // Started in the body, once the queue, mutex and atomics that run uses exist.
    engineThread_ = std::thread([this] { run(); });
}

Player::~Player() {
    {
        // Set under the mutex so that the flag cannot change between the engine thread's check and
        // its sleep, which would lose the notification.
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    if (engineThread_.joinable()) engineThread_.join();
    commandQueue_.clear();
}

void Player::post(Command command) {
    {
        std::lock_guard lock(mutex_);
        commandQueue_.push_back(std::move(command));
    }
    wake_.notify_one();
}

void Player::press(int pad, const std::filesystem::path& clip, float gainDb, PlayMode mode) {
    post([pad, clip, gainDb, mode](PlayerEngine& engine) { engine.press(pad, clip, gainDb, mode); });
}

void Player::stop(int pad) {
    post([pad](PlayerEngine& engine) { engine.stop(pad); });
}

void Player::setVolumes(float outputVolume, float hearVolume, bool hearBack) {
    post([=](PlayerEngine& engine) { engine.setVolumes(outputVolume, hearVolume, hearBack); });
}

void Player::prepareTargets() {
    post([](PlayerEngine& engine) { engine.prepareTargets(); });
}

bool Player::isPlaying(int pad) const { return isPad(pad) && playingFlags_[static_cast<std::size_t>(pad)].load(); }
float Player::progress(int pad) const { return isPad(pad) ? progressValues_[static_cast<std::size_t>(pad)].load() : 0.0f; }
bool Player::failed(int pad) const { return isPad(pad) && failedStatus_[static_cast<std::size_t>(pad)].load(); }

void Player::run() {
    const std::int64_t frequency = platform::performanceFrequency();
    bool busy = false;
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto ready = [this] { return stopRequested_ || !commandQueue_.empty(); };
        if (busy)
            wake_.wait_until(lock, std::chrono::steady_clock::now() + kBusyPoll, ready);
        else
            wake_.wait(lock, ready);
        // Checked before the queue is taken: commands still waiting at destruction are dropped,
        // not run.
        if (stopRequested_) {
            lock.unlock();
            engine_.shutdown();
            return;
        }
        std::deque<Command> batch;
        // One swap empties the queue, so the commands run without the lock and post never waits
        // for a clip to open.
        batch.swap(commandQueue_);
        lock.unlock();
        for (Command& command : batch) command(engine_);
        batch.clear();
        // Opens the clips before the counter is read for tick, so that the time spent opening does
        // not count as playback time.
        engine_.startPresses();
        busy = engine_.tick(platform::performanceCounter(), frequency);
        for (int pad = 0; pad < 9; ++pad) {
            const auto i = static_cast<std::size_t>(pad);
            playingFlags_[i].exchange(engine_.isPlaying(pad));
            progressValues_[i].exchange(engine_.progress(pad));
            failedStatus_[i].exchange(engine_.failed(pad));
        }
        lock.lock();
    }
}

}  // namespace soundboard
