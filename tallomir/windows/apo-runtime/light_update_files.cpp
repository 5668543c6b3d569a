// Mapping the head-pose record and the prepared-audio channel for the light-update worker.
#include "tallomir/windows/apo-runtime/light_update_files.hpp"

#include "platform/shared_file.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/prepared_audio_channel.hpp"

#include <cstddef>
#include <string>

namespace tallomir::windows {

namespace {

// The size argument goes unused because MappedRuntimeFile calls a validator only after the file's
// size has matched the expected one, here sizeof(HeadPoseRecord), so the cast reads inside the
// mapping.
bool acceptsHeadPose(const std::uint8_t* view, std::uint64_t) {
    return isValidHeadPoseRecord(*reinterpret_cast<const HeadPoseRecord*>(view));
}

bool acceptsChannel(const std::uint8_t* view, std::uint64_t) {
    return PreparedAudioChannel(const_cast<std::uint8_t*>(view)).isValid();
}

// The empty path makes tryOpen return false before it touches the disk. Without this case a file
// name would be built from the empty id and tried on every interval.
std::filesystem::path channelPathOrNothing(const std::filesystem::path& dataRoot, std::string_view endpointId) {
    return endpointId.empty() ? std::filesystem::path() : preparedAudioChannelPath(dataRoot, endpointId);
}

}  // namespace

std::filesystem::path headPoseFilePath(const std::filesystem::path& dataRoot) {
    return dataRoot / kRuntimeFolder / "head-pose-v1.bin";
}

std::filesystem::path preparedAudioChannelPath(const std::filesystem::path& dataRoot, std::string_view endpointId) {
    return dataRoot / kRuntimeFolder / (sanitizeFileComponent(endpointId) + ".prepared-audio-v7.bin");
}

LightUpdateFiles::LightUpdateFiles(const std::filesystem::path& dataRoot, std::string_view endpointId)
    : headPose_(sizeof(HeadPoseRecord), acceptsHeadPose, headPoseFilePath(dataRoot), platform::MapAccess::ReadOnly,
                kHeadPoseRetryMs),
      channel_(kPreparedAudioChannelBytes, acceptsChannel, channelPathOrNothing(dataRoot, endpointId),
               platform::MapAccess::ReadWrite, kPreparedAudioChannelRetryMs) {}

// A failed attempt is simply retried: if both fail at nowMs 1000, the channel is due again at 1100
// and the head pose at 1500. Once mapped, the same calls check for a shortened or replaced file.
void LightUpdateFiles::service(std::uint64_t nowMs) {
    headPose_.tryOpen(nowMs);
    channel_.tryOpen(nowMs);
}

// Closing also clears the retry state, so a later service() would map the channel again at once.
void LightUpdateFiles::closeChannel() { channel_.close(); }

std::uint32_t LightUpdateFiles::channelChangeCounter() const {
    std::uint8_t* view = channel();
    if (view == nullptr) return 0;
    // Graph requests, presentations and prewarm requests each move their own sequence.
    auto* block = reinterpret_cast<PreparedAudioChannelBlock*>(view);
    // The sum moves when one sequence does: 3 + 5 + 2 gives 10, and one more presentation gives
    // 11. It wraps as unsigned, so compare it for change, not for size.
    return platform::sharedLoad(&block->graphRequestSequence) + platform::sharedLoad(&block->presentationSequence) +
           platform::sharedLoad(&block->artifactRequestSequence);
}

}  // namespace tallomir::windows
