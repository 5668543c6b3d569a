// The files beside the runtime control file that the processing object maps and every local user
// can write: the soundboard feed it mixes into a microphone, the recording feed it writes the
// desktop's sound into, the prepared-audio channel and the head pose. The first byte picks the
// file; the rest are its first bytes, over a record of the full size that is otherwise zero (the
// object maps only files of the full size). The object then plays a few blocks through them.
#include "tallomir/windows/apo-runtime/head_pose_record.hpp"
#include "tallomir/windows/apo-runtime/stages/soundboard_feed.hpp"
#include "tallomir/windows/prepared_audio_channel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace tallomir::windows;

namespace {

template <typename Record>
std::unique_ptr<Record> overlaid(const std::uint8_t* data, std::size_t size) {
    auto record = std::make_unique<Record>();
    std::memset(static_cast<void*>(record.get()), 0, sizeof(Record));
    std::memcpy(static_cast<void*>(record.get()), data, std::min(size, sizeof(Record)));
    return record;
}

// The performance counter `blocks` periods of 10 ms after the feed's own anchor, in the feed's
// ticks, computed without overflow.
std::int64_t clockAfter(std::int64_t anchor, std::int64_t frequency, int blocks) {
    const std::uint64_t step = static_cast<std::uint64_t>(frequency) / 100u;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(anchor) + step * static_cast<std::uint64_t>(blocks));
}

void soundboard(const std::uint8_t* data, std::size_t size) {
    (void)isValidSoundboardFeed(data, size);
    auto feed = overlaid<SoundboardFeedRecord>(data, size);
    if (!isValidSoundboardFeed(reinterpret_cast<const std::uint8_t*>(feed.get()), sizeof(SoundboardFeedRecord)))
        return;
    SoundboardFeedReader reader;
    for (const std::uint32_t channels : {2u, 1u, 6u}) {
        for (int block = 0; block < 4; ++block) {
            FeedClock clock{clockAfter(feed->anchorTime, feed->counterFrequency, block), block % 2 ? 44100u : 48000u};
            registerSoundboardReader(feed.get(), clock);
            std::vector<float> samples(480 * channels, 0.0f);
            // The ring's samples are mixed as they stand: the pipeline's output sanitiser, which runs
            // right after the mix, takes out whatever is not finite.
            if (soundboardFeedActive(feed.get()))
                (void)mixSoundboardFeed(feed.get(), reader, clock, samples.data(), 480, channels);
        }
    }
}

void recording(const std::uint8_t* data, std::size_t size) {
    (void)isValidRecordingFeed(data, size);
    auto feed = overlaid<RecordingFeedRecord>(data, size);
    if (!isValidRecordingFeed(reinterpret_cast<const std::uint8_t*>(feed.get()), sizeof(RecordingFeedRecord))) return;
    std::vector<float> samples(480 * 2, 0.25f);
    for (int block = 0; block < 4; ++block) {
        const std::int64_t now = clockAfter(feed->readerHeartbeat, feed->clockFrequency, block);
        (void)writeRecordingFeed(feed.get(), 7, now, samples.data(), 480, block % 2 ? 1 : 2, 48000);
        stampRecordingFeed(feed.get(), now, 10000000);
    }
    releaseRecordingFeedOwner(feed.get(), 7);
}

void preparedChannel(const std::uint8_t* data, std::size_t size) {
    auto block = overlaid<PreparedAudioChannelBlock>(data, size);
    (void)isValidGraphRequest(block->graphRequest);
    (void)isValidPresentationRequest(block->presentationRequest);
    (void)isValidGraphStatus(block->graphStatus);
    (void)isValidGains(block->gains);
    (void)isValidArtifactRequest(block->artifactRequest);
    (void)isValidArtifactStatus(block->artifactStatus);
    (void)isValidGraphEntries(block->graphEntries);
    (void)isValidMemoryRecord(block->memory);
    if (isValidGraphStatus(block->graphStatus) && isValidGraphRequest(block->graphRequest))
        (void)graphLatency(block->graphStatus, block->graphRequest);
}

void headPose(const std::uint8_t* data, std::size_t size) {
    auto record = overlaid<HeadPoseRecord>(data, size);
    HeadPose pose;
    if (readHeadPose(*record, pose) == HeadPoseReadResult::Ok && !isValidHeadPose(pose)) std::abort();
    (void)isValidHeadPoseRecord(*record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t which = data[0] % 4;
    ++data;
    --size;
    switch (which) {
        case 0: soundboard(data, size); break;
        case 1: recording(data, size); break;
        case 2: preparedChannel(data, size); break;
        default: headPose(data, size); break;
    }
    return 0;
}
