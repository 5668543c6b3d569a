#pragma once
// The spine of the soundboard: the nine pads' assignments, the player with its thread, one feed
// transport per capture endpoint that runs the processing object, the hear-back output, the
// microphones' mute watch and the pad recorder. The tile talks only to this.
//
// Threads: the public operations from the user-interface thread; the transport collection on the
// player's thread; mute changes on the audio system's notification threads. One mutex guards the
// pads, the transports and the mute states, and is never held while calling the other parts.

#include "soundboard/mute_watch.hpp"
#include "soundboard/player.hpp"
#include "soundboard/recorder.hpp"
#include "soundboard/wasapi_hear_back.hpp"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace soundboard {

struct SoundboardPadState {
    bool playing = false;
    float progress = 0.0f;
    bool failed = false;
};

class SoundboardService {
public:
    SoundboardService();
    ~SoundboardService();
    SoundboardService(const SoundboardService&) = delete;
    SoundboardService& operator=(const SoundboardService&) = delete;

    void setPad(int pad, const std::filesystem::path& clip, float gainDb, PlayMode mode);
    void press(int pad);
    void stop(int pad);
    void setVolumes(float outputVolume, float hearVolume, bool hearBack);
    SoundboardPadState padState(int pad) const;
    void prepareTargets();
    bool isEndpointMuted(const std::string& endpointId) const;
    bool hasTransport(const std::string& endpointId) const;  // read by tests

    bool startRecording(const std::filesystem::path& target);
    bool stopRecording();
    bool isRecording() const;
    std::string recordingNotice() const;
    double recordedSeconds() const;

private:
    std::vector<SoundboardTransport*> collectTransports();
    void onEndpointMuteChanged(const std::string& endpointId, bool muted);

    mutable std::mutex stateMutex_;
    std::map<std::string, std::unique_ptr<system_audio::SoundboardFileTransport>> transportsByEndpoint_;
    std::map<std::string, bool> endpointMuted_;
    std::array<std::filesystem::path, 9> padClips_{};
    std::array<float, 9> padGainsDb_{};
    std::array<PlayMode, 9> padModes_{};
    std::unique_ptr<MuteWatch> muteWatch_;
    std::unique_ptr<HearBackSink> hearBack_;
    std::unique_ptr<Player> player_;
    std::unique_ptr<Recorder> recorder_;
};

}  // namespace soundboard
