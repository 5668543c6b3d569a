#pragma once
// How the real-time thread holds its prepared graph: a worker publishes a shared reference,
// the real-time thread marks the graph it is processing, and a worker drops a replaced graph
// only once the real-time thread has left it. So neither a cache eviction nor a replacement
// frees a graph mid-block, and no graph is ever freed on the real-time thread.
//
// Threads: publish and collect on workers (serialised by a worker-side mutex); enter and
// leave on the one real-time thread, lock-free.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tallomir::windows {

class PreparedAudioGraph;

class RealtimeGraphSlot {
public:
    RealtimeGraphSlot() = default;
    ~RealtimeGraphSlot() = default;
    RealtimeGraphSlot(const RealtimeGraphSlot&) = delete;
    RealtimeGraphSlot& operator=(const RealtimeGraphSlot&) = delete;

    // ---- Worker ----
    // Replaces the published graph (null clears it); the old one waits for collect().
    void publish(std::shared_ptr<PreparedAudioGraph> graph);
    // Drops replaced graphs that the real-time thread no longer uses; returns how many remain.
    std::size_t collect();

    // ---- Real-time thread ----
    // The graph to process this block (null when none), held until leave().
    PreparedAudioGraph* enter();
    void leave() { inUse_.store(nullptr); }

private:
    std::atomic<PreparedAudioGraph*> published_{nullptr};
    std::atomic<PreparedAudioGraph*> inUse_{nullptr};
    std::mutex workerMutex_;
    std::shared_ptr<PreparedAudioGraph> current_;
    std::vector<std::shared_ptr<PreparedAudioGraph>> retired_;
};

}  // namespace tallomir::windows
