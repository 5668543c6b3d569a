#pragma once
// The object's prepared audio for one output endpoint: the channel it maps, the graph cache, the
// two update packets by which the light-update worker hands graphs to the real-time thread, the
// graphs the real-time thread plays (current, incoming during a change, waiting to leave), the
// retire slots by which replaced graphs leave it, and the answers written back into the channel.
//
// Index: packets and slots, the engine (worker side, real-time side, publishing).
//
// Threads: the light-update worker owns everything but the real-time fields; the real-time thread
// owns those and touches the worker's only through a packet it claimed (state 2). A packet's state
// word is the only word both write: 0 free, 1 published, 2 adopted, 3 retired. The prewarm build
// runs on a task thread and touches nothing of the engine.

#include "dsp/graph/prepared_audio_graph.hpp"
#include "dsp/graph/prepared_graph_cache.hpp"
#include "tallomir/windows/apo-runtime/mapped_runtime_file.hpp"
#include "tallomir/windows/apo-runtime/prepared_audio_side.hpp"
#include "tallomir/windows/apo-prepared/wet_dry_ramp.hpp"
#include "tallomir/windows/prepared_audio_channel.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace tallomir::windows {

// ---- Packets and slots ---------------------------------------------------------------------

// One graph hand-over from the worker to the real-time thread.
struct PreparedAudioUpdatePacket {
    std::atomic<std::uint32_t> state{0};
    std::uint64_t generation = 0;
    std::uint64_t ownerToken = 0;  // the request's owner token, echoed in status records
    PreparedId graphId{};
    bool clearGraph = false;
    bool keepCurrentGraph = false;
    bool inaudible = false;
    bool audible = false;
    float gain = 1.0f;
    PreparedAudioGraph* ownedGraph = nullptr;   // not in the cache; the real-time side takes it
    PreparedAudioGraph* cachedGraph = nullptr;  // lives in the cache; a use of its entry is held
    bool hasCachedGraph = false;
    bool adoptedAsCurrent = false;
    PreparedAudioGraphCacheKey key;
    PreparedAudioMemoryReport memory;  // of ownedGraph
    bool memoryValid = false;
};

// A graph the real-time thread holds, with what it needs to give it back.
struct HeldGraph {
    PreparedAudioGraph* graph = nullptr;
    bool cached = false;
    PreparedAudioGraphCacheKey key;
};

// Where a replaced graph leaves the real-time thread: the worker takes it from here.
struct GraphRetireSlot {
    std::atomic<PreparedAudioGraph*> graph{nullptr};
    bool cached = false;
    PreparedAudioGraphCacheKey key;
};

// The last prewarm answer, kept to rebuild the inventory.
struct PrewarmAnswer {
    std::uint64_t generation = 0;
    std::uint64_t value = 0;
    PreparedId id{};
    std::uint32_t state = 0;  // 0 cleared, 1 building, 2 ready, 3 failed
};

struct PreparedAudioPrewarmBuild {
    std::uint64_t generation = 0;
    PreparedId id{};
    float sceneRate = 1.0f;
    std::unique_ptr<PreparedAudioGraph> graph;
};

// ---- The engine ----------------------------------------------------------------------------

class PreparedAudioEngine final : public PreparedAudioSide {
public:
    static constexpr std::uint64_t kBudgetBytes = PreparedAudioGraphCache::kDefaultBudgetBytes;

    PreparedAudioEngine(std::string endpointId, const PreparedAudioFormat& format, std::filesystem::path channelPath);
    ~PreparedAudioEngine() override;
    PreparedAudioEngine(const PreparedAudioEngine&) = delete;
    PreparedAudioEngine& operator=(const PreparedAudioEngine&) = delete;

    // PreparedAudioSide
    bool workerPass() override;
    void retireGraphs() override;
    void adoptPacket() override;
    // A pending removal counts too: it completes (and is answered) only in the stage.
    bool hasGraph() const override {
        return current_.graph != nullptr || incoming_.graph != nullptr || changePending_;
    }
    float currentGain() const override { return currentGain_; }
    void runStage(float* samples, std::uint32_t frames) override;
    std::uint32_t tailFrames() const override;

    // ---- Worker steps (public for tests) ----
    void refresh();
    void servicePreparedAudioPrewarmOnWorker();
    void publishMemoryReport(std::uint32_t streamState);
    bool admitPreparedAudioGraph(PreparedAudioUpdatePacket& packet, std::unique_ptr<PreparedAudioGraph>& graph,
                                 const PreparedAudioGraphCacheKey& key, bool unityGain,
                                 PreparedAudioGraphCachePriority priority);
    const PreparedAudioGraphCache& cache() const { return cache_; }

private:
    PreparedAudioChannel channel() const;
    bool channelMapped() const { return channelFile_.view() != nullptr; }
    PreparedAudioGraphCacheKey keyFor(const PreparedId& id) const;
    void releasePacket(PreparedAudioUpdatePacket& packet);
    void giveBackCacheEntry(const PreparedAudioGraphCacheKey& key);
    void reclaimRetiredPreparedPackets();
    void reclaimRetiredGraph(std::size_t index);
    void releaseHeld(HeldGraph& held);
    void pollPresentation();
    // Writers of the object's answers (worker; the graph status also from the real-time thread).
    void publishGraphStatus(std::uint64_t generation, std::uint64_t ownerToken, const PreparedId& id,
                            std::uint32_t status, float gain, const PreparedAudioGraph* graph,
                            bool realtime = false);
    // Both the worker and the real-time thread write the graph status; they take turns through
    // statusWriting_. The worker waits its turn (the real-time side holds it for one 64-byte
    // copy); the real-time side never waits: it keeps its record for the next block instead.
    bool writeGraphStatusRecord(const PreparedGraphStatus& record, bool realtime);
    void flushPendingStatus();
    void publishPrewarmStatus(std::uint64_t generation, const PreparedId& id, std::uint32_t status,
                              std::uint64_t value);
    void publishPrewarmInventory();
    // Real-time helpers.
    void applySourceGains();
    bool retireGraphToSlot(const HeldGraph& held);
    void completeChange();

    const std::string endpointId_;
    const PreparedAudioFormat format_;
    MappedRuntimeFile channelFile_;
    MappedRuntimeFile headPoseFile_;  // the listener's head, which graphs that follow it turn with
    PreparedAudioGraphCache cache_{kBudgetBytes};
    std::array<PreparedAudioUpdatePacket, 2> packets_;
    std::array<GraphRetireSlot, 2> retireSlots_;
    std::atomic<bool> stateChanged_{true};
    std::atomic<const PreparedAudioGraph*> publishedCurrent_{nullptr};
    std::atomic<bool> statusWriting_{false};

    // Worker bookkeeping.
    std::uint64_t lastGraphGeneration_ = 0;
    std::uint64_t lastPresentationGeneration_ = 0;
    std::uint64_t lastPrewarmGeneration_ = 0;
    std::uint64_t inFlightPrewarm_ = 0;
    std::future<PreparedAudioPrewarmBuild> prewarmBuild_;
    PrewarmAnswer lastPrewarm_;
    const PreparedAudioGraph* lastReportedCurrent_ = nullptr;
    std::uint64_t nextMemoryReportMs_ = 0;

    // Real-time fields.
    HeldGraph current_, incoming_, waiting_;
    bool changePending_ = false;
    bool incomingAudible_ = false;
    float currentGain_ = 1.0f, incomingGain_ = 1.0f;
    std::uint64_t currentGeneration_ = 0, incomingGeneration_ = 0;
    std::uint64_t currentOwner_ = 0, incomingOwner_ = 0;
    PreparedId currentId_{}, incomingId_{};
    WetDryRamp wetMix_;
    std::array<double, 4> headOrientation_{1.0, 0.0, 0.0, 0.0};  // kept while a read is busy or invalid
    std::uint64_t lastChannelStateCounter_ = 0;
    std::uint32_t fadeDelay_ = 0, fadeLength_ = 1, fadePosition_ = 0;
    bool reportedAudible_ = false;
    std::uint64_t reportedGeneration_ = 0;
    std::vector<float> dry_, incomingOut_;
    std::unique_ptr<PreparedAudioGainsRecord> gainsRead_, gainsKept_;
    std::uint64_t lastGainsGeneration_ = 0, currentGainsApplied_ = 0, incomingGainsApplied_ = 0;
    std::vector<SourceGain> gainEntries_;
    PreparedGraphStatus pendingStatus_;
    bool statusPending_ = false;
};

// The factory the object's library installs.
std::unique_ptr<PreparedAudioSide> createPreparedAudioEngine(const std::string& endpointId,
                                                             const PreparedAudioFormat& format);

}  // namespace tallomir::windows
