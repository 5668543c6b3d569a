#pragma once
// What a pad records: the desktop's audio, preferably the clean feed the processing object on
// the default output writes (before the user's own correction), else a loopback capture of the
// default output (after it), with a notice when that output does run the processing object.
//
// Threads: start on the user-interface thread, read on the recorder's thread, stop on whichever
// ends the recording; never read and stop at once.

#include "soundboard/recording_feed.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class AudioClient;
}

namespace soundboard {

class RecordingSource {
public:
    virtual ~RecordingSource() = default;
    virtual bool start() = 0;
    virtual std::uint32_t sampleRate() const = 0;
    // Up to `frames` stereo frames available now; never waits.
    virtual std::uint64_t read(float* stereoFrames, std::uint64_t frames) = 0;
    virtual void stop() = 0;
    virtual std::string notice() const { return {}; }
};

inline constexpr const char* kProcessedRecordingNotice =
    "This recording includes your own processing (headphone correction, crossfeed and the rest): "
    "this output has no clean feed.";

class DesktopRecordingSource final : public RecordingSource {
public:
    DesktopRecordingSource();
    ~DesktopRecordingSource() override;

    bool start() override;
    std::uint32_t sampleRate() const override;
    std::uint64_t read(float* stereoFrames, std::uint64_t frames) override;
    void stop() override;
    std::string notice() const override { return noticeText_; }
    bool usingFeed() const { return usingFeed_; }  // read by tests

private:
    bool startLoopback();
    std::uint64_t readLoopback(float* out, std::uint64_t frames);

    std::unique_ptr<system_audio::RecordingFeedMapping> feed_;
    std::unique_ptr<system_audio::RecordingFeedReader> feedReader_;
    std::uint32_t feedRate_ = 0;
    std::unique_ptr<platform::AudioClient> loopback_;
    std::uint32_t loopbackRate_ = 0;
    std::uint32_t loopbackChannels_ = 0;
    std::vector<float> pending_;
    bool usingFeed_ = false;
    std::string noticeText_;
};

}  // namespace soundboard
