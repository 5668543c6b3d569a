#pragma once
// The exact slot change that places the object on a candidate: the slot, what it holds now and
// the class list it must hold afterwards.
//
// Threads: plain values; any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace tallomir::windows {

struct EndpointMutation {
    std::uint8_t slot = 4;
    bool present = false;
    std::uint32_t valueType = 0;
    std::vector<std::uint8_t> currentBytes;
    std::vector<std::string> desiredClassIds;
    friend bool operator==(const EndpointMutation&, const EndpointMutation&) = default;
};

// A valid plan holds exactly one mutation; an invalid one none.
struct EndpointMutationPlan {
    std::vector<EndpointMutation> mutations;
    bool valid = false;
};

}  // namespace tallomir::windows
