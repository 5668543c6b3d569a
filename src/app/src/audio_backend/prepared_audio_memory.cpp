// The object's prepared-audio memory record read for one output and put into words.
#include "audio_backend/prepared_audio_memory.hpp"

#include "audio_backend/prepared_audio_channel_file.hpp"
#include "audio_backend/publication_blocks.hpp"
#include "audio_backend/windows_apo_backend.hpp"
#include "dsp/records/prepared_audio_memory_status.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace zemb {
namespace {

namespace tw = tallomir::windows;

// Caps the tries in describePreparedAudioMemory while the record answers Busy. The tries follow
// each other without a sleep, so a writer in the middle of an update costs the caller four quick
// reads at most.
constexpr int kBusyReads = 4;

// The first four bytes as eight lowercase hex digits, which with the terminator fill the nine
// characters exactly: 0a ff 00 12 becomes "0aff0012". It is for reading only, since two identities
// may share these bytes; comparisons need the full 32.
std::string shortGraphId(const std::array<std::uint8_t, 32>& id) {
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", id[0], id[1], id[2], id[3]);
    return text;
}

// Words for who holds the graph. Selected and playing are independent flags, so a graph that still
// plays after another was selected reads "Playing, being replaced".
std::string graphOwnerStateText(const PreparedAudioMemoryEntry& entry) {
    std::string text;
    if (entry.selected)
        text = entry.playing ? "Selected, playing" : "Selected, not yet playing";
    else if (entry.playing)
        text = "Playing, being replaced";
    // Prewarm ownership can come on top of the flags above, so it is appended to their text or
    // starts its own: "Selected, playing, prewarmed (2 owners)" against "Prewarmed (1 owner)".
    if (entry.prewarmOwners != 0) {
        text += text.empty() ? "Prewarmed" : ", prewarmed";
        text += " (" + std::to_string(entry.prewarmOwners) + (entry.prewarmOwners == 1 ? " owner)" : " owners)");
    }
    // Empty text means neither flag is set and the prewarm owner count is zero, yet the graph is
    // still in the list.
    return text.empty() ? "Retained, unowned" : text;
}

// Appends one indented block to `out`, starting with a line break, so the caller can chain blocks
// without separators. The headline total is the sum of the four parts listed under it, not the
// charged amount.
void describeMemoryEntry(const PreparedAudioMemoryEntry& entry, std::string& out) {
    const std::uint64_t sum = entry.convolutionRowsBytes + entry.sourceResponseBankBytes + entry.headTrackedFieldBytes +
                              entry.graphAndScratchBytes;
    out += "\n  " + graphOwnerStateText(entry) + ": graph " + shortGraphId(entry.graphId) + ", " +
           formatMegabytesUnit(sum);
    // The charge is shown only for budgeted graphs whose present sum differs from it. The
    // comparison is in bytes, so the two printed figures can look the same after rounding.
    if (entry.inBudget && sum != entry.chargedBytes)
        out += " (charged " + formatMegabytesUnit(entry.chargedBytes) + " when admitted)";
    out += "\n    Convolution rows: " + formatMegabytesUnit(entry.convolutionRowsBytes);
    out += "\n    Source response bank: " + formatMegabytesUnit(entry.sourceResponseBankBytes);
    out += "\n    Head-tracked field: " + formatMegabytesUnit(entry.headTrackedFieldBytes);
    out += "\n    Graph and scratch: " + formatMegabytesUnit(entry.graphAndScratchBytes);
}

}  // namespace

std::string formatMegabytes(std::uint64_t bytes) {
    // Only an exact zero prints "0"; a single byte falls through and prints "0.0", which keeps
    // "nothing" apart from "very little".
    if (bytes == 0) return "0";
    const double x = static_cast<double>(bytes) / 1048576.0;
    char text[32];
    // The limit is 9.95 and not 10 because one decimal would round 9.96 up to "10.0". That value
    // takes the whole-number branch and prints "10", while 9.94 prints "9.9".
    std::snprintf(text, sizeof text, x < 9.95 ? "%.1f" : "%.0f", x);
    return text;
}

std::string formatMegabytesUnit(std::uint64_t bytes) { return formatMegabytes(bytes) + " MB"; }

PreparedAudioMemoryReport makePreparedAudioMemoryReport(const tw::PreparedAudioMemoryRecord& record, bool engineAlive) {
    // The record is the object's report block as it lies in the channel; the block's reading is
    // the object's own.
    std::array<std::uint8_t, tw::kPreparedAudioReportBytes> block{};
    // The copy below takes block.size() bytes from the record, so the sizes must be equal: a
    // smaller record would be read past its end, a larger one cut short. A layout change therefore
    // stops the build here.
    static_assert(sizeof record == block.size());
    std::memcpy(block.data(), &record, block.size());
    const tw::PreparedAudioMemoryStatus status = tw::makePreparedAudioMemoryStatus(block, engineAlive);
    PreparedAudioMemoryReport report;
    // Set before the branch on the state, because the text for a closed engine shows the budget
    // too.
    report.budgetBytes = status.budgetBytes;
    // With the engine gone only the budget, state and note are filled in. Usage, graphs and
    // process memory keep their defaults, so readers must look at the state first.
    if (status.state == tw::PreparedAudioMemoryStatus::EngineGone) {
        report.state = PreparedAudioMemoryState::EngineClosed;
        report.note = status.message;
        return report;
    }
    report.state = PreparedAudioMemoryState::Reported;
    report.streamStopped = status.streamStopped;
    report.usedBytes = status.usedBytes;
    report.unlistedGraphCount = status.moreGraphs;
    report.unlistedChargedBytes = status.moreChargedBytes;
    report.unlistedBytes = status.moreTotalBytes;
    report.engineProcessPrivateBytes = status.enginePrivateBytes;
    // The order of the status list is kept, and preparedAudioMemoryReport prints the graphs in
    // that order within each section.
    for (const tw::PreparedAudioStatusGraph& graph : status.graphs) {
        PreparedAudioMemoryEntry entry;
        entry.graphId = graph.graphId;
        entry.convolutionRowsBytes = graph.memory.convolutionRowsBytes;
        entry.sourceResponseBankBytes = graph.memory.sourceResponseBankBytes;
        entry.headTrackedFieldBytes = graph.memory.headTrackedFieldBytes;
        entry.graphAndScratchBytes = graph.memory.graphAndScratchBytes;
        entry.chargedBytes = graph.chargedBytes;
        entry.selected = graph.selected;
        entry.playing = graph.playing;
        entry.inBudget = graph.inBudget;
        entry.prewarmOwners = graph.prewarmOwners;
        report.graphs.push_back(entry);
    }
    return report;
}

PreparedAudioMemoryReport WindowsAPOBackend::describePreparedAudioMemory(const std::string& endpointId) {
    PreparedAudioMemoryReport report;
    if (endpointId.empty()) return report;
    // Set ahead of the early returns below, so that each of them carries this state and only has
    // to add its note. An empty id has already returned with the default report.
    report.state = PreparedAudioMemoryState::NotReported;
    const auto mapped = openPreparedAudioChannel(endpointId, false);
    if (!mapped) {
        report.note =
            "This output has no prepared-audio channel yet. It opens when an extension such as ZIRK sends audio to it.";
        return report;
    }
    tw::PreparedAudioMemoryRecord record;
    // Starting as Busy lets the loop make its first read. Any other answer, success or failure,
    // ends it at once, so only a record caught during a write is tried again.
    tw::PreparedAudioControlReadResult read = tw::PreparedAudioControlReadResult::Busy;
    for (int attempt = 0; attempt < kBusyReads && read == tw::PreparedAudioControlReadResult::Busy; ++attempt)
        read = mapped->channel().readMemoryRecord(record);
    // Past this check the record was filled by a completed read. Still Busy after the last try
    // gets a note of its own, because it passes by itself, while the other results mean there is
    // no report to show.
    if (read != tw::PreparedAudioControlReadResult::Read) {
        report.note = read == tw::PreparedAudioControlReadResult::Busy
                          ? "The APO was writing its report; it is read again shortly."
                          : "The APO on this output has not reported its memory. An APO before W.16.1 does not; "
                            "Apply loads the bundled one.";
        return report;
    }
    // The process id comes out of the record, so a report left in the channel by a process that is
    // no longer the audio engine is told apart from a live one.
    return makePreparedAudioMemoryReport(record, isAudioEngineProcess(record.processId));
}

// Turns a report into label and tooltip without reading the channel again. NoOutput returns with
// `shown` still false; the other states each write a label, and the tooltip grows line by line
// below its title.
PreparedAudioMemoryText preparedAudioMemoryReport(const PreparedAudioMemoryReport& report) {
    PreparedAudioMemoryText text;
    if (report.state == PreparedAudioMemoryState::NoOutput) return text;
    text.shown = true;
    // Kept without a unit because the labels put it after a slash with one shared "MB": 12 MiB
    // used of 256 MiB gives "APO 12/256 MB".
    const std::string budget = formatMegabytes(report.budgetBytes);
    text.tooltip = "Tallomir APO memory for prepared audio";
    if (report.state == PreparedAudioMemoryState::NotReported) {
        text.label = "APO n/a";
        text.tooltip += "\nNot reported.";
        if (!report.note.empty()) text.tooltip += "\n" + report.note;
        return text;
    }
    if (report.state == PreparedAudioMemoryState::EngineClosed) {
        text.label = "APO 0/" + budget + " MB";
        text.tooltip += "\nNo APO instance is running for this output, so it holds nothing.";
        if (!report.note.empty()) text.tooltip += "\n" + report.note;
        // A zero budget still prints as "0" in the label, but the tooltip leaves its budget line
        // out.
        if (report.budgetBytes != 0) text.tooltip += "\nBudget: " + formatMegabytesUnit(report.budgetBytes);
        return text;
    }
    text.label = "APO " + formatMegabytes(report.usedBytes) + "/" + budget + " MB";
    std::string& t = text.tooltip;
    t += "\n" + formatMegabytesUnit(report.usedBytes) + " of the " + budget + " MB prepared-graph budget in use";
    if (report.streamStopped) t += "\nThe audio stream is stopped; these graphs stay held until the APO unloads.";
    // The graphs are walked twice, budgeted ones here and the rest further down. Each heading is
    // written just before its first entry, so an empty section leaves no heading behind.
    bool anyInBudget = false;
    for (const auto& entry : report.graphs) {
        if (!entry.inBudget) continue;
        if (!anyInBudget) t += "\n\nIn the budget";
        anyInBudget = true;
        describeMemoryEntry(entry, t);
    }
    // Graphs the record counts but does not list one by one. They are summed up in one line, with
    // their present bytes and the bytes charged for them.
    const std::uint32_t more = report.unlistedGraphCount;
    if (more != 0)
        t += "\n  " + std::to_string(more) + " more graph" + (more == 1 ? "" : "s") + ": " +
             formatMegabytesUnit(report.unlistedBytes) + " (charged " +
             formatMegabytesUnit(report.unlistedChargedBytes) + ")";
    if (!anyInBudget && more == 0) t += "\n\nNo prepared graph is loaded.";
    bool outsideWritten = false;
    for (const auto& entry : report.graphs) {
        if (entry.inBudget) continue;
        if (!outsideWritten) t += "\n\nOutside the budget";
        outsideWritten = true;
        describeMemoryEntry(entry, t);
    }
    // An optional value: absent means no line, while a reported zero would print "0 MB". The
    // heading is added only if no graph outside the budget has already written it.
    if (report.engineProcessPrivateBytes) {
        if (!outsideWritten) t += "\n\nOutside the budget";
        t += "\n  audiodg private memory, all effects it hosts: " + formatMegabytesUnit(*report.engineProcessPrivateBytes);
    }
    return text;
}

}  // namespace zemb
