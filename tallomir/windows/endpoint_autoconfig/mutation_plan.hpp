#pragma once
// The exact registry change that places the object on a candidate, refused when the candidate no
// longer fits the slot as it is now; the check that a planned change is still in the registry
// byte for byte; and the one rule that turns a class list into a slot value (REG_SZ for a single
// slot, REG_MULTI_SZ for a composite one, UTF-16LE).
//
// Threads: pure functions; any thread.

#include "tallomir/windows/endpoint_autoconfig/endpoint_candidate.hpp"
#include "tallomir/windows/endpoint_autoconfig/endpoint_inspection.hpp"
#include "tallomir/windows/endpoint_autoconfig/endpoint_mutation.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tallomir::windows {

struct EncodedSlotValue {
    bool exists = false;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
    bool valid = false;
};

inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegMultiSz = 7;

// One mutation for the candidate's slot, or an invalid plan when the candidate disagrees with its
// slot, its class is missing, or the slot's vendor classes changed since the ladder was built.
EndpointMutationPlan planCandidateMutation(const EndpointInspection& inspection, const EndpointCandidate& candidate,
                                           const std::array<std::string, 3>& classIds);
// Whether a fresh inspection still holds every planned value exactly (and system effects are on).
bool planStillApplied(const EndpointInspection& fresh, const EndpointMutationPlan& plan);
// A single slot takes exactly one identifier, a composite one at least one; ASCII only.
EncodedSlotValue encodeSlotValue(bool composite, const std::vector<std::string>& classIds);

}  // namespace tallomir::windows
