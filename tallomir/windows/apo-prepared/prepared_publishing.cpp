// The object's answers in the prepared-audio channel: the graph status of each request, the
// prewarm status and the inventory of graphs it holds, and the memory report (once a second, or
// on the next pass after something changed). Every write is best effort: a refused one is
// superseded by the next.
#include "tallomir/windows/apo-prepared/prepared_audio_engine.hpp"

#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "platform/process_resources.hpp"

#include <algorithm>
#include <cstring>
#include <thread>

namespace tallomir::windows {

namespace {
constexpr std::uint64_t kMemoryReportIntervalMs = 1000;
}  // namespace

// Keeps the worker and the real-time thread from writing the status at the same time. The worker
// yields until the flag is free; the real-time thread must not wait and gets false at once. True
// means the write was tried, not that the channel accepted it.
bool PreparedAudioEngine::writeGraphStatusRecord(const PreparedGraphStatus& record, bool realtime) {
    if (realtime) {
        if (statusWriting_.exchange(true, std::memory_order_acquire)) return false;
    } else {
        while (statusWriting_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    (void)channel().writeGraphStatus(record);
    statusWriting_.store(false, std::memory_order_release);
    return true;
}

// Real-time thread: a status the worker was writing over is written on a later block.
void PreparedAudioEngine::flushPendingStatus() {
    if (!statusPending_ || !channelMapped()) return;
    // The worker has answered a newer request meanwhile: the waiting status is history.
    PreparedGraphStatus shown;
    // Only a strictly newer answer drops the waiting one: with 7 waiting, a shown 8 discards it,
    // while a shown 7 is overwritten by it.
    if (channel().readGraphStatus(shown) == PreparedAudioControlReadResult::Read &&
        shown.requestGeneration > pendingStatus_.requestGeneration) {
        statusPending_ = false;
        return;
    }
    if (writeGraphStatusRecord(pendingStatus_, true)) statusPending_ = false;
}

// Real-time safe with `realtime`: a bounded copy under the section's sequence word.
void PreparedAudioEngine::publishGraphStatus(std::uint64_t generation, std::uint64_t ownerToken, const PreparedId& id,
                                             std::uint32_t status, float gain, const PreparedAudioGraph* graph,
                                             bool realtime) {
    if (!channelMapped()) return;
    PreparedGraphStatus record;
    record.requestGeneration = generation;
    record.ownerToken = ownerToken;
    // Status 4 stands for no graph, so the id is emptied and the gain is 1 whatever the caller
    // passed.
    record.graphId = status == 4 ? PreparedId{} : id;
    record.status = status;
    record.setGain(status == 4 ? 1.0f : gain);
    // Latency is given together with the rate its frames count in; without a graph or a known rate
    // both keep their defaults.
    if (graph != nullptr && format_.sampleRate != 0 && status != 4) {
        record.latencyFrames = graph->reportedLatencyFrames();
        record.sampleRate = format_.sampleRate;
    }
    if (!realtime) {
        (void)writeGraphStatusRecord(record, false);
        return;
    }
    statusPending_ = false;  // a newer status replaces one still waiting
    if (!writeGraphStatusRecord(record, true)) {
        // There is room for one waiting status, the latest. flushPendingStatus writes it on a
        // later block.
        pendingStatus_ = record;
        statusPending_ = true;
    }
}

void PreparedAudioEngine::publishPrewarmStatus(std::uint64_t generation, const PreparedId& id, std::uint32_t status,
                                               std::uint64_t value) {
    // The last answer is remembered because the inventory lists it too; status 0 clears it and
    // sends an empty record.
    lastPrewarm_ = status == 0 ? PrewarmAnswer{} : PrewarmAnswer{generation, value, id, status};
    PreparedArtifactStatus record;
    if (status != 0) {
        record.requestGeneration = generation;
        record.artifactId = id;
        record.state = status;
        // The handle is nonzero just for a ready graph (2): its size in bytes, raised to 1 if that
        // were 0.
        record.handle = status == 2 ? std::max<std::uint64_t>(value, 1) : 0;
    }
    if (channelMapped()) (void)channel().writeArtifactStatus(record);
    publishPrewarmInventory();
}

// Builds the list afresh each time: the last prewarm answer first, so it has a place even when the
// list fills up, then the pinned graphs of the cache. It allocates, so it is not for the real-time
// thread.
void PreparedAudioEngine::publishPrewarmInventory() {
    if (!channelMapped()) return;
    auto inventory = std::make_unique<PreparedGraphEntries>();
    const auto entries = cache_.listEntries();
    const auto pinned = [](const PreparedAudioGraphCacheEntryInfo& e) { return e.prewarmPins > 0 && e.graph != nullptr; };
    std::uint32_t count = 0;
    // A ready answer is listed only while its graph is still pinned; a running (1) or failed (3)
    // one has no cache entry to check against.
    if (lastPrewarm_.state == 1 || lastPrewarm_.state == 3 ||
        (lastPrewarm_.state == 2 && std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
             return pinned(e) && e.key.graphId == lastPrewarm_.id;
         }))) {
        PreparedGraphEntry& entry = inventory->entries[count++];
        entry.value = std::max<std::uint64_t>(lastPrewarm_.state == 2 ? lastPrewarm_.value : lastPrewarm_.generation, 1);
        entry.handle = lastPrewarm_.state == 2 ? entry.value : 0;
        entry.graphId = lastPrewarm_.id;
        entry.state = lastPrewarm_.state;
    }
    for (const auto& cached : entries) {
        if (!pinned(cached)) continue;
        // One row per graph id. If the last answer for a graph is in state 1 and the cache holds
        // it pinned with 5000 bytes, that row becomes state 2 with value 5000 and the count stays
        // 1.
        auto* existing = std::find_if(inventory->entries.begin(), inventory->entries.begin() + count,
                                      [&](const PreparedGraphEntry& e) { return e.graphId == cached.key.graphId; });
        if (existing == inventory->entries.begin() + count) {
            // Goes on instead of stopping: a later entry may still update a row that exists.
            if (count >= inventory->entries.size()) continue;
            existing = &inventory->entries[count++];
        }
        existing->value = std::max<std::uint64_t>(cached.bytes, 1);
        existing->handle = existing->value;
        existing->graphId = cached.key.graphId;
        existing->state = 2;
    }
    inventory->count = count;
    (void)channel().writeGraphEntries(*inventory);
}

void PreparedAudioEngine::publishMemoryReport(std::uint32_t streamState) {
    if (!channelMapped()) return;
    const PreparedAudioGraph* current = publishedCurrent_.load();
    // A swap on the real-time side shows up here as a changed pointer and makes the report due at
    // once.
    if (current != lastReportedCurrent_) {
        lastReportedCurrent_ = current;
        stateChanged_.store(true);
    }
    const std::uint64_t now = platform::tickCount64();
    // The interval holds back only a running stream with nothing changed: after a report at 5000
    // ms the next is due at 6000. In any other stream state each call reports.
    if (streamState == kPreparedStreamRunning && !stateChanged_.load() && now < nextMemoryReportMs_) return;
    nextMemoryReportMs_ = now + kMemoryReportIntervalMs;
    std::vector<PendingGraphMemory> pending;
    for (const auto& packet : packets_) {
        // Counts graphs still waiting in published packets; once the stage has claimed a packet
        // its state is no longer 1.
        if (packet.state.load() != 1 || !packet.memoryValid) continue;
        PendingGraphMemory entry;
        entry.graphId = packet.graphId;
        entry.memory = packet.memory;
        entry.selected = 1;
        pending.push_back(entry);
    }
    const auto memory = platform::currentProcessMemory();
    const auto block = collectPreparedAudioCacheStatus(cache_, current, pending, streamState,
                                                       static_cast<std::uint32_t>(platform::currentProcessId()),
                                                       memory ? memory->privateBytes : 0);
    PreparedAudioMemoryRecord record;
    std::memcpy(&record, block.data(), sizeof record);
    // The flag is cleared only when the channel took the record, so after a refused write a noted
    // change is reported on the next pass instead of a second later.
    if (channel().writeMemoryRecord(record)) stateChanged_.store(false);
}

}  // namespace tallomir::windows
