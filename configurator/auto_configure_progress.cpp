/*
 * Turns an event of the endpoint run into a full progress record and replaces the progress file
 * with it. The identity of the request comes from the command and the endpoint id, the rest from
 * the event, so a reader needs no earlier record to understand the latest one.
 */
#include "configurator/auto_configure_progress.hpp"

#include "tallomir/windows/protected_files.hpp"

namespace tallomir::windows {

EndpointAutoConfigPhase progressPhaseForKind(AttemptEventKind kind) {
    switch (kind) {
        case AttemptEventKind::Testing: return EndpointAutoConfigPhase::Testing;
        case AttemptEventKind::Restoring: return EndpointAutoConfigPhase::Restoring;
        case AttemptEventKind::Verified: return EndpointAutoConfigPhase::Verified;
        // A kind added later is reported as failed until it gets a case of its own.
        default: return EndpointAutoConfigPhase::Failed;
    }
}

bool writeAutoConfigureProgress(const AutoConfigureCommand& command, const std::string& endpointId,
                                const AutoConfigureProgress& event) {
    // Building the record and its JSON can throw as well, for instance on lack of memory. This
    // function is called from exception handlers and from inside a run, where a lost progress
    // record must not become a new error.
    try {
        EndpointAutoConfigProgress record;
        record.operationId = command.operationId;
        record.endpointId = endpointId;
        record.direction = command.direction;
        record.phase = progressPhaseForKind(event.kind);
        record.candidateId = event.candidateId;
        record.stage = event.stage;
        record.storage = event.storage;
        record.failureCode = event.failureCode;
        record.index = event.index;
        record.total = event.total;
        return writeTextFileWithRetry(command.progressFile, autoConfigProgressToJson(record), 10, 20);
    } catch (...) {
        return false;
    }
}

}  // namespace tallomir::windows
