#pragma once
// "--observe-render <id> [milliseconds]": watches, without playing anything, whether the playback
// of other programs on a render endpoint goes through the object: two copies of the object's
// counters from the endpoint's runtime file around a watch of its active audio sessions (250 to
// 30000 ms). Prints one JSON document; exit 0 when the runtime file was readable, 41 otherwise.
//
// Threads: the command's thread; blocks for the duration.

#include <cstdint>
#include <ostream>
#include <string>

namespace tallomir::windows {

inline constexpr int kObserveRuntimeUnreadable = 41;

int observeRenderEndpoint(const std::string& endpointId, std::uint32_t milliseconds, std::ostream& output);

}  // namespace tallomir::windows
