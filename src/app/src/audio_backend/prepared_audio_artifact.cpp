/*
 * Decides whether an artifact handle is well formed and which kind of request it may serve.
 * Publishing and prewarming share one set of checks and differ only in the generation, so no
 * handle passes both.
 */
#include "audio_backend/prepared_audio_artifact.hpp"

#include <algorithm>

namespace zemb {
namespace {

bool isUsableArtifact(const PreparedAudioArtifactHandle& handle) {
    // One nonzero byte is enough; an all-zero digest counts as no name at all.
    const bool named = std::any_of(handle.digest.begin(), handle.digest.end(), [](std::uint8_t b) { return b != 0; });
    return handle.version == 1 && handle.sizeBytes >= kMinimumArtifactBytes && !handle.path.empty() && named;
}

}  // namespace

bool operator==(const PreparedAudioArtifactHandle& a, const PreparedAudioArtifactHandle& b) {
    return a.version == b.version && a.digest == b.digest && a.path == b.path && a.sizeBytes == b.sizeBytes &&
           a.generation == b.generation;
}

bool isPublishHandle(const PreparedAudioArtifactHandle& handle) {
    return isUsableArtifact(handle) && handle.generation != 0;
}

bool isPrewarmHandle(const PreparedAudioArtifactHandle& handle) {
    return isUsableArtifact(handle) && handle.generation == 0;
}

}  // namespace zemb
