#pragma once
// "--probe-render <id>": the active proof that sound played to a render endpoint passes through
// the processing object. It plays the probe tone through a shared stream for 1.5 s and compares,
// around it, the object's load reports, the runtime control file's counters and levels, the audio
// engine's module list, and the gain the published equalizer should give the tone with the gain
// the object measured. Prints one JSON document; changes nothing.
//
// Exit codes: 0 the probe stream ran (whatever the verdict); 40 it failed at one of its steps.
//
// Threads: the command's thread.

#include <optional>
#include <ostream>
#include <string>

namespace tallomir::windows {

inline constexpr int kProbeStreamFailed = 40;

int probeRenderEndpoint(const std::string& endpointId, std::ostream& output);

// The gain in dB the endpoint's published runtime gives the probe tone, computed offline with the
// object's own processing on a copy of the block whose dynamics, convolution and bass stages are
// neutralised; nothing when the file holds no usable block of a known rate.
std::optional<float> expectedRuntimeTransferDb(const std::string& endpointId);

}  // namespace tallomir::windows
