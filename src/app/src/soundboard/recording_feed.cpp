/*
 * Shares a ring of stereo frames with a writer in another process through a mapped file. Opening
 * creates the file if needed and stamps it when its header is not valid; the reader then starts at
 * the committed position and each read stores a heartbeat, copies what is available and checks
 * afterwards that the writer did not overtake it. Closing zeroes the heartbeat. The reader holds a
 * reference to the mapping, which must therefore outlive it.
 */
#include "soundboard/recording_feed.hpp"

#include "platform/audio_endpoints.hpp"
#include "tallomir/windows/apo-runtime/stages/soundboard_feed.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace system_audio {

namespace tw = tallomir::windows;

namespace {

constexpr char kFeedMagic[8] = {'R', 'E', 'C', 'F', 'E', 'D', '0', '1'};
// Must be a power of two, because read turns positions into slots by masking with kRing - 1.
constexpr std::uint64_t kRing = tw::kRecordingRingFrames;

template <typename T>
T loadShared(T& word) {
    return platform::sharedLoad(&word);
}

// The oldest position the ring still holds with the writer's reserve at `reserve`.
std::uint64_t oldestReadable(std::uint64_t reserve) { return reserve > kRing ? reserve - kRing : 0; }

}  // namespace

tw::RecordingFeedRecord* RecordingFeedMapping::feed() const {
    return reinterpret_cast<tw::RecordingFeedRecord*>(view.data());
}

// The view must be writable for kRecordingFeedBytes. The stamp fills the first 16 bytes: magic at
// 0, version at 8, size at 12.
void initializeRecordingFeed(std::uint8_t* view) {
    std::memset(view + 16, 0, tw::kRecordingFeedBytes - 16);
    std::memcpy(view, kFeedMagic, 8);
    const std::uint32_t version = 1, size = tw::kRecordingFeedBytes;
    std::memcpy(view + 8, &version, 4);
    std::memcpy(view + 12, &size, 4);
}

std::filesystem::path recordingFeedPathFor(const std::string& endpointId) {
    // Only the extension differs, so the feed lies beside the endpoint's runtime file under the
    // same stem.
    return tw::runtimeFilePathFor(endpointId).replace_extension(".recording-feed-v1.bin");
}

std::string defaultRenderEndpointId() {
    auto endpoint = platform::defaultAudioEndpoint(platform::eRender, platform::eConsole);
    return endpoint ? endpoint->id() : std::string();
}

bool hasRuntimeFile(const std::string& endpointId) {
    std::error_code error;
    // With the error overload a failed lookup counts as no file instead of throwing.
    return !endpointId.empty() && std::filesystem::exists(tw::runtimeFilePathFor(endpointId), error);
}

std::unique_ptr<RecordingFeedMapping> openRecordingFeed(const std::string& endpointId) {
    if (endpointId.empty()) return nullptr;
    const auto path = recordingFeedPathFor(endpointId);
    if (!tw::createSharedRuntimeFile(path, tw::kRecordingFeedBytes)) return nullptr;
    auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
    if (!file) return nullptr;
    auto size = file->size();
    // Checked before mapping, so that every field of the record lies within the file.
    if (!size || *size != tw::kRecordingFeedBytes) return nullptr;
    auto view = file->map(platform::MapAccess::ReadWrite, tw::kRecordingFeedBytes);
    if (!view) return nullptr;
    if (!tw::isValidRecordingFeed(view->data(), view->size())) initializeRecordingFeed(view->data());
    auto mapping = std::make_unique<RecordingFeedMapping>();
    mapping->view = std::move(*view);
    return mapping;
}

void closeRecordingFeed(std::unique_ptr<RecordingFeedMapping> mapping) {
    // The mapping is owned by value here and is released on return, after the store.
    if (mapping && mapping->view.isMapped()) platform::sharedStore(&mapping->feed()->readerHeartbeat, std::int64_t{0});
}

bool isRecordingWriterLive(const RecordingFeedMapping& mapping, std::int64_t now, std::int64_t frequency) {
    if (!mapping.view.isMapped() || frequency <= 0) return false;
    const std::int64_t heartbeat = loadShared(mapping.feed()->clockValue);
    // Zero is the value of a freshly initialized feed, so it means no writer has reported yet.
    if (heartbeat == 0) return false;
    // Wide arithmetic: the heartbeat is another process's word and may hold anything.
    const __int128 age = static_cast<__int128>(now) - heartbeat;
    // A slightly negative age is allowed because the writer may stamp after the caller sampled
    // `now`. At a frequency of 10000000, a heartbeat 15000000 ticks old is live and one 25000000
    // ticks old is not.
    return age >= -static_cast<__int128>(frequency) && age <= 2 * static_cast<__int128>(frequency);
}

// Call before the first read: from position 0 that read would return old audio or report a loss.
void RecordingFeedReader::start(std::int64_t now) {
    tw::RecordingFeedRecord* feed = mapping_.feed();
    position_ = loadShared(feed->committed);
    platform::sharedStore(&feed->readerHeartbeat, now);
}

RecordingFeedRead RecordingFeedReader::read(float* out, std::uint32_t wanted, std::int64_t now) {
    RecordingFeedRead result;
    tw::RecordingFeedRecord* feed = mapping_.feed();
    // Stored even when no audio is waiting, so that silence does not make the reader look gone.
    platform::sharedStore(&feed->readerHeartbeat, now);
    const std::uint64_t commit = loadShared(feed->committed);
    if (position_ >= commit) {
        // If the feed was reset, the position can lie ahead of the commit: at 900 with a commit of
        // 500 it drops to 500, and reading resumes with the next commit.
        position_ = commit;
        return result;
    }
    const std::uint64_t oldest = oldestReadable(loadShared(feed->writeEnd));
    if (position_ < oldest) {
        // Were the ring 1024 frames, a reserve at 1500 would leave 476 as the oldest position, and
        // a reader at 300 would jump there.
        position_ = oldest;
        result.lostAudio = true;
        // The two positions are separate shared words and may disagree; without this return,
        // commit - position_ could wrap to a huge count.
        if (position_ >= commit) return result;
    }
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, commit - position_));
    const float* ring = feed->ring.data();
    for (std::uint32_t i = 0; i < count; ++i) {
        // The mask keeps the slot inside the ring for any position value.
        const std::uint64_t slot = (position_ + i) & (kRing - 1);
        out[2ull * i] = ring[2 * slot];
        out[2ull * i + 1] = ring[2 * slot + 1];
    }
    // The writer may have lapped the copied range meanwhile: then the copy is not trusted.
    const std::uint64_t oldestAfter = oldestReadable(loadShared(feed->writeEnd));
    if (position_ < oldestAfter) {
        // `out` has already been written here, but frames stays 0, so callers must go by frames
        // and not by the buffer.
        position_ = oldestAfter;
        result.lostAudio = true;
        return result;
    }
    position_ += count;
    result.frames = count;
    return result;
}

}  // namespace system_audio
