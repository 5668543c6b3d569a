#pragma once
// One output endpoint's prepared-audio channel file (runtime/<endpoint>.prepared-audio-v7.bin),
// mapped for the length of one backend call and released when the record goes.
#include "platform/shared_file.hpp"
#include "tallomir/windows/prepared_audio_channel.hpp"

#include <optional>
#include <string>

namespace zemb {

struct MappedPreparedAudioChannel {
    platform::MappedView view;

    tallomir::windows::PreparedAudioChannel channel() const { return tallomir::windows::PreparedAudioChannel(view.data()); }
    const tallomir::windows::PreparedAudioChannelBlock* block() const {
        return reinterpret_cast<const tallomir::windows::PreparedAudioChannelBlock*>(view.data());
    }
};

// With `create`, a missing file is made (exact size, the shared access list) and an invalid
// block initialised; without it the file must exist at exactly its size with a valid block.
std::optional<MappedPreparedAudioChannel> openPreparedAudioChannel(const std::string& endpointId, bool create);

}  // namespace zemb
