#pragma once
// What the auto-configure command hands a run: the endpoint's inspection, the object's classes,
// the generation that names the transaction, cancellation, progress and the placement verified
// last time; and the progress events a run sends back.
//
// Threads: plain values; the callables are called on the run's thread.

#include "tallomir/windows/endpoint_autoconfig/endpoint_candidate.hpp"
#include "tallomir/windows/endpoint_autoconfig/endpoint_inspection.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tallomir::windows {

// Answers true when the caller wants to stop; an empty one never stops.
using Cancellation = std::function<bool()>;

enum class AttemptEventKind : std::uint8_t { Testing = 0, Restoring = 1, Verified = 2, Failed = 3 };

struct AutoConfigureProgress {
    AttemptEventKind kind = AttemptEventKind::Testing;
    std::string candidateId;
    std::string stage;
    std::string storage;
    std::string failureCode;
    std::uint32_t index = 0;  // 1-based place in the ladder; 0 in failed events
    std::uint32_t total = 0;  // the ladder's length; 0 in failed events
};

struct AutoConfigureRequest {
    EndpointInspection inspection;
    std::array<std::string, 3> classIds;  // endpoint-effect, mode-effect, stream-effect class
    std::uint64_t generation = 0;         // not 0
    Cancellation cancellation;
    std::function<void(const AutoConfigureProgress&)> progress;
    std::optional<RememberedPlacement> remembered;
};

}  // namespace tallomir::windows
