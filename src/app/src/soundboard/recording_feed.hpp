#pragma once
// The main program's side of the recording feed: the processing object on a render endpoint
// copies the clean render stream into runtime/<id>.recording-feed-v1.bin while this side's
// heartbeat there is fresh; the desktop recording source reads it from here.
//
// Threads: the recording thread owns a mapping and its reader. Every position in the file comes
// from another process (or another user): reads stay inside the ring whatever they say.

#include "platform/shared_file.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tallomir::windows {
struct RecordingFeedRecord;
}

namespace system_audio {

struct RecordingFeedMapping {
    platform::MappedView view;
    tallomir::windows::RecordingFeedRecord* feed() const;
};

// Zeroes everything after the stamp and stamps "RECFED01", version 1 and the file size.
void initializeRecordingFeed(std::uint8_t* view);

std::filesystem::path recordingFeedPathFor(const std::string& endpointId);
// The default render endpoint for the console role; empty when there is none.
std::string defaultRenderEndpointId();
// The id is not empty and the endpoint's runtime control file exists.
bool hasRuntimeFile(const std::string& endpointId);

// Null for an empty id, a file that cannot be created, is of another size, or cannot be mapped.
// A damaged header is stamped afresh; a valid file keeps its positions, owner and heartbeats.
std::unique_ptr<RecordingFeedMapping> openRecordingFeed(const std::string& endpointId);
// Clears the reader's heartbeat (the writer stops copying) and unmaps.
void closeRecordingFeed(std::unique_ptr<RecordingFeedMapping> mapping);

// The writer counts as live when its heartbeat lies within [-f, 2f] of now, f the reader's
// counter frequency.
bool isRecordingWriterLive(const RecordingFeedMapping& mapping, std::int64_t now, std::int64_t frequency);

struct RecordingFeedRead {
    std::uint32_t frames = 0;
    bool lostAudio = false;  // the reader fell behind the ring and skipped what was overwritten
};

class RecordingFeedReader {
public:
    explicit RecordingFeedReader(RecordingFeedMapping& mapping) : mapping_(mapping) {}
    // Only audio committed from now on is read; the heartbeat is stored.
    void start(std::int64_t now);
    // Up to `wanted` stereo frames into `out`.
    RecordingFeedRead read(float* out, std::uint32_t wanted, std::int64_t now);
    std::uint64_t position() const { return position_; }

private:
    RecordingFeedMapping& mapping_;
    std::uint64_t position_ = 0;
};

}  // namespace system_audio
