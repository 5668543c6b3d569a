#pragma once
// What passes between artifact delivery and the program's endpoint runtime service.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zemb::extensions::v1 {

// A prepared-audio artifact as the program receives it.
struct PreparedAudioArtifactHandle {
    std::uint32_t kind = 1;
    std::array<std::uint8_t, 32> artifactId{};
    std::string path;  // absolute path of the delivered file; empty when not delivered
    std::uint64_t byteSize = 0;
    std::uint64_t generation = 0;  // 0 for prewarm and release
};

enum class PrewarmState : std::uint8_t { None = 0, Pending = 1, Ready = 2, Failed = 3 };

struct PreparedAudioPrewarmStatus {
    std::array<std::uint8_t, 32> artifactId{};
    std::uint8_t state = 0;  // a PrewarmState
    std::uint64_t value = 0;
};

// The program's answer about an activation.
enum class ActivationState : std::int32_t { Pending = 0, Staged = 1, Active = 2, Failed = 3 };

// The output endpoint the program serves.
struct EndpointServiceSnapshot {
    std::string endpointId;
    std::uint32_t sampleRate = 0;
};

}  // namespace zemb::extensions::v1
