#include "platform/audio_pipewire_connection.hpp"

#include "platform/audio_pipewire_graph.hpp"

#include <pipewire/pipewire.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

namespace platform {

// One process's loop, context and kept connection.
struct PipeWireLoopLock::Shared {
    // Who holds the loop. A flag under a mutex, waited for on a condition, rather than a timed
    // mutex: its timed lock is one that ThreadSanitizer does not see taken.
    std::mutex mutex;
    std::condition_variable released;
    bool busy = false;
    pid_t process = 0;
    pw_main_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    std::string address;  // the environment the kept connection was made under
    bool lost = false;    // its daemon went away or broke it off
    Shared* inherited = nullptr;
};

namespace {

using Shared = PipeWireLoopLock::Shared;

Shared* makeShared(Shared* inherited) {
    initializePipeWireLibrary();
    auto* shared = new Shared;
    shared->process = ::getpid();
    shared->inherited = inherited;
    shared->loop = pw_main_loop_new(nullptr);
    shared->context = shared->loop ? pw_context_new(pw_main_loop_get_loop(shared->loop), nullptr, 0) : nullptr;
    return shared;
}

// Never ended: see the header. A child forked from this process makes its own, since the loop's
// descriptors are the parent's too (the parent's stays reachable, left alone).
Shared& shared() {
    static std::mutex making;
    static Shared* current = nullptr;
    std::lock_guard guard(making);
    if (!current || current->process != ::getpid()) current = makeShared(current);
    return *current;
}

// What a client finds its daemon by; unset and empty differ.
std::string daemonAddress() {
    std::string address;
    for (const char* name : {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        address += value ? std::string("=") + value : std::string("-");
        address += '\n';
    }
    return address;
}

}  // namespace

PipeWireLoopLock::PipeWireLoopLock(std::chrono::milliseconds limit) : shared_(shared()) {
    std::unique_lock lock(shared_.mutex);
    held_ = shared_.released.wait_for(lock, limit, [&] { return !shared_.busy; });
    if (held_) shared_.busy = true;
}

PipeWireLoopLock::~PipeWireLoopLock() {
    if (!held_) return;
    {
        std::lock_guard lock(shared_.mutex);
        shared_.busy = false;
    }
    shared_.released.notify_one();
}

pw_main_loop* PipeWireLoopLock::loop() const { return shared_.loop; }

pw_context* PipeWireLoopLock::context() const { return shared_.context; }

pw_core* PipeWireLoopLock::keptCore() {
    Shared& kept = shared_;
    const std::string address = daemonAddress();
    if (kept.core && (kept.lost || kept.address != address)) dropKeptCore();
    reused_ = kept.core != nullptr;
    if (kept.core || !kept.context) return kept.core;
    kept.core = pw_context_connect(kept.context, nullptr, 0);
    if (!kept.core) return nullptr;
    kept.address = address;
    kept.lost = false;
    // A daemon that ends or breaks the connection off says so on the core, whenever the loop runs.
    static const pw_core_events events = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = [](void* data, uint32_t id, int, int, const char*) {
            if (id == PW_ID_CORE) static_cast<Shared*>(data)->lost = true;
        };
        return e;
    }();
    pw_core_add_listener(kept.core, &kept.coreListener, &events, &kept);
    return kept.core;
}

void PipeWireLoopLock::dropKeptCore() {
    Shared& kept = shared_;
    if (!kept.core) return;
    spa_hook_remove(&kept.coreListener);
    pw_core_disconnect(kept.core);
    kept.core = nullptr;
    kept.lost = false;
}

void PipeWireLoopLock::flush() {
    pw_loop* loop = pw_main_loop_get_loop(shared_.loop);
    pw_loop_enter(loop);
    pw_loop_iterate(loop, 0);
    pw_loop_leave(loop);
}

}  // namespace platform
