/*
 * Holds one process-wide factory pointer and creates prepared-audio sides through it, returning
 * null until a factory is installed.
 */
#include "tallomir/windows/apo-runtime/prepared_audio_side.hpp"

#include <atomic>

namespace tallomir::windows {

namespace {
std::atomic<PreparedAudioSideFactory> installedSideFactory{nullptr};
}  // namespace

void installPreparedAudioSideFactory(PreparedAudioSideFactory factory) { installedSideFactory.store(factory); }

std::unique_ptr<PreparedAudioSide> createPreparedAudioSide(const std::string& endpointId,
                                                           const PreparedAudioFormat& format) {
    // Loaded once, so the null check and the call use the same pointer even if another is
    // installed meanwhile.
    const PreparedAudioSideFactory factory = installedSideFactory.load();
    if (factory == nullptr || endpointId.empty() || format.sampleRate == 0 || format.channels == 0) return nullptr;
    return factory(endpointId, format);
}

}  // namespace tallomir::windows
