/*
 * Records the outcome of applying an endpoint configuration in two places. appendEndpointApplyLog
 * completes the timestamp, sends a one-line summary to the program's log, and appends a detailed
 * block to endpoint-apply.log. The text builders work purely from the entry, while appendLogBlock
 * handles folder, size limit and writing. Failure to write the detailed log is returned as false
 * and does not undo the summary.
 */
#include "audio_backend/endpoint_apply_log.hpp"

#include "logging/logger.hpp"
#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "storage/storage_locations.hpp"

#include <cstdio>
#include <fstream>

namespace zemb {

namespace {

const char* yesNo(bool value) { return value ? "yes" : "no"; }

// Puts a visible placeholder where an empty value would leave a bare "key=" in the log.
std::string orText(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

std::string localTimestamp() {
    const platform::SystemTime now = platform::localTimeNow();
    char text[64];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", now.year, now.month, now.day, now.hour,
                  now.minute, now.second);
    return text;
}

}  // namespace

// Builds one line such as "Apply on Speakers: failed, exit code 5". The endpoint id stands in for
// an empty name, and the outcome is added when the configurator left a status.
std::string endpointApplyLogSummary(const EndpointApplyLogEntry& entry) {
    std::string summary = entry.label + " on " + (entry.endpointName.empty() ? entry.endpointId : entry.endpointName) +
                          ": " + (entry.success ? "succeeded" : "failed, exit code " + std::to_string(entry.exitCode));
    if (entry.status) {
        summary += ", outcome " + std::string(tallomir::windows::autoConfigOutcomeName(entry.status->outcome));
    }
    return summary + " (details in endpoint-apply.log)";
}

// Lays out one run as a heading, the result, the configurator's findings with its attempts, the
// backend status and the helper's raw output. Optional identifiers and messages are left out when
// empty, while values a reader would look for get a placeholder.
std::string endpointApplyLogBlock(const EndpointApplyLogEntry& entry) {
    std::string block = "==== " + entry.timestamp + "  " + entry.label + "\n";
    block += "endpoint=" + entry.endpointId;
    if (!entry.endpointName.empty()) block += "  (" + entry.endpointName + ")";
    block += "\nresult=" + std::string(entry.success ? "succeeded" : "failed") +
             " exitCode=" + std::to_string(entry.exitCode) + "\n";
    if (entry.status) {
        const EndpointAutoConfigStatus& status = *entry.status;
        block += "outcome=" + std::string(tallomir::windows::autoConfigOutcomeName(status.outcome)) +
                 " summary=" + orText(status.summary, "(none)") + "\n";
        if (!status.committedCandidateId.empty()) block += "committedCandidate=" + status.committedCandidateId + "\n";
        if (!status.recoveryJournalPath.empty()) block += "recoveryJournal=" + status.recoveryJournalPath + "\n";
        if (!status.message.empty()) block += "error=" + status.message + "\n";
        const auto& registration = status.componentRegistration;
        // The component line appears when the status carries registration data, so its absence
        // differs from an unverified registration.
        if (registration.present) {
            block += "componentRegistration: state=" + registration.state + " verified=" + yesNo(registration.verified) +
                     " changedValues=" + std::to_string(registration.changedValues) +
                     " bundled=" + registration.bundledComponentVersion + "\n";
        }
        if (status.attempts.empty()) block += "  (no candidate was attempted)\n";
        for (const auto& attempt : status.attempts) {
            block += "  attempt " + orText(attempt.stage, "?") + "/" + orText(attempt.storage, "?") +
                     " id=" + attempt.candidateId + " reason=" + attempt.selectionReason + "\n";
            block += "    failure=" + orText(attempt.failureCode, "(none)") +
                     " proofPhase=" + orText(attempt.proofPhase, "(none)") +
                     " proofFailureCode=" + std::to_string(attempt.proofFailureCode) + "\n";
            block += std::string("    registryApplied=") + yesNo(attempt.registryApplied) +
                     " serviceReloaded=" + yesNo(attempt.serviceReloaded) +
                     " endpointOpened=" + yesNo(attempt.endpointOpened) +
                     " initializationVerified=" + yesNo(attempt.initializationVerified) +
                     " processVerified=" + yesNo(attempt.processVerified) + "\n";
            block += std::string("    vendorPreserved=") + yesNo(attempt.vendorPreserved) +
                     " rollbackVerified=" + yesNo(attempt.rollbackVerified) + "\n";
            // Durations are printed when they were recorded; without this test an attempt lacking
            // them would show figures that were not measured.
            if (attempt.hasPhaseTiming) {
                block += "    timing(ms): activation " + std::to_string(attempt.activationDurationMilliseconds) +
                         "; initialization " + std::to_string(attempt.initializationDurationMilliseconds) +
                         "; proof wait " + std::to_string(attempt.proofDurationMilliseconds) + "; rollback " +
                         std::to_string(attempt.rollbackDurationMilliseconds) + "\n";
            }
            if (!attempt.detail.empty()) block += "    detail=" + attempt.detail + "\n";
        }
    } else {
        block += "outcome=(no configurator result)\n";
    }
    block += "backendStatus=" + orText(entry.backendStatus, "(none)") + "\n";
    block += "--- helper output ---\n";
    if (entry.helperOutput.empty()) {
        block += "(empty)\n";
    } else {
        block += entry.helperOutput;
        // Ends the helper's text with a line break if it has none, then adds an empty line before
        // the next block: "abc" and "abc\n" both end as "abc\n\n". The block is not empty here, so
        // back() is valid.
        if (block.back() != '\n') block += '\n';
        block += '\n';
    }
    return block;
}

// Moves a full log aside, then appends the block. The size is tested before writing, so a log just
// under the limit may exceed it by one block. Exceptions become false, so a logging failure does
// not reach the caller.
bool appendLogBlock(const std::filesystem::path& path, const std::string& block, std::uint64_t limit) {
    try {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) return false;
        const auto size = std::filesystem::file_size(path, error);
        // A size that cannot be read, as on the first run when no log exists, skips the move and
        // lets the append create the file.
        if (!error && size >= limit) {
            std::filesystem::path older = path;
            // Appends to the whole name, giving "endpoint-apply.log.1". The rename replaces an
            // earlier file of that name, so one older log is kept.
            older += ".1";
            std::filesystem::rename(path, older, error);
            if (error) {
                std::error_code ignored;
                // If renaming fails, the content is copied and the log emptied in place. Emptying
                // depends on a successful copy, so no entries are lost; if the copy fails as well,
                // the log simply grows past the limit.
                if (std::filesystem::copy_file(path, older, std::filesystem::copy_options::overwrite_existing, ignored)) {
                    std::filesystem::resize_file(path, 0, ignored);
                }
            }
        }
        std::ofstream out(path, std::ios::binary | std::ios::app);
        if (!out.is_open()) return false;
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        // Flushing before the state is tested makes a failure to write the buffered bytes show up
        // in the result.
        out.flush();
        return static_cast<bool>(out);
    } catch (...) {
        return false;
    }
}

// Takes the entry by value, so filling in the timestamp does not touch the caller's copy. A
// timestamp that is already set is kept.
bool appendEndpointApplyLog(EndpointApplyLogEntry entry) {
    if (entry.timestamp.empty()) entry.timestamp = localTimestamp();
    logging::write(entry.success ? LogLevel::Info : LogLevel::Warn, "Tallomir", endpointApplyLogSummary(entry));
    return appendLogBlock(endpointApplyLogPath(), endpointApplyLogBlock(entry), kEndpointApplyLogLimit);
}

std::filesystem::path endpointApplyLogPath() {
    return storage::currentLocations().runtimeRoot / "logs" / "endpoint-apply.log";
}

// Follows the ProgramData variable, and falls back to the usual location when it is unset or
// empty.
std::filesystem::path machineLogsDirectory() {
    if (auto programData = platform::nonEmptyEnvironmentVariable("ProgramData")) {
        return std::filesystem::path(*programData) / "Tallomir" / "logs";
    }
    return "C:\\ProgramData\\Tallomir\\logs";
}

}  // namespace zemb
