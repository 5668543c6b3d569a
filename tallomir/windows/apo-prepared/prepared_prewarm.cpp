// Admission of built graphs into the graph cache and the prewarm service: graphs the main program
// announces ahead of use are built on a task of their own and parked in the cache, pinned, so a
// later graph request finds them ready.
#include "tallomir/windows/apo-prepared/prepared_audio_engine.hpp"

#include "tallomir/windows/apo-prepared/prepared_graph_file.hpp"

#include <chrono>
#include <cmath>

namespace tallomir::windows {

// Moves a built graph into the cache and fills the packet with the graph to play. On false the
// caller still owns `graph` and the packet is unchanged. On true `graph` is empty, and the packet
// may point to an equal graph that was cached earlier instead of the new one.
bool PreparedAudioEngine::admitPreparedAudioGraph(PreparedAudioUpdatePacket& packet,
                                                  std::unique_ptr<PreparedAudioGraph>& graph,
                                                  const PreparedAudioGraphCacheKey& key, bool unityGain,
                                                  PreparedAudioGraphCachePriority priority) {
    if (!graph || !key.isValid()) return false;
    const std::uint64_t bytes = graph->totalMemoryBytes();
    if (bytes == 0 || bytes > cache_.capacityBytes()) return false;
    // The cache's handle destroys the graph only while it is still the cache's to destroy; on
    // every path that hands it back the flag goes false first.
    auto owned = std::make_shared<bool>(true);
    PreparedAudioGraph* raw = graph.release();
    // The flag is shared with the deleter, so clearing it reaches each copy of the handle, whoever
    // drops the last one.
    std::shared_ptr<PreparedAudioGraph> handle(raw, [owned](PreparedAudioGraph* g) {
        if (*owned) delete g;
    });
    const auto inserted = cache_.insert(key, handle, bytes, priority);
    PreparedAudioGraph* admitted = raw;
    if (inserted.status == PreparedAudioGraphCacheInsertStatus::AlreadyCached) {
        const auto entry = cache_.lookup(key);
        if (!entry || entry->graph == nullptr) {
            *owned = false;
            graph.reset(raw);
            return false;
        }
        admitted = entry->graph;  // the new graph goes with the handle
    } else if (inserted.status != PreparedAudioGraphCacheInsertStatus::Inserted) {
        *owned = false;
        graph.reset(raw);
        return false;
    }
    // When the key was cached already, the flag is still true and the new graph may be deleted
    // here, so from now on only `admitted` may be used.
    handle.reset();
    if (priority == PreparedAudioGraphCachePriority::Active && !cache_.retainUse(key))
        cache_.setPriority(key, PreparedAudioGraphCachePriority::Active);
    packet.cachedGraph = admitted;
    packet.hasCachedGraph = true;
    packet.key = key;
    stateChanged_.store(true);
    // Only a finite gain above zero is taken from the graph: 0.7 stays 0.7, while 0, a negative
    // value or NaN becomes 1.
    packet.gain = unityGain ? 1.0f
                            : (std::isfinite(admitted->outputGain()) && admitted->outputGain() > 0.0f
                                   ? admitted->outputGain()
                                   : 1.0f);
    return true;
}

// One pass of the prewarm work: first collect a finished build, then look for a new request. With
// no new request the finished build is admitted and answered; a newer request takes its place and
// the build is dropped.
void PreparedAudioEngine::servicePreparedAudioPrewarmOnWorker() {
    if (!channelMapped()) return;
    PreparedAudioPrewarmBuild build;
    bool haveBuild = false;
    if (prewarmBuild_.valid()) {
        // A poll without waiting. While a build runs no request is read, so there is one build at
        // a time and a new request waits for its end.
        if (prewarmBuild_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
        try {
            // `get` rethrows what the loading task threw. The empty build made in the handler
            // keeps its generation and is answered below as failed (3).
            build = prewarmBuild_.get();
        } catch (...) {
            build = {};
            build.generation = inFlightPrewarm_;
        }
        haveBuild = true;
        inFlightPrewarm_ = 0;
    }
    PreparedArtifactRequest request;
    if (channel().readArtifactRequest(lastPrewarmGeneration_, request) != PreparedAudioControlReadResult::Read) {
        if (!haveBuild || build.generation != lastPrewarmGeneration_) return;
        const PreparedAudioGraphCacheKey key = keyFor(build.id);
        if (build.graph && key.isValid()) {
            // Admission reports through a packet, but nothing is to be played here, so this one is
            // thrown away.
            PreparedAudioUpdatePacket scratch;
            if (admitPreparedAudioGraph(scratch, build.graph, key, false, PreparedAudioGraphCachePriority::Prewarm)) {
                // A graph admitted for prewarming enters the cache holding one prewarm pin.
                const auto entry = cache_.lookup(key);
                if (entry) {
                    publishPrewarmStatus(build.generation, build.id, 2, entry->bytes);
                    return;
                }
            }
        }
        publishPrewarmStatus(build.generation, build.id, 3, 0);
        return;
    }
    // Noted before the branches, so a request that is refused or fails is not taken up again on
    // the next pass.
    lastPrewarmGeneration_ = request.generation;
    const PreparedAudioGraphCacheKey key = keyFor(request.artifactId);
    // Kind 3 withdraws the prewarm: the pin is released and the status goes back to empty.
    if (request.kind == 3) {
        if (key.isValid()) cache_.releasePrewarm(key);
        stateChanged_.store(true);
        publishPrewarmStatus(0, {}, 0, 0);
        return;
    }
    publishPrewarmStatus(request.generation, request.artifactId, 1, 0);
    if (format_.sampleRate == 0 || format_.channels == 0 || format_.sampleFormat == 0 || !key.isValid()) {
        publishPrewarmStatus(request.generation, request.artifactId, 3, 0);
        return;
    }
    // A cached graph answers the request without a build. An entry that is pinned already gets no
    // second pin, so repeated requests do not pile them up.
    if (const auto entry = cache_.lookup(key);
        entry && entry->graph != nullptr && entry->graph->graphId() == request.artifactId &&
        (entry->prewarmPins > 0 || cache_.retainPrewarm(key))) {
        stateChanged_.store(true);
        publishPrewarmStatus(request.generation, request.artifactId, 2, entry->bytes);
        return;
    }
    inFlightPrewarm_ = request.generation;
    // The task gets copies of all it needs, because the request ends with this call and `format_`
    // belongs to the engine.
    const std::filesystem::path path(std::string(request.path.data(), request.pathLength));
    const auto size = static_cast<std::int64_t>(request.fileSize);
    const PreparedId id = request.artifactId;
    const std::uint64_t generation = request.generation;
    const PreparedAudioFormat format = format_;
    try {
        // The old future is always empty by now, since `get` has used it up; assigning over a
        // running one would block until its task ended.
        prewarmBuild_ = std::async(std::launch::async, [path, size, id, generation, format] {
            PreparedAudioPrewarmBuild result;
            result.generation = generation;
            result.id = id;
            result.graph = loadPreparedAudioGraphFile(path, size, id, format.sampleRate, format.channels,
                                                      result.sceneRate);
            return result;
        });
    } catch (...) {
        // Starting a thread can fail. No future exists then, so the failure is answered here and
        // not on a later pass.
        inFlightPrewarm_ = 0;
        publishPrewarmStatus(request.generation, request.artifactId, 3, 0);
    }
}

}  // namespace tallomir::windows
