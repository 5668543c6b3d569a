/*
 * Runs the endpoint configuration for one request and keeps its two files in step with it. A
 * single request first proves that both files can be written, then runs, stores the outcome and
 * closes with a last progress record; a batch loops over its endpoints and rewrites one growing
 * document. The run is a parameter and reports back through a callback that writes progress.
 * Exceptions from a run become a recovery-required result, so a reader of the result file still
 * gets a document of the usual form.
 */
#include "configurator/auto_configure_files.hpp"

#include "configurator/auto_configure_progress.hpp"
#include "tallomir/windows/endpoint_platform/configurator_strings.hpp"
#include "tallomir/windows/protected_files.hpp"

#include <nlohmann/json.hpp>

namespace tallomir::windows {
namespace {

constexpr int kWriteAttempts = 10;
constexpr int kWriteDelayMs = 20;

// Serves both the pending document, written before anything has happened, and the result of a run
// that threw. The summary tells the two apart.
AutoConfigureResult recoveryResult(std::string endpointId, std::string summary) {
    AutoConfigureResult result;
    result.outcome = AutoConfigureOutcome::RecoveryRequired;
    result.endpointId = std::move(endpointId);
    result.summary = std::move(summary);
    return result;
}

AutoConfigureProgress failedEvent(std::string failureCode) {
    AutoConfigureProgress event;
    event.kind = AttemptEventKind::Failed;
    event.failureCode = std::move(failureCode);
    return event;
}

// The run's own last record: verified with the committed candidate, or failed; the summary
// travels as the failure code either way.
AutoConfigureProgress finalEvent(const AutoConfigureResult& result) {
    AutoConfigureProgress event;
    // Any outcome other than Verified, recovery-required included, ends the progress as failed.
    event.kind = result.outcome == AutoConfigureOutcome::Verified ? AttemptEventKind::Verified
                                                                   : AttemptEventKind::Failed;
    event.candidateId = result.committedCandidateId;
    event.failureCode = result.summary;
    return event;
}

// The callback holds references to both arguments, so it must not outlive them; both callers keep
// them alive for the whole run. A progress record that cannot be written is ignored and does not
// stop the run.
AutoConfigureProgressCallback progressWriter(const AutoConfigureCommand& command, const std::string& endpointId) {
    return [&command, &endpointId](const AutoConfigureProgress& event) {
        (void)writeAutoConfigureProgress(command, endpointId, event);
    };
}

bool writeResultFile(const AutoConfigureCommand& command, const std::string& text) {
    return writeTextFileWithRetry(command.resultFile, text, kWriteAttempts, kWriteDelayMs);
}

}  // namespace

int runAutoConfigureCommand(const AutoConfigureCommand& command, std::ostream& output, const EndpointRun& run) {
    if (command.batch) return runAutoConfigureBatchCommand(command, output, run);
    // Declared outside the try block so that the handler can name the endpoint. It is still empty
    // there if the conversion of the id was what threw.
    std::string endpointId;
    try {
        endpointId = narrowUtf8(command.endpointId);
        EndpointAutoConfigProgress preparing;
        preparing.operationId = command.operationId;
        preparing.endpointId = endpointId;
        preparing.direction = command.direction;
        // Progress and pending result are both written before the run, so no endpoint is touched
        // when either file cannot be written.
        if (!writeTextFileWithRetry(command.progressFile, autoConfigProgressToJson(preparing), kWriteAttempts,
                                    kWriteDelayMs)) {
            return kAutoConfigureArtifactWriteFailed;
        }
        if (!writeResultFile(command, writeAutoConfigureResultJson(recoveryResult(endpointId, "operation-result-pending"))))
            return kAutoConfigureArtifactWriteFailed;

        const auto result = run(command.endpointId, command.direction, progressWriter(command, endpointId));
        const std::string text = writeAutoConfigureResultJson(result);
        // The result goes out before the final progress record. A program that waits for
        // "verified" or "failed" in the progress file then finds the finished result and not the
        // pending one.
        if (!writeResultFile(command, text)) {
            (void)writeAutoConfigureProgress(command, endpointId, failedEvent("result-artifact-write-failed"));
            return kAutoConfigureArtifactWriteFailed;
        }
        (void)writeAutoConfigureProgress(command, endpointId, finalEvent(result));
        if (command.json) output << text << '\n' << std::flush;
        return result.exitCode;
    } catch (...) {
        // Replaces the pending result, so that a run that threw can be told from one that was cut
        // off: the summary changes from "operation-result-pending" to
        // "unexpected-configurator-failure".
        const std::string text =
            writeAutoConfigureResultJson(recoveryResult(endpointId, "unexpected-configurator-failure"));
        (void)writeResultFile(command, text);
        (void)writeAutoConfigureProgress(command, endpointId, failedEvent("unexpected-configurator-failure"));
        if (command.json) output << text << '\n' << std::flush;
        return kAutoConfigureFailed;
    }
}

int runAutoConfigureBatchCommand(const AutoConfigureCommand& command, std::ostream& output, const EndpointRun& run) {
    try {
        nlohmann::json results = nlohmann::json::array();
        // Captures the list by reference and rewrites the whole document at each call, so the file
        // holds the entries gathered up to then.
        auto writeBatchResultDocument = [&] {
            return writeResultFile(command, nlohmann::json{{"results", results}}.dump());
        };
        // The empty list is written before the first run to prove that the file is writable. If
        // the batch is cut short, endpoints without an entry are those whose result was not
        // recorded.
        if (!writeBatchResultDocument()) return kAutoConfigureArtifactWriteFailed;
        int batchExitCode = 0;
        for (const auto& wideId : command.endpointIds) {
            const std::string endpointId = narrowUtf8(wideId);
            AutoConfigureResult result;
            // Preset to the failure code, which stands if the run throws before it returns one.
            int exitCode = kAutoConfigureFailed;
            // The inner try block confines an exception to its endpoint; the batch records it and
            // goes on with the next one.
            try {
                auto endpointResult = run(wideId, command.direction, progressWriter(command, endpointId));
                // Read before the move below, because the record kept for the document does not
                // carry the exit code.
                exitCode = endpointResult.exitCode;
                result = std::move(endpointResult);
            } catch (...) {
                result = recoveryResult(endpointId, "unexpected-configurator-failure");
            }
            (void)writeAutoConfigureProgress(command, endpointId, finalEvent(result));
            // The result text is parsed again so that it nests as an object; inserted as it is, it
            // would appear as one quoted string.
            results.push_back({{"endpointId", endpointId},
                               {"exitCode", exitCode},
                               {"result", nlohmann::json::parse(writeAutoConfigureResultJson(result))}});
            // Without a writable result file the remaining endpoints are not run, as their outcome
            // could not be reported.
            if (!writeBatchResultDocument()) return kAutoConfigureArtifactWriteFailed;
            // The first non-zero code wins: endpoint codes 0, 52, 51 make the batch return 52.
            if (exitCode != 0 && batchExitCode == 0) batchExitCode = exitCode;
        }
        if (command.json) output << nlohmann::json{{"results", results}}.dump() << '\n' << std::flush;
        return batchExitCode;
    } catch (...) {
        return kAutoConfigureFailed;
    }
}

}  // namespace tallomir::windows
