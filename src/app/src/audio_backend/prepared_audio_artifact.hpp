#pragma once
// The rules the endpoint runtime service applies to an artifact handle before it asks the backend
// for anything: which handles may be published (nonzero generation), which prewarmed or released
// (generation 0), and when two handles name the same request.
#include "audio_backend/prepared_audio_requests.hpp"

#include <cstdint>

namespace zemb {

// The smallest artifact file the backend accepts.
inline constexpr std::uint64_t kMinimumArtifactBytes = 128;

// All five fields equal (the path byte for byte).
bool operator==(const PreparedAudioArtifactHandle& a, const PreparedAudioArtifactHandle& b);

// A handle that may be published: version 1, a path, at least 128 bytes, a digest that is not
// all zero, and a generation.
bool isPublishHandle(const PreparedAudioArtifactHandle& handle);
// The same rules with generation 0.
bool isPrewarmHandle(const PreparedAudioArtifactHandle& handle);

}  // namespace zemb
