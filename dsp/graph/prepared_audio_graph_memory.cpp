// Memory figures of a prepared graph and the status record of every graph the engine holds.
#include "dsp/graph/prepared_audio_graph.hpp"
#include "dsp/graph/prepared_graph_cache.hpp"

#include <algorithm>

namespace tallomir::windows {

namespace {
constexpr std::uint64_t kGraphObjectBytes = 512;
}

PreparedAudioMemoryReport PreparedAudioGraph::memoryReport() const {
    PreparedAudioMemoryReport report;
    report.convolutionRowsBytes = convolver_.memoryBytes();
    report.sourceResponseBankBytes = bankBytes_.load();
    report.headTrackedFieldBytes = zemb::BinauralRenderNode::memoryBytes(renderNode_);  // 0 in the scene form
    std::uint64_t floats = 0;
    for (const auto* list : {&inputScratch_, &leftScratch_, &rightScratch_, &sourceWeights_, &sourceMix_, &fadeMix_,
                             &spareLeft_, &spareRight_})
        floats += list->capacity();
    const std::uint64_t pointers = inputPointers_.capacity() + chunkInputPointers_.capacity() +
                                   sourceSignals_.capacity() + fadeSignals_.capacity();
    report.graphAndScratchBytes = kGraphObjectBytes + 4 * floats + 8 * pointers + 16 * sourceIds_.capacity();
    return report;
}

std::uint64_t PreparedAudioGraph::totalMemoryBytes() const {
    const auto r = memoryReport();
    return r.convolutionRowsBytes + r.sourceResponseBankBytes + r.headTrackedFieldBytes + r.graphAndScratchBytes;
}

std::array<std::uint8_t, kPreparedAudioReportBytes> collectPreparedAudioCacheStatus(
    PreparedAudioGraphCache& cache, const PreparedAudioGraph* playing, std::span<const PendingGraphMemory> pending,
    std::uint32_t reason, std::uint32_t processId, std::uint64_t privateBytes) {
    std::vector<PreparedAudioCacheStatusEntry> statuses;
    bool playingListed = false, anySelected = false;
    for (const auto& info : cache.listEntries()) {
        if (!info.graph) continue;
        const bool isPlaying = info.priority != 0 || info.graph == playing;
        std::uint32_t flags = kPreparedAudioInBudget;
        if (info.current) flags |= kPreparedAudioSelected;
        if (isPlaying) flags |= kPreparedAudioPlaying;
        statuses.emplace_back(info.key.graphId, info.graph->memoryReport(), info.bytes, flags, info.prewarmPins);
        playingListed = playingListed || info.graph == playing;
        anySelected = anySelected || info.current;
    }
    for (const auto& p : pending) {
        std::uint32_t flags = 0;
        if (p.selected) flags |= kPreparedAudioSelected;
        if (p.playing) flags |= kPreparedAudioPlaying;
        statuses.emplace_back(p.graphId, p.memory, 0, flags, 0);
        anySelected = anySelected || p.selected;
    }
    if (playing && !playingListed)
        statuses.emplace_back(playing->graphId(), playing->memoryReport(), 0,
                              kPreparedAudioPlaying | (anySelected ? 0u : kPreparedAudioSelected), 0);
    std::stable_sort(statuses.begin(), statuses.end(), [](const auto& a, const auto& b) {
        const bool ua = isPreparedAudioGraphInUse(a), ub = isPreparedAudioGraphInUse(b);
        if (ua != ub) return ua;
        return a.totalBytes > b.totalBytes;
    });

    PreparedAudioReportTotals totals;
    totals.budgetBytes = cache.capacityBytes();
    totals.usedBytes = cache.usedBytes();
    totals.enginePrivateBytes = privateBytes;
    totals.reason = reason;
    totals.processId = processId;
    for (std::size_t i = kPreparedAudioReportEntries; i < statuses.size(); ++i) {
        ++totals.moreGraphs;
        totals.moreChargedBytes += statuses[i].chargedBytes;
        totals.moreTotalBytes += statuses[i].totalBytes;
    }
    std::array<std::uint8_t, kPreparedAudioReportBytes> block;
    writePreparedAudioReport(totals, statuses, block);
    return block;
}

}  // namespace tallomir::windows
