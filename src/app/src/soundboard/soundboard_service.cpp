/*
 * Joins the pads' settings, the player, the feed transports, the mute watch and the recorder. A
 * press copies the pad's settings and hands them to the player, which calls back into
 * collectTransports for its destinations. Mute changes arrive from the watch and are both
 * remembered and passed to an open transport. stateMutex_ guards the pad settings, the transports
 * and the mute states, and is released before the player or the watch is called.
 */
#include "soundboard/soundboard_service.hpp"

#include "audio_services/endpoint_engine_format.hpp"
#include "logging/logger.hpp"
#include "soundboard/pads.hpp"

namespace soundboard {

namespace {

// Creates the default output's recording feed and repairs its header, so the processing object
// on that output finds it before a desktop recording starts.
void prepareRecordingFeed() {
    const std::string id = system_audio::defaultRenderEndpointId();
    // An endpoint without a runtime file gets no feed. Closing at once leaves the reader heartbeat
    // at zero, so preparing the file does not ask the writer to copy.
    if (system_audio::hasRuntimeFile(id)) system_audio::closeRecordingFeed(system_audio::openRecordingFeed(id));
}

}  // namespace

// The watch and the hear-back sink come before the player, which is given the sink's raw pointer
// and whose provider uses the watch.
SoundboardService::SoundboardService() {
    muteWatch_ = std::make_unique<MuteWatch>([this](const std::string& id, bool muted) { onEndpointMuteChanged(id, muted); });
    hearBack_ = std::make_unique<WasapiHearBack>();
    player_ = std::make_unique<Player>(openDecoderWith(defaultSourceFactory()), [this] { return collectTransports(); },
                                       hearBack_.get());
    // The factory runs at each start, so constructing the service opens no recording source.
    recorder_ = std::make_unique<Recorder>([]() -> std::unique_ptr<RecordingSource> {
        return std::make_unique<DesktopRecordingSource>();
    });
}

// The order matters: the player goes before the transports and the sink because it works through
// raw pointers to them. The transports are cleared under the lock because the watch still exists
// and its callback looks them up.
SoundboardService::~SoundboardService() {
    recorder_.reset();
    player_.reset();
    {
        std::lock_guard lock(stateMutex_);
        transportsByEndpoint_.clear();
    }
    hearBack_.reset();
    muteWatch_.reset();
}

// Only stores the settings; the next press picks them up.
void SoundboardService::setPad(int pad, const std::filesystem::path& clip, float gainDb, PlayMode mode) {
    if (!isPad(pad)) return;
    std::lock_guard lock(stateMutex_);
    const auto i = static_cast<std::size_t>(pad);
    padClips_[i] = clip;
    padGainsDb_[i] = gainDb;
    padModes_[i] = mode;
}

void SoundboardService::press(int pad) {
    if (!isPad(pad)) return;
    std::filesystem::path clip;
    float gainDb = 0.0f;
    PlayMode mode = PlayMode::Restart;
    {
        std::lock_guard lock(stateMutex_);
        const auto i = static_cast<std::size_t>(pad);
        clip = padClips_[i];
        gainDb = padGainsDb_[i];
        mode = padModes_[i];
    }
    // A pad with no clip ignores the press.
    if (!clip.empty()) player_->press(pad, clip, gainDb, mode);
}

void SoundboardService::stop(int pad) { player_->stop(pad); }

void SoundboardService::setVolumes(float outputVolume, float hearVolume, bool hearBack) {
    player_->setVolumes(outputVolume, hearVolume, hearBack);
}

SoundboardPadState SoundboardService::padState(int pad) const {
    // Three separate queries rather than one snapshot, so the fields can come from slightly
    // different moments.
    return {player_->isPlaying(pad), player_->progress(pad), player_->failed(pad)};
}

void SoundboardService::prepareTargets() { player_->prepareTargets(); }

bool SoundboardService::isEndpointMuted(const std::string& endpointId) const {
    std::lock_guard lock(stateMutex_);
    const auto it = endpointMuted_.find(endpointId);
    // An endpoint the watch has not reported yet counts as not muted.
    return it != endpointMuted_.end() && it->second;
}

bool SoundboardService::hasTransport(const std::string& endpointId) const {
    std::lock_guard lock(stateMutex_);
    return transportsByEndpoint_.count(endpointId) != 0;
}

bool SoundboardService::startRecording(const std::filesystem::path& target) { return recorder_->start(target); }
bool SoundboardService::stopRecording() { return recorder_->stop(); }
bool SoundboardService::isRecording() const { return recorder_->isRecording(); }
std::string SoundboardService::recordingNotice() const { return recorder_->notice(); }
double SoundboardService::recordedSeconds() const { return recorder_->recordedSeconds(); }

// Transports are opened once per endpoint and reused. The map keeps ownership and holds them until
// the destructor, even when an endpoint is no longer listed, so pointers returned earlier stay
// valid.
std::vector<SoundboardTransport*> SoundboardService::collectTransports() {
    const std::vector<std::string> endpoints = system_audio::listConfiguredCaptureEndpoints();
    std::vector<SoundboardTransport*> result;
    {
        std::lock_guard lock(stateMutex_);
        for (const std::string& id : endpoints) {
            auto it = transportsByEndpoint_.find(id);
            if (it == transportsByEndpoint_.end()) {
                auto transport = system_audio::SoundboardFileTransport::open(system_audio::soundboardFeedPathFor(id),
                                                                             zemb::endpointDeviceSampleRate(id));
                if (!transport) {
                    zemb::logging::write(zemb::LogLevel::Warn, "soundboard", "could not open the soundboard file for " + id);
                    // A failed open is not cached and does not stop the others: if the second of
                    // three endpoints fails, the first and third are returned, and the second is
                    // tried again at the next call.
                    continue;
                }
                // A mute reported before the transport existed was kept in endpointMuted_; it is
                // applied here before the player gets the transport.
                if (const auto muted = endpointMuted_.find(id); muted != endpointMuted_.end())
                    transport->setMuted(muted->second);
                it = transportsByEndpoint_.emplace(id, std::move(transport)).first;
            }
            result.push_back(it->second.get());
        }
    }
    // Outside the lock: the watch reports each new endpoint's state through onEndpointMuteChanged.
    muteWatch_->watch(endpoints);
    // Done at every collection, so a default output that has changed since the last one gets its
    // feed too.
    prepareRecordingFeed();
    return result;
}

// Takes stateMutex_ itself, so nothing may trigger it while holding that lock. The state is stored
// even without a transport, for collectTransports to apply later.
void SoundboardService::onEndpointMuteChanged(const std::string& endpointId, bool muted) {
    std::lock_guard lock(stateMutex_);
    endpointMuted_[endpointId] = muted;
    if (const auto it = transportsByEndpoint_.find(endpointId); it != transportsByEndpoint_.end())
        it->second->setMuted(muted);
}

}  // namespace soundboard
