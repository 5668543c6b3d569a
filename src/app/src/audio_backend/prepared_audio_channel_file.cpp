/*
 * Opens and maps one endpoint's channel file, giving up with an empty result at the first step
 * that fails. The exact size is checked before mapping and the block before it is handed out.
 */
#include "audio_backend/prepared_audio_channel_file.hpp"

#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"

#include <filesystem>
#include <system_error>

namespace zemb {

namespace tw = tallomir::windows;

std::optional<MappedPreparedAudioChannel> openPreparedAudioChannel(const std::string& endpointId, bool create) {
    if (endpointId.empty()) return std::nullopt;
    const std::filesystem::path path = tw::preparedAudioChannelPath(endpointId);
    std::error_code error;
    (void)std::filesystem::symlink_status(path, error);  // only whether it can be looked at
    // A missing file passes here so that create can make it; without create the open below fails
    // instead.
    if (error && error != std::errc::no_such_file_or_directory) return std::nullopt;
    if (create && !tw::createSharedRuntimeFile(path, tw::kPreparedAudioChannelBytes)) return std::nullopt;
    auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
    if (!file) return std::nullopt;
    const auto size = file->size();
    if (!size || *size != tw::kPreparedAudioChannelBytes) return std::nullopt;
    auto view = file->map(platform::MapAccess::ReadWrite, tw::kPreparedAudioChannelBytes);
    if (!view) return std::nullopt;
    MappedPreparedAudioChannel mapped{std::move(*view)};
    // The block is checked again even after init, so callers get only a valid channel.
    if (mapped.channel().needsInit(create)) mapped.channel().init();
    if (!mapped.channel().isValid()) return std::nullopt;
    return mapped;
}

}  // namespace zemb
