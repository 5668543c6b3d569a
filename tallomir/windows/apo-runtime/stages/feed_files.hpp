#pragma once
// The object's upkeep of its two feed files (soundboard_feed.hpp): which file this object serves,
// mapping it lazily (a missing or wrong file is tried again at most every 500 ms), stamping the
// recording feed with the time base every 500 ms, and letting both go when the workers stop.
//
// Threads: the runtime worker owns this and calls service() on every pass and stop() when the
// workers end; the real-time thread only loads soundboardFeed() and recordingFeed().

#include "tallomir/windows/apo-runtime/mapped_runtime_file.hpp"
#include "tallomir/windows/apo-runtime/stages/soundboard_feed.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace tallomir::windows {

// The class identifier of the endpoint-effect class, which alone writes the recording feed.
inline constexpr std::string_view kEndpointEffectClassId = "{1D128F47-C151-425E-A388-153D958BBD7E}";

// Who the object is, as its initialisation found it.
struct FeedIdentity {
    bool captureEndpoint = false;
    std::string endpointId;      // UTF-8; empty when unknown
    bool endpointEffectClass = false;
    std::filesystem::path dataRoot;  // the machine data folder
};

// runtime/<sanitized id>.soundboard-v1.bin and runtime/<sanitized id>.recording-feed-v1.bin.
std::filesystem::path soundboardFeedPath(const std::filesystem::path& dataRoot, std::string_view endpointId);
std::filesystem::path recordingFeedPath(const std::filesystem::path& dataRoot, std::string_view endpointId);

class FeedFiles {
public:
    explicit FeedFiles(FeedIdentity identity);

    // Runtime worker, every pass: the recording feed's upkeep (render endpoint, endpoint-effect
    // class: map and stamp every 500 ms), then the soundboard feed's (capture endpoint: map).
    void service(std::uint64_t nowMs, std::int64_t counterValue, std::int64_t counterFrequency);
    // Workers stopping: closes the soundboard feed and resets `reader`; gives up the recording
    // ring's owner claim of `objectIdentity` and closes the recording feed. Paths are set anew on
    // the next service.
    void stop(std::uint64_t objectIdentity, SoundboardFeedReader& reader);

    // Any thread: the mapped records, null while unmapped.
    SoundboardFeedRecord* soundboardFeed() const;
    RecordingFeedRecord* recordingFeed() const;

    const FeedIdentity& identity() const { return identity_; }

private:
    void serviceRecordingFeed(std::uint64_t nowMs, std::int64_t counterValue, std::int64_t counterFrequency);

    FeedIdentity identity_;
    MappedRuntimeFile soundboard_;
    MappedRuntimeFile recording_;
    bool soundboardPathSet_ = false;
    bool recordingPathSet_ = false;
    std::uint64_t nextStampMs_ = 0;
};

}  // namespace tallomir::windows
