// The prepared-audio channel's answers as the main program reads them, and the two small
// controls the main program shares with nobody: the per-source gains and the switch that makes
// the prepared graph heard or silent.
#include "audio_backend/prepared_audio_channel_file.hpp"
#include "audio_backend/prepared_audio_requests.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include <algorithm>
#include <memory>

namespace zemb {
namespace {

namespace tw = tallomir::windows;
using tw::PreparedAudioControlReadResult;

// Code 4, the answer to a release, has no case of its own and lands in the default along with 0
// and any unknown code. A new code therefore reads as Released until it gets a case here.
PreparedAudioGraphState graphStateOf(std::uint32_t statusCode) {
    switch (statusCode) {
        case 1: return PreparedAudioGraphState::Preparing;
        case 2: return PreparedAudioGraphState::Active;
        case 3: return PreparedAudioGraphState::Failed;
        case 5: return PreparedAudioGraphState::ActiveSilenced;
        case 6: return PreparedAudioGraphState::Admitted;
        default: return PreparedAudioGraphState::Released;
    }
}

// Codes 0 to 3 pass through unchanged. Anything higher, such as 5, becomes 0, which also keeps the
// narrowing to eight bits from wrapping.
std::uint8_t prewarmState(std::uint32_t state) { return state <= 3 ? static_cast<std::uint8_t>(state) : 0; }

}  // namespace

bool WindowsAPOBackend::submitPreparedAudioControl(const std::string& endpointId, const PreparedAudioGains& gains) {
    // A list over the limit is refused whole, not cut short, so the caller never has only part of
    // its gains applied.
    if (endpointId.empty() || gains.entries.size() > tw::kMaxPreparedGains) return false;
    const auto mapped = openPreparedAudioChannel(endpointId, false);
    if (!mapped) return false;
    // make_unique value-initializes the record, so the entries beyond `count` hold no leftover
    // memory when the whole record is handed to the channel.
    auto record = std::make_unique<tw::PreparedAudioGainsRecord>();
    record->graphId = gains.graphId;
    record->count = static_cast<std::uint32_t>(gains.entries.size());
    for (std::size_t i = 0; i < gains.entries.size(); ++i)
        record->entries[i] = {gains.entries[i].entryId, gains.entries[i].gain};
    return mapped->channel().writeGains(*record);
}

// Writes only the switch and leaves the posted graph request as it is.
// advancePreparedAudioGeneration writes 0 to the same switch before it posts a release.
bool WindowsAPOBackend::setPreparedAudioChannelState(const std::string& endpointId, std::uint8_t enabled) {
    auto mapped = openPreparedAudioChannel(endpointId, true);
    return mapped && mapped->channel().writeChannelState(enabled);
}

PreparedAudioChannelStatus WindowsAPOBackend::readPreparedAudioChannel(const std::string& endpointId) {
    PreparedAudioChannelStatus result;
    if (endpointId.empty()) return result;
    // Needed although this is a read: the end of the method may stop the keep-alive, which the
    // posting and releasing methods use under the same mutex.
    std::lock_guard lock(preparedAudioMutex_);
    const auto mapped = openPreparedAudioChannel(endpointId, false);
    if (!mapped) return result;
    const tw::PreparedAudioChannel channel = mapped->channel();
    tw::PreparedGraphStatus status;
    if (channel.readGraphStatus(status) != PreparedAudioControlReadResult::Read) return result;
    result.statusSequence =
        platform::sharedLoad(const_cast<std::uint32_t*>(&mapped->block()->graphStatusSequence));
    tw::PreparedGraphRequest request;
    // A status is there but the request cannot be read at the moment, so the two cannot be
    // compared. Preparing is reported, and the identity, gain and rate keep their defaults.
    if (channel.readGraphRequest(0, request) != PreparedAudioControlReadResult::Read) {
        result.state = PreparedAudioGraphState::Preparing;
        return result;
    }
    // The request's generation is its record sequence and its owner token the owner's
    // generation; the status answers both.
    result.requestSequence = request.generation;
    result.acknowledgedSequence = status.requestGeneration;
    result.generation = status.ownerToken;
    result.graphId = status.graphId;
    result.state = graphStateOf(status.status);
    result.gain = status.effectiveGain();
    result.latencyFrames = status.latencyFrames;
    result.sampleRate = status.sampleRate;
    // The status must answer this very release. For a request of kind 0 with sequence 12 and owner
    // 5, only status code 4 carrying 12 and 5 counts; one that still carries 11 answers an earlier
    // request and leaves the keep-alive running.
    const bool releaseAcknowledged = status.status == 4 && request.kind == 0 &&
                                     status.requestGeneration == request.generation &&
                                     status.ownerToken == request.ownerToken;
    // The keep-alive may be serving another output by now, so it is stopped only if it runs for
    // the one being read.
    if (releaseAcknowledged && preparedAudioWake_ && preparedAudioWake_->endpointId() == endpointId) {
        preparedAudioWake_->stop();
    }
    return result;
}

PreparedAudioPrewarmStatus WindowsAPOBackend::readPreparedAudioEntries(const std::string& endpointId,
                                                                       const std::array<std::uint8_t, 32>& digest) {
    PreparedAudioPrewarmStatus result;
    // Set before anything can fail, so that even an unsuccessful result tells the caller which
    // graph it was about.
    result.digest = digest;
    const auto mapped = openPreparedAudioChannel(endpointId, false);
    if (!mapped) return result;
    auto entries = std::make_unique<tw::PreparedGraphEntries>();
    if (mapped->channel().readGraphEntries(*entries) != PreparedAudioControlReadResult::Read) return result;
    // The count is read from the channel, so it is clamped to the array size before it becomes the
    // end of the search. Entries past it are not looked at, even if their graphId matches.
    const auto listed = entries->entries.begin() + std::min<std::size_t>(entries->count, entries->entries.size());
    const auto found = std::find_if(entries->entries.begin(), listed,
                                    [&](const tw::PreparedGraphEntry& entry) { return entry.graphId == digest; });
    if (found == listed) return result;
    result.state = prewarmState(found->state);
    result.value = found->value;
    return result;
}

// Reads the single artifact status instead of searching the list. The digest here comes from the
// channel, so a caller waiting for a particular graph must compare it before relying on the state.
PreparedAudioPrewarmStatus WindowsAPOBackend::readPreparedAudioState(const std::string& endpointId) {
    PreparedAudioPrewarmStatus result;
    const auto mapped = openPreparedAudioChannel(endpointId, false);
    if (!mapped) return result;
    tw::PreparedArtifactStatus status;
    if (mapped->channel().readArtifactStatus(status) != PreparedAudioControlReadResult::Read) return result;
    result.digest = status.artifactId;
    result.value = status.handle;
    result.state = prewarmState(status.state);
    return result;
}

}  // namespace zemb
