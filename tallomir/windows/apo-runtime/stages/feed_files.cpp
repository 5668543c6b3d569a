// Keeping the feed files mapped and stamped on the runtime worker.
#include "tallomir/windows/apo-runtime/stages/feed_files.hpp"

#include "tallomir/windows/machine_data_folder.hpp"

#include <utility>

namespace tallomir::windows {

namespace {

// Least gap between two stamps, measured on the nowMs clock. Stamping happens inside a service
// pass, so the real gap is this value rounded up to the next pass.
constexpr std::uint64_t kStampIntervalMs = 500;

// The id is sanitized before the suffix is appended, so the suffix reaches the file name as
// written.
std::filesystem::path feedPath(const std::filesystem::path& dataRoot, std::string_view endpointId,
                               std::string_view suffix) {
    return dataRoot / kRuntimeFolder / (sanitizeFileComponent(endpointId) + std::string(suffix));
}

}  // namespace

std::filesystem::path soundboardFeedPath(const std::filesystem::path& dataRoot, std::string_view endpointId) {
    return feedPath(dataRoot, endpointId, ".soundboard-v1.bin");
}

std::filesystem::path recordingFeedPath(const std::filesystem::path& dataRoot, std::string_view endpointId) {
    return feedPath(dataRoot, endpointId, ".recording-feed-v1.bin");
}

FeedFiles::FeedFiles(FeedIdentity identity)
    : identity_(std::move(identity)),
      soundboard_(kSoundboardFeedBytes, isValidSoundboardFeed, {}),
      recording_(kRecordingFeedBytes, isValidRecordingFeed, {}) {}

void FeedFiles::serviceRecordingFeed(std::uint64_t nowMs, std::int64_t counterValue, std::int64_t counterFrequency) {
    // The opposite captureEndpoint test in service() means one object keeps up at most one of the
    // two files.
    if (identity_.captureEndpoint || identity_.endpointId.empty() || !identity_.endpointEffectClass) return;
    if (!recordingPathSet_) {
        recording_.setPath(recordingFeedPath(identity_.dataRoot, identity_.endpointId));
        recordingPathSet_ = true;
    }
    // The deadline moves on only after a successful open, and it starts at 0, so the pass that
    // first maps the file also stamps it. A stamp at 10200 ms makes the next one due from 10700
    // ms.
    if (recording_.tryOpen(nowMs) && nowMs >= nextStampMs_) {
        nextStampMs_ = nowMs + kStampIntervalMs;
        stampRecordingFeed(recordingFeed(), counterValue, counterFrequency);
    }
}

void FeedFiles::service(std::uint64_t nowMs, std::int64_t counterValue, std::int64_t counterFrequency) {
    serviceRecordingFeed(nowMs, counterValue, counterFrequency);
    if (!identity_.captureEndpoint || identity_.endpointId.empty()) return;
    if (!soundboardPathSet_) {
        soundboard_.setPath(soundboardFeedPath(identity_.dataRoot, identity_.endpointId));
        soundboardPathSet_ = true;
    }
    soundboard_.tryOpen(nowMs);
}

void FeedFiles::stop(std::uint64_t objectIdentity, SoundboardFeedReader& reader) {
    soundboard_.close();
    soundboardPathSet_ = false;
    reader = SoundboardFeedReader{};
    // The owner claim has to go before close(): afterwards recordingFeed() is null and the release
    // would do nothing, leaving the claim in the file.
    releaseRecordingFeedOwner(recordingFeed(), objectIdentity);
    recording_.close();
    recordingPathSet_ = false;
    // With the deadline back at 0, the first successful open after a restart stamps at once.
    nextStampMs_ = 0;
}

SoundboardFeedRecord* FeedFiles::soundboardFeed() const {
    return reinterpret_cast<SoundboardFeedRecord*>(soundboard_.view());
}

RecordingFeedRecord* FeedFiles::recordingFeed() const {
    return reinterpret_cast<RecordingFeedRecord*>(recording_.view());
}

}  // namespace tallomir::windows
