#pragma once
// The engine's side of the control socket (audio_engine_control.hpp): one thread in the engine's
// process accepts connections on <root>/audio/engine.sock, registers the streams of other
// processes with this process's engine and answers session lists. It never waits on a client:
// sockets are non-blocking, a message of the wrong size or content ends its connection, and a
// client that cannot take its reply at once is dropped. How many connections and streams each
// user may hold: audio_engine_peers.hpp.
#include "platform/errors.hpp"
#include "platform/files.hpp"

#include <memory>
#include <thread>

namespace platform {

class AudioEngineServer {
public:
    // Takes the root's engine lock and starts listening: ERROR_ALREADY_EXISTS when another
    // engine serves this root.
    static Result<std::unique_ptr<AudioEngineServer>> start();
    // Stops the thread and ends every connection (their clients see the engine gone).
    ~AudioEngineServer();
    AudioEngineServer(const AudioEngineServer&) = delete;
    AudioEngineServer& operator=(const AudioEngineServer&) = delete;

private:
    AudioEngineServer() = default;
    void run();

    File lock_;
    int listener_ = -1;
    int wake_ = -1;  // an eventfd the destructor sets
    std::thread thread_;
};

}  // namespace platform
