#pragma once
// One candidate placement an auto-configure run tried, as the configurator writes it into the
// result document and as the main program reads it back: one record for both sides.
//
// Threads: a plain value; any thread.

#include <cstdint>
#include <string>

namespace tallomir::windows {

struct AutoConfigureAttempt {
    std::string candidateId;
    std::string stage;
    std::string storage;
    std::string selectionReason;
    std::string failureCode;
    std::string detail;
    std::string proofPhase = "empty";
    std::uint64_t activationDurationMilliseconds = 0;
    std::uint64_t initializationDurationMilliseconds = 0;
    std::uint64_t proofDurationMilliseconds = 0;
    std::uint64_t rollbackDurationMilliseconds = 0;
    std::uint32_t proofFailureCode = 0;
    bool registryApplied = false;
    bool serviceReloaded = false;
    bool endpointOpened = false;
    bool initializationVerified = false;
    bool processVerified = false;
    bool vendorPreserved = false;
    bool rollbackVerified = false;
    // Not part of the document: the reader's note that the document carried the four durations,
    // and the run's note that it switched system effects on for this attempt.
    bool hasPhaseTiming = false;
    bool systemEffectsChanged = false;
};

// The main program's name for the same record.
using EndpointAutoConfigAttempt = AutoConfigureAttempt;

}  // namespace tallomir::windows
