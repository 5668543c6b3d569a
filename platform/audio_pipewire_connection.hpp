#pragma once
// The PipeWire loop and context that this process's graph calls share, and the connection to the
// daemon that reads keep between calls.
//
// A status read runs several times a second, from the program's UI thread among others. Making
// and ending a context each time cost a new client of the daemon, and ending a context stops the
// thread it started: that stop has been seen to wait for minutes. So the loop and the context are
// made once per process and kept for its life (left to the system at exit, where ending them could
// wait the same way), and reads share one connection, made on first use and made anew when the
// environment names another daemon (PIPEWIRE_REMOTE, PIPEWIRE_RUNTIME_DIR, XDG_RUNTIME_DIR) or the
// daemon went away. Nothing runs the loop between calls: each caller runs it while it holds the
// lock, so calls from any thread are served one at a time. Every descriptor PipeWire opens here is
// close-on-exec: a started program inherits none of them.
#include <chrono>

struct pw_main_loop;
struct pw_context;
struct pw_core;

namespace platform {

// Holds this process's loop for one call, and through it the kept connection.
class PipeWireLoopLock {
public:
    // Waits at most `limit` for the loop: another caller may be waiting on a daemon that stalls.
    explicit PipeWireLoopLock(std::chrono::milliseconds limit);
    ~PipeWireLoopLock();
    PipeWireLoopLock(const PipeWireLoopLock&) = delete;
    PipeWireLoopLock& operator=(const PipeWireLoopLock&) = delete;

    // Whether the loop is held: false when the wait ran out.
    bool held() const { return held_; }
    pw_main_loop* loop() const;
    pw_context* context() const;

    // The kept connection to the daemon the environment names now, made when there is none, when
    // the address changed or when the last one was lost; null when none can be made (errno says
    // why).
    pw_core* keptCore();
    // Whether the last keptCore was already there before it (one made just now is not tried twice).
    bool keptCoreReused() const { return reused_; }
    // Ends the kept connection (it failed, or its daemon did not answer): the next caller connects
    // afresh.
    void dropKeptCore();
    // Sends what waits for the daemon (the ends of this call's objects) without waiting for an
    // answer, so that it stops telling this client about objects nobody asks for any more.
    void flush();

    struct Shared;  // the process's loop, context and kept connection

private:
    Shared& shared_;
    bool held_ = false;
    bool reused_ = false;
};

}  // namespace platform
