#pragma once
// The soundboard's mixer behind a thread: callers on any thread post commands; the engine thread
// runs them in order, then a pass of the engine, every 10 ms while the engine is busy and not at
// all while it is idle, and publishes each pad's status in atomics anyone may read.
//
// Threads: the command methods and getters from any thread; never destroyed on the engine thread.

#include "soundboard/player_engine.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace soundboard {

class Player {
public:
    // Throws std::system_error (resource unavailable, try again) when the thread cannot start.
    Player(DecoderFactory decoderFactory, TargetProvider targetProvider, HearBackSink* hearBack);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void press(int pad, const std::filesystem::path& clip, float gainDb, PlayMode mode);
    void stop(int pad);
    void setVolumes(float outputVolume, float hearVolume, bool hearBack);
    void prepareTargets();

    bool isPlaying(int pad) const;
    float progress(int pad) const;
    bool failed(int pad) const;

private:
    using Command = std::function<void(PlayerEngine&)>;
    void post(Command command);
    void run();

    PlayerEngine engine_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Command> commandQueue_;
    bool stopRequested_ = false;
    std::array<std::atomic<bool>, 9> playingFlags_{};
    std::array<std::atomic<bool>, 9> failedStatus_{};
    std::array<std::atomic<float>, 9> progressValues_{};
    std::thread engineThread_;
};

}  // namespace soundboard
