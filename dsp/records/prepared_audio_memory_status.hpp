#pragma once
// Memory of the prepared audio graphs as the audio engine reports it: the per-graph status
// entry, the 1344-byte report block, and its conversion into what the main program shows.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tallomir::windows {

// Byte counts of one graph, in report order.
struct PreparedAudioMemoryReport {
    std::uint64_t convolutionRowsBytes = 0;
    std::uint64_t sourceResponseBankBytes = 0;
    std::uint64_t headTrackedFieldBytes = 0;
    std::uint64_t graphAndScratchBytes = 0;
};

enum PreparedAudioStatusFlags : std::uint32_t {
    kPreparedAudioSelected = 1u << 0,
    kPreparedAudioPlaying = 1u << 1,
    kPreparedAudioInBudget = 1u << 2,
};

struct PreparedAudioCacheStatusEntry {
    std::array<std::uint8_t, 32> graphId{};
    std::uint64_t chargedBytes = 0;
    PreparedAudioMemoryReport memory;
    std::uint32_t flags = 0;
    std::uint32_t prewarmOwners = 0;
    std::uint64_t totalBytes = 0;

    PreparedAudioCacheStatusEntry() = default;
    PreparedAudioCacheStatusEntry(const std::array<std::uint8_t, 32>& graphId, const PreparedAudioMemoryReport& memory,
                                  std::uint64_t chargedBytes, std::uint32_t flags, std::uint32_t prewarmOwners);
};
static_assert(sizeof(PreparedAudioCacheStatusEntry) == 88);

// Selected or playing: such graphs lead the report.
bool isPreparedAudioGraphInUse(const PreparedAudioCacheStatusEntry& entry);

// The report block: 64 bytes of totals, then 16 entries of 80 bytes (an entry without totalBytes).
inline constexpr std::size_t kPreparedAudioReportBytes = 1344;
inline constexpr std::size_t kPreparedAudioReportEntries = 16;
inline constexpr std::size_t kPreparedAudioReportEntryBytes = 80;

enum class PreparedAudioReportReason : std::uint32_t { Periodic = 1, StreamStopped = 2 };

struct PreparedAudioReportTotals {
    std::uint64_t budgetBytes = 0;
    std::uint64_t usedBytes = 0;
    std::uint64_t moreChargedBytes = 0;
    std::uint64_t moreTotalBytes = 0;
    std::uint64_t enginePrivateBytes = 0;
    std::uint32_t reason = 0;
    std::uint32_t processId = 0;
    std::uint32_t moreGraphs = 0;
};

// Writes a report block (little-endian); entries beyond 16 are not written, the caller has
// accounted for them in the totals.
void writePreparedAudioReport(const PreparedAudioReportTotals& totals,
                              std::span<const PreparedAudioCacheStatusEntry> entries,
                              std::span<std::uint8_t, kPreparedAudioReportBytes> block);

struct PreparedAudioStatusGraph {
    std::array<std::uint8_t, 32> graphId{};
    PreparedAudioMemoryReport memory;
    std::uint64_t chargedBytes = 0;
    bool inBudget = false;
    bool selected = false;
    bool playing = false;
    std::uint32_t prewarmOwners = 0;
};

struct PreparedAudioMemoryStatus {
    enum State : std::uint8_t { NoRuntime = 0, NoChannel = 1, EngineGone = 2, Reported = 3 };
    std::uint8_t state = NoRuntime;
    bool streamStopped = false;
    std::uint64_t budgetBytes = 0;
    std::uint64_t usedBytes = 0;
    std::vector<PreparedAudioStatusGraph> graphs;  // at most 16
    std::uint32_t moreGraphs = 0;
    std::uint64_t moreChargedBytes = 0;
    std::uint64_t moreTotalBytes = 0;
    std::optional<std::uint64_t> enginePrivateBytes;
    std::string message;
};

// Reads a report block; `reporterAlive` says whether the process that wrote it still runs.
PreparedAudioMemoryStatus makePreparedAudioMemoryStatus(std::span<const std::uint8_t, kPreparedAudioReportBytes> block,
                                                        bool reporterAlive);

}  // namespace tallomir::windows
