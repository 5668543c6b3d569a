// The light-update worker's side of prepared audio: the channel kept mapped, newer graph
// requests turned into packets (from the graph already playing, from the cache, or built from
// the file), presentations applied to the playing graph, packets and graphs the real-time thread
// gave back released, and the teardown when the worker stops.
#include "tallomir/windows/apo-prepared/prepared_audio_engine.hpp"

#include "dsp/records/listener_scene.hpp"
#include "platform/clock.hpp"
#include "tallomir/windows/apo-prepared/prepared_graph_file.hpp"
#include "tallomir/windows/apo-runtime/head_pose_record.hpp"
#include "tallomir/windows/apo-runtime/light_update_files.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tallomir::windows {

namespace {

bool validChannelView(const std::uint8_t* view, std::uint64_t) {
    return PreparedAudioChannel(const_cast<std::uint8_t*>(view)).isValid();
}

bool validHeadPoseView(const std::uint8_t* view, std::uint64_t) {
    return isValidHeadPoseRecord(*reinterpret_cast<const HeadPoseRecord*>(view));
}

std::filesystem::path pathOf(const std::array<char, 1024>& path, std::uint32_t length) {
    return std::filesystem::path(std::string(path.data(), std::min<std::size_t>(length, 1023)));
}

float graphGainOr1(const PreparedAudioGraph* graph) {
    const float gain = graph != nullptr ? graph->outputGain() : 1.0f;
    return std::isfinite(gain) && gain > 0.0f ? gain : 1.0f;
}

}  // namespace

PreparedAudioEngine::PreparedAudioEngine(std::string endpointId, const PreparedAudioFormat& format,
                                         std::filesystem::path channelPath)
    : endpointId_(std::move(endpointId)),
      format_(format),
      channelFile_(kPreparedAudioChannelBytes, validChannelView, std::move(channelPath), platform::MapAccess::ReadWrite,
                   kPreparedAudioChannelRetryMs),
      headPoseFile_(sizeof(HeadPoseRecord), validHeadPoseView, headPoseFilePath(machineDataDirectory()),
                    platform::MapAccess::ReadOnly, kHeadPoseRetryMs) {
    // Everything the real-time side touches is allocated here, never there.
    const std::size_t samples = std::size_t{std::max<std::uint32_t>(format.maxFrames, 1)} * format.channels;
    dry_.assign(samples, 0.0f);
    incomingOut_.assign(samples, 0.0f);
    gainsRead_ = std::make_unique<PreparedAudioGainsRecord>();
    gainsKept_ = std::make_unique<PreparedAudioGainsRecord>();
    gainEntries_.reserve(kMaxPreparedGains);
}

PreparedAudioEngine::~PreparedAudioEngine() { retireGraphs(); }

PreparedAudioChannel PreparedAudioEngine::channel() const { return PreparedAudioChannel(channelFile_.view()); }

PreparedAudioGraphCacheKey PreparedAudioEngine::keyFor(const PreparedId& id) const {
    return makeGraphCacheKey(id, format_.sampleRate, format_.channels, format_.sampleFormat);
}

bool PreparedAudioEngine::workerPass() {
    refresh();
    servicePreparedAudioPrewarmOnWorker();
    publishMemoryReport(kPreparedStreamRunning);
    if (prewarmBuild_.valid()) return true;
    return std::any_of(packets_.begin(), packets_.end(), [](const auto& p) { return p.state.load() != 0; });
}

// ---- Packets and retired graphs ------------------------------------------------------------

void PreparedAudioEngine::giveBackCacheEntry(const PreparedAudioGraphCacheKey& key) {
    cache_.setPriority(key, PreparedAudioGraphCachePriority::Prewarm);
    cache_.releaseUse(key);
    cache_.clearCurrent(key);
    stateChanged_.store(true);
}

void PreparedAudioEngine::releasePacket(PreparedAudioUpdatePacket& packet) {
    delete packet.ownedGraph;
    packet.ownedGraph = nullptr;
    packet.memory = {};
    packet.memoryValid = false;
    stateChanged_.store(true);
    if (packet.hasCachedGraph) giveBackCacheEntry(packet.key);
    packet.cachedGraph = nullptr;
    packet.hasCachedGraph = packet.adoptedAsCurrent = false;
    packet.key = {};
    packet.generation = packet.ownerToken = 0;
    packet.graphId = {};
    packet.clearGraph = packet.keepCurrentGraph = packet.inaudible = packet.audible = false;
    packet.gain = 1.0f;
}

void PreparedAudioEngine::reclaimRetiredPreparedPackets() {
    for (auto& packet : packets_) {
        if (packet.state.load() != 3) continue;
        if (packet.hasCachedGraph && packet.adoptedAsCurrent) {
            // The cached graph became the current one: the use taken at admission stays with it.
            cache_.setPriority(packet.key, PreparedAudioGraphCachePriority::Active);
            packet.cachedGraph = nullptr;
            packet.hasCachedGraph = packet.adoptedAsCurrent = false;
            packet.key = {};
        }
        releasePacket(packet);
        packet.state.store(0);
    }
    reclaimRetiredGraph(0);
    reclaimRetiredGraph(1);
}

void PreparedAudioEngine::reclaimRetiredGraph(std::size_t index) {
    GraphRetireSlot& slot = retireSlots_[index];
    if (slot.graph.load() == nullptr) return;
    // Tag and key are read before the pointer is emptied, so the real-time thread never refills
    // a slot whose tag and key are still being taken.
    const bool cached = slot.cached;
    const PreparedAudioGraphCacheKey key = slot.key;
    slot.cached = false;
    slot.key = {};
    PreparedAudioGraph* graph = slot.graph.exchange(nullptr);
    stateChanged_.store(true);
    if (cached)
        giveBackCacheEntry(key);
    else
        delete graph;
}

void PreparedAudioEngine::releaseHeld(HeldGraph& held) {
    if (held.graph != nullptr) {
        if (held.cached)
            giveBackCacheEntry(held.key);
        else
            delete held.graph;
    }
    held = {};
}

// ---- Graph requests ------------------------------------------------------------------------

void PreparedAudioEngine::refresh() {
    reclaimRetiredPreparedPackets();
    (void)headPoseFile_.tryOpen(platform::tickCount64());
    if (!channelFile_.tryOpen(platform::tickCount64())) return;
    publishPrewarmInventory();
    const PreparedAudioChannel block = channel();
    PreparedGraphRequest request;
    if (block.readGraphRequest(lastGraphGeneration_, request) != PreparedAudioControlReadResult::Read) {
        pollPresentation();
        return;
    }
    PreparedAudioUpdatePacket* packet = nullptr;
    for (auto& candidate : packets_) {
        std::uint32_t published = 1;
        // Only the newest request is delivered: a packet not yet taken is withdrawn.
        if (candidate.state.compare_exchange_strong(published, 0)) releasePacket(candidate);
        if (packet == nullptr && candidate.state.load() == 0) packet = &candidate;
    }
    // A packet the real-time thread has taken (2), or taken and handed back since this pass
    // reclaimed (3), still holds its graph's cache entry by a bare use; once it is reclaimed the
    // entry is raised to the playing priority, which no later admission can evict. Until then the
    // request waits. Looked at after the withdrawal: no packet is published any more, so none can
    // be taken between this look and the admission below.
    if (std::any_of(packets_.begin(), packets_.end(), [](const auto& p) {
            const std::uint32_t state = p.state.load();
            return state == 2 || state == 3;
        }))
        return;
    if (packet == nullptr) return;  // read again on the next pass
    releasePacket(*packet);
    lastGraphGeneration_ = request.generation;
    packet->generation = request.generation;
    packet->ownerToken = request.ownerToken;

    if (request.kind == 0) {
        packet->clearGraph = true;
        packet->state.store(1);
        return;
    }
    const bool inaudible = request.kind == 2;
    packet->graphId = request.graphId;
    packet->inaudible = inaudible;
    packet->audible = !inaudible;
    const PreparedAudioGraph* playing = publishedCurrent_.load();
    if (playing != nullptr && playing->graphId() == request.graphId) {
        packet->keepCurrentGraph = true;
        packet->gain = graphGainOr1(playing);
        publishGraphStatus(request.generation, request.ownerToken, request.graphId, inaudible ? 5 : 2, packet->gain,
                           playing);
        packet->state.store(1);
        return;
    }
    publishGraphStatus(request.generation, request.ownerToken, request.graphId, 1, 1.0f, nullptr);
    const PreparedAudioGraphCacheKey key = keyFor(request.graphId);
    if (key.isValid()) {
        const auto entry = cache_.lookup(key);
        if (entry && entry->graph != nullptr && entry->graph->graphId() == request.graphId && cache_.retainUse(key)) {
            packet->gain = inaudible ? 1.0f : graphGainOr1(entry->graph);
            packet->cachedGraph = entry->graph;
            packet->hasCachedGraph = true;
            packet->key = key;
            stateChanged_.store(true);
            publishGraphStatus(request.generation, request.ownerToken, request.graphId, 6, packet->gain,
                               entry->graph);
            packet->state.store(1);
            return;
        }
    }
    float sceneRate = 1.0f;
    std::unique_ptr<PreparedAudioGraph> graph =
        request.fileSize > static_cast<std::uint64_t>(INT64_MAX)
            ? nullptr
            : loadPreparedAudioGraphFile(pathOf(request.path, request.pathLength),
                                         static_cast<std::int64_t>(request.fileSize), request.graphId,
                                         format_.sampleRate, format_.channels, sceneRate);
    if (!graph) {
        packet->generation = packet->ownerToken = 0;
        packet->graphId = {};
        publishGraphStatus(request.generation, request.ownerToken, request.graphId, 3, 1.0f, nullptr);
        return;  // consumed; the packet stays free
    }
    if (!admitPreparedAudioGraph(*packet, graph, key, inaudible, PreparedAudioGraphCachePriority::Active)) {
        // Too large for the cache (or refused): the graph travels uncached.
        packet->gain = inaudible ? 1.0f : graphGainOr1(graph.get());
        packet->memory = graph->memoryReport();
        packet->memoryValid = true;
        packet->ownedGraph = graph.release();
    }
    stateChanged_.store(true);
    const PreparedAudioGraph* delivered = packet->hasCachedGraph ? packet->cachedGraph : packet->ownedGraph;
    publishGraphStatus(request.generation, request.ownerToken, request.graphId, 6, packet->gain, delivered);
    packet->state.store(1);
}

void PreparedAudioEngine::pollPresentation() {
    PreparedPresentationRequest request;
    if (!channelMapped() ||
        channel().readPresentationRequest(lastPresentationGeneration_, request) != PreparedAudioControlReadResult::Read ||
        request.fileSize > static_cast<std::uint64_t>(INT64_MAX))
        return;
    const auto bytes =
        readExactRegularFile(pathOf(request.path, request.pathLength), static_cast<std::int64_t>(request.fileSize));
    if (!bytes) return;
    // The worker alone changes a graph's presentation; the real-time side meets it through the
    // graph's own hand-over.
    auto* playing = const_cast<PreparedAudioGraph*>(publishedCurrent_.load());
    if (playing == nullptr) return;
    bool applied = false;
    const auto present = parsePreparedAudioPresentation(*bytes);
    if (present.status == PresentationParseStatus::Ok && present.record &&
        present.record->graphId == request.presentationId && present.record->generation == request.bindingValue1 &&
        present.record->revision == request.bindingValue2) {
        if (playing->graphId() == present.record->graphId) applied = playing->applyPresentation(*present.record);
    } else {
        const auto causal = parsePreparedAudioCausalPresentation(*bytes);
        if (causal.status == PresentationParseStatus::Ok && causal.record &&
            causal.record->graphId == request.presentationId && causal.record->generation == request.bindingValue1 &&
            causal.record->revision == request.bindingValue2 && playing->graphId() == causal.record->graphId)
            applied = playing->applyCausalPresentation(*causal.record, format_.sampleRate);
    }
    if (applied) {
        lastPresentationGeneration_ = request.generation;
        stateChanged_.store(true);
    }
}

// ---- Teardown ------------------------------------------------------------------------------

void PreparedAudioEngine::retireGraphs() {
    if (prewarmBuild_.valid()) {
        try {
            (void)prewarmBuild_.get();
        } catch (...) {
        }
    }
    inFlightPrewarm_ = 0;
    reclaimRetiredPreparedPackets();
    publishedCurrent_.store(nullptr);
    releaseHeld(current_);
    releaseHeld(incoming_);
    releaseHeld(waiting_);
    changePending_ = false;
    reclaimRetiredGraph(0);
    reclaimRetiredGraph(1);
    for (auto& packet : packets_) {
        releasePacket(packet);
        packet.state.store(0);
    }
    (void)cache_.clear();
    // The last report says the stream stopped and the graphs are gone; then the channel goes.
    if (channelMapped()) publishMemoryReport(kPreparedStreamStopped);
    channelFile_.close();
    headPoseFile_.close();
    lastGraphGeneration_ = lastPresentationGeneration_ = lastPrewarmGeneration_ = 0;
    lastPrewarm_ = {};
    nextMemoryReportMs_ = 0;
    lastReportedCurrent_ = nullptr;
}

std::unique_ptr<PreparedAudioSide> createPreparedAudioEngine(const std::string& endpointId,
                                                             const PreparedAudioFormat& format) {
    return std::make_unique<PreparedAudioEngine>(endpointId, format, preparedAudioChannelPath(endpointId));
}

}  // namespace tallomir::windows
