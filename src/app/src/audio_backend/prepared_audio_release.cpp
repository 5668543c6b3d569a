// Ending an output's prepared audio: the enable switch off and a release request of a new owner
// generation, waited for while the object still holds a graph, with the keep-alive holding the
// engine (and so the object) loaded until it answers.
#include "audio_backend/prepared_audio_channel_file.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace zemb {
namespace {

namespace tw = tallomir::windows;
using tw::PreparedAudioControlReadResult;

// The longest wait for the object's answer. At one check every 5 ms that makes about 400 checks at
// most.
constexpr auto kReleaseWait = std::chrono::seconds(2);
constexpr auto kReleasePoll = std::chrono::milliseconds(5);

bool isZeroId(const tw::PreparedId& id) {
    return std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; });
}

// Whether the object answered exactly this release (its sequence and owner generation).
bool releaseAnswered(const tw::PreparedAudioChannel& channel, std::uint64_t sequence, std::uint64_t generation) {
    // The request is read again along with the status: if another request has replaced the release
    // in the meantime, this is false even when the status looks right. The gain must also be back
    // at exactly 1.0.
    tw::PreparedGraphRequest request;
    tw::PreparedGraphStatus status;
    return channel.readGraphRequest(0, request) == PreparedAudioControlReadResult::Read &&
           channel.readGraphStatus(status) == PreparedAudioControlReadResult::Read && request.kind == 0 &&
           request.generation == sequence && request.ownerToken == generation &&
           status.requestGeneration == sequence && status.ownerToken == generation && status.status == 4 &&
           status.effectiveGain() == 1.0f;
}

}  // namespace

// Starts the keep-alive for the endpoint, then runs `post`. On success it stays running there; on
// failure or an exception it returns to its earlier endpoint. The callers hold
// preparedAudioMutex_, which keeps that earlier endpoint valid in between.
bool WindowsAPOBackend::postGraphRequestWithWake(const std::string& endpointId, const std::function<bool()>& post) {
    if (!preparedAudioWake_) return false;
    const std::string before = preparedAudioWake_->endpointId();
    // An empty earlier endpoint means nothing was being kept alive, so restoring means stopping.
    const auto restore = [&] {
        if (before.empty())
            preparedAudioWake_->stop();
        else
            preparedAudioWake_->ensureRunning(before);
    };
    if (!preparedAudioWake_->ensureRunning(endpointId)) {
        restore();
        return false;
    }
    bool posted = false;
    try {
        posted = post();
    } catch (...) {
        restore();
        throw;
    }
    if (!posted) restore();
    return posted;
}

bool WindowsAPOBackend::advancePreparedAudioGeneration(const std::string& endpointId, std::uint64_t generation) {
    if (endpointId.empty() || generation == 0) return false;
    std::lock_guard lock(preparedAudioMutex_);
    const auto mapped = openPreparedAudioChannel(endpointId, true);
    if (!mapped) return false;
    tw::PreparedAudioChannel channel = mapped->channel();
    tw::PreparedGraphRequest posted;
    tw::PreparedGraphStatus status;
    // Both are read before anything is written, because they must describe what the previous owner
    // left and not this release.
    const PreparedAudioControlReadResult requestRead = channel.readGraphRequest(0, posted);
    const PreparedAudioControlReadResult statusRead = channel.readGraphStatus(status);
    // Busy counts as occupied, since the content is unknown and waiting is the cautious choice. A
    // gain other than 1.0 counts too, even with no graph identity in the status.
    const bool occupied = requestRead == PreparedAudioControlReadResult::Busy ||
                          (requestRead == PreparedAudioControlReadResult::Read && posted.kind != 0) ||
                          statusRead == PreparedAudioControlReadResult::Busy ||
                          (statusRead == PreparedAudioControlReadResult::Read &&
                           (!isZeroId(status.graphId) || status.effectiveGain() != 1.0f));
    // The switch goes off before the release is posted. If that fails, no release is sent and the
    // method reports failure.
    if (!channel.writeChannelState(0)) return false;

    // Only the owner is set. The kind keeps its default, and releaseAnswered recognizes the
    // request as a release by kind 0.
    tw::PreparedGraphRequest release;
    release.ownerToken = generation;
    std::uint64_t sequence = 0;
    const auto post = [&] { return channel.writeGraphRequest(release, sequence); };
    // With nothing held there is no answer to wait for, so the release is posted without the
    // keep-alive and success means only that it was written.
    bool result = occupied ? postGraphRequestWithWake(endpointId, post) : post();
    if (result && occupied) {
        const auto deadline = std::chrono::steady_clock::now() + kReleaseWait;
        result = false;
        // The answer is checked before the clock, so a release answered at once needs no sleep. On
        // a timeout `result` stays false. The mutex is held throughout, so other users of it can
        // wait up to two seconds.
        while (!(result = releaseAnswered(channel, sequence, generation)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(kReleasePoll);
    }
    // Reached whether or not the answer came, so a timeout also ends the keep-alive, though only
    // when it runs for this endpoint.
    if (preparedAudioWake_ && preparedAudioWake_->endpointId() == endpointId) preparedAudioWake_->stop();
    return result;
}

}  // namespace zemb
