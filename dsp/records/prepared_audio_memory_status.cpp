/*
 * Turns memory totals and per-graph entries into a fixed little-endian block, and such a block
 * back into a status that can be shown. Writer and reader share the literal offsets rather than a
 * struct layout: totals lie in the first 64 bytes, entry slots follow. An offset or width changed
 * in one function therefore has to change in the other as well.
 */
#include "dsp/records/prepared_audio_memory_status.hpp"

#include <algorithm>
#include <cstring>

namespace tallomir::windows {

namespace {

// Each byte is widened to 64 bits before the shift, so shifts up to 56 stay defined. The bytes 40
// 05 (hex) give 0x40 + 0x0500 = 1344. The caller guarantees `width` readable bytes, at most 8.
std::uint64_t readLe(const std::uint8_t* p, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint64_t{p[i]} << (8 * i);
    return value;
}

// Bits above `width` bytes are dropped, so a 4-byte field keeps only the low 32 bits.
void writeLe(std::uint8_t* p, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

PreparedAudioCacheStatusEntry::PreparedAudioCacheStatusEntry(const std::array<std::uint8_t, 32>& id,
                                                             const PreparedAudioMemoryReport& report,
                                                             std::uint64_t charged, std::uint32_t entryFlags,
                                                             std::uint32_t owners) {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    graphId = id;
    memory = report;
    chargedBytes = charged;
    flags = entryFlags;
    prewarmOwners = owners;
    // Derived here and not sent in the block, which is why a slot takes 80 bytes and this struct
    // 88. The charged size is passed in separately and need not equal this sum.
    totalBytes = report.convolutionRowsBytes + report.sourceResponseBankBytes + report.headTrackedFieldBytes +
                 report.graphAndScratchBytes;
}

bool isPreparedAudioGraphInUse(const PreparedAudioCacheStatusEntry& entry) {
    return (entry.flags & (kPreparedAudioSelected | kPreparedAudioPlaying)) != 0;
}

void writePreparedAudioReport(const PreparedAudioReportTotals& totals,
                              std::span<const PreparedAudioCacheStatusEntry> entries,
                              std::span<std::uint8_t, kPreparedAudioReportBytes> block) {
    // Clearing first leaves unused slots and bytes 0 to 7 at zero, so a reused block shows no
    // entries of an earlier report.
    std::fill(block.begin(), block.end(), std::uint8_t{0});
    std::uint8_t* p = block.data();
    writeLe(p + 8, totals.budgetBytes, 8);
    writeLe(p + 16, totals.usedBytes, 8);
    writeLe(p + 24, totals.moreChargedBytes, 8);
    writeLe(p + 32, totals.moreTotalBytes, 8);
    writeLe(p + 40, totals.enginePrivateBytes, 8);
    writeLe(p + 48, totals.reason, 4);
    writeLe(p + 52, totals.processId, 4);
    // The first 16 entries in the given order survive, so the caller's ordering decides which
    // graphs are listed. Sixteen slots fill the block exactly: 64 + 16 * 80 = 1344.
    const std::size_t count = std::min(entries.size(), kPreparedAudioReportEntries);
    writeLe(p + 56, count, 4);
    writeLe(p + 60, totals.moreGraphs, 4);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* e = p + 64 + i * kPreparedAudioReportEntryBytes;
        const auto& entry = entries[i];
        std::memcpy(e, entry.graphId.data(), 32);
        writeLe(e + 32, entry.chargedBytes, 8);
        writeLe(e + 40, entry.memory.convolutionRowsBytes, 8);
        writeLe(e + 48, entry.memory.sourceResponseBankBytes, 8);
        writeLe(e + 56, entry.memory.headTrackedFieldBytes, 8);
        writeLe(e + 64, entry.memory.graphAndScratchBytes, 8);
        writeLe(e + 72, entry.flags, 4);
        writeLe(e + 76, entry.prewarmOwners, 4);
    }
}

PreparedAudioMemoryStatus makePreparedAudioMemoryStatus(std::span<const std::uint8_t, kPreparedAudioReportBytes> block,
                                                        bool reporterAlive) {
    const std::uint8_t* p = block.data();
    PreparedAudioMemoryStatus status;
    status.budgetBytes = readLe(p + 8, 8);
    // Once the reporter is gone only the budget, the state and the message are filled; usage and
    // graphs keep their defaults, so old figures do not pass for current ones.
    if (!reporterAlive) {
        status.state = PreparedAudioMemoryStatus::EngineGone;
        status.message =
            "Windows closes the audio engine (audiodg) when the output goes idle; it last reported from process " +
            std::to_string(readLe(p + 52, 4)) + ".";
        return status;
    }
    status.state = PreparedAudioMemoryStatus::Reported;
    status.streamStopped = readLe(p + 48, 4) == static_cast<std::uint32_t>(PreparedAudioReportReason::StreamStopped);
    status.usedBytes = readLe(p + 16, 8);
    status.moreChargedBytes = readLe(p + 24, 8);
    status.moreTotalBytes = readLe(p + 32, 8);
    // Zero stands for an unknown size and leaves the optional empty.
    if (const std::uint64_t privateBytes = readLe(p + 40, 8); privateBytes != 0)
        status.enginePrivateBytes = privateBytes;
    status.moreGraphs = static_cast<std::uint32_t>(readLe(p + 60, 4));
    // A corrupt count cannot reach past the sixteen slots of the block.
    const std::size_t count = std::min<std::uint64_t>(readLe(p + 56, 4), kPreparedAudioReportEntries);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = p + 64 + i * kPreparedAudioReportEntryBytes;
        PreparedAudioStatusGraph graph;
        std::memcpy(graph.graphId.data(), e, 32);
        graph.chargedBytes = readLe(e + 32, 8);
        // The braces fill the members by position, so the reads must follow the declaration order
        // of PreparedAudioMemoryReport.
        graph.memory = {readLe(e + 40, 8), readLe(e + 48, 8), readLe(e + 56, 8), readLe(e + 64, 8)};
        const auto flags = static_cast<std::uint32_t>(readLe(e + 72, 4));
        // Each mask result becomes a bool: flags of 5 mean selected and in budget, but not
        // playing.
        graph.selected = flags & kPreparedAudioSelected;
        graph.playing = flags & kPreparedAudioPlaying;
        graph.inBudget = flags & kPreparedAudioInBudget;
        graph.prewarmOwners = static_cast<std::uint32_t>(readLe(e + 76, 4));
        status.graphs.push_back(graph);
    }
    return status;
}

}  // namespace tallomir::windows
