#pragma once
// The object's three classes, always in the order Stream, Mode, Endpoint.
//
// Threads: constants; any thread.

#include <array>
#include <string>
#include <string_view>

namespace tallomir::windows {

struct ApoClassDescription {
    std::string_view classId;  // upper-case braced form
    std::string_view name;
};

inline constexpr std::array<ApoClassDescription, 3> apoClassDescriptions() {
    return {{{"{8D4DA10A-44F5-4B38-8714-5B89127C6519}", "Tallomir Stream Effect"},
             {"{4729880E-B181-4984-8801-BAA84F25FBFA}", "Tallomir Mode Effect"},
             {"{1D128F47-C151-425E-A388-153D958BBD7E}", "Tallomir Endpoint Effect"}}};
}

// The three identifiers in the order the endpoint platforms take them: Endpoint, Mode, Stream.
inline std::array<std::string, 3> apoClassIdsEndpointFirst() {
    const auto classes = apoClassDescriptions();
    return {std::string(classes[2].classId), std::string(classes[1].classId), std::string(classes[0].classId)};
}

}  // namespace tallomir::windows
