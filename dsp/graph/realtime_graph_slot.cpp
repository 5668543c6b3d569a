#include "dsp/graph/realtime_graph_slot.hpp"

#include "dsp/graph/prepared_audio_graph.hpp"

namespace tallomir::windows {

void RealtimeGraphSlot::publish(std::shared_ptr<PreparedAudioGraph> graph) {
    std::lock_guard lock(workerMutex_);
    retired_.reserve(retired_.size() + 1);
    published_.store(graph.get());
    if (current_) retired_.push_back(std::move(current_));
    current_ = std::move(graph);
}

std::size_t RealtimeGraphSlot::collect() {
    std::vector<std::shared_ptr<PreparedAudioGraph>> released;
    {
        std::lock_guard lock(workerMutex_);
        // Sequentially consistent with enter(): once the real-time thread has announced a
        // graph and seen it still published, a worker that replaced it sees the announcement.
        PreparedAudioGraph* const busy = inUse_.load();
        for (auto it = retired_.begin(); it != retired_.end();) {
            if (it->get() != busy) {
                released.push_back(std::move(*it));
                it = retired_.erase(it);
            } else {
                ++it;
            }
        }
        return retired_.size();
    }
}

PreparedAudioGraph* RealtimeGraphSlot::enter() {
    // Announce, then confirm the graph is still the published one; a publish in between
    // makes the loop take the newer graph. It repeats only while workers keep publishing.
    PreparedAudioGraph* graph = published_.load();
    for (;;) {
        inUse_.store(graph);
        PreparedAudioGraph* const again = published_.load();
        if (again == graph) return graph;
        graph = again;
    }
}

}  // namespace tallomir::windows
