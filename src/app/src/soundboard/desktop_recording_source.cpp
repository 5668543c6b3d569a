/*
 * Captures the desktop's sound as stereo float frames from one of two places, chosen once in
 * start. A live recording feed with a known rate wins; otherwise startLoopback opens a shared-mode
 * capture of the default output. usingFeed_ records the choice and steers sampleRate and read, so
 * both are meaningful only after start has returned true. stop releases either path and also runs
 * from the destructor.
 */
#include "soundboard/desktop_recording_source.hpp"

#include "audio_services/endpoint_engine_format.hpp"
#include "platform/audio_client.hpp"
#include "platform/clock.hpp"
#include "soundboard/device_format.hpp"

#include <algorithm>
#include <cstring>

namespace soundboard {

namespace {

constexpr std::int64_t kBufferDuration = 2'000'000;  // 200 ms in 100-ns units

}  // namespace

DesktopRecordingSource::DesktopRecordingSource() = default;
DesktopRecordingSource::~DesktopRecordingSource() { stop(); }

bool DesktopRecordingSource::start() {
    const std::string id = system_audio::defaultRenderEndpointId();
    const bool onProcessedOutput = system_audio::hasRuntimeFile(id);
    if (onProcessedOutput) feed_ = system_audio::openRecordingFeed(id);
    const std::int64_t now = platform::performanceCounter();
    // A feed that opens is not enough: its writer must also be live at this moment, or the
    // recording would take the loopback path below.
    if (feed_ && system_audio::isRecordingWriterLive(*feed_, now, platform::performanceFrequency())) {
        // The feed is written at the engine's device rate; without it the feed cannot be read.
        feedRate_ = zemb::endpointDeviceSampleRate(id);
        if (feedRate_ != 0) {
            feedReader_ = std::make_unique<system_audio::RecordingFeedReader>(*feed_);
            feedReader_->start(now);
            usingFeed_ = true;
            return true;
        }
    }
    // Reached when there is no feed, its writer is not live or its rate is unknown. The notice is
    // chosen before the loopback is tried, so it is set even if that fails.
    system_audio::closeRecordingFeed(std::move(feed_));
    usingFeed_ = false;
    noticeText_ = onProcessedOutput ? kProcessedRecordingNotice : "";
    return startLoopback();
}

bool DesktopRecordingSource::startLoopback() {
    // Loopback capture is opened on a render endpoint, not a capture one.
    auto endpoint = platform::defaultAudioEndpoint(platform::eRender, platform::eConsole);
    if (!endpoint) return false;
    std::unique_ptr<platform::AudioClient> client;
    if (platform::AudioClient::activate(*endpoint, client) < 0 || !client) return false;
    platform::com::WAVEFORMATEXTENSIBLE format{};
    if (client->getMixFormat(format) < 0) return false;
    // readLoopback reinterprets the packets as 32-bit floats, so any other mix format is refused
    // here.
    if (!audio_decode::isFloatWaveFormat(&format.Format) || format.Format.wBitsPerSample != 32) return false;
    if (client->initialize(platform::AUDCLNT_SHAREMODE_SHARED, platform::AUDCLNT_STREAMFLAGS_LOOPBACK, kBufferDuration,
                           0, &format.Format) < 0 ||
        client->start() < 0) {
        client->stop();
        pending_.clear();
        return false;
    }
    // Members are filled only once the client is running; every earlier failure leaves them as
    // they were.
    loopbackRate_ = format.Format.nSamplesPerSec;
    loopbackChannels_ = audio_decode::waveFormatChannelCount(&format.Format);
    loopback_ = std::move(client);
    return true;
}

std::uint32_t DesktopRecordingSource::sampleRate() const { return usingFeed_ ? feedRate_ : loopbackRate_; }

std::uint64_t DesktopRecordingSource::read(float* out, std::uint64_t frames) {
    if (usingFeed_ && feedReader_) {
        // The reader counts in 32 bits; a larger request is capped and simply gets fewer frames.
        const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFFu));
        return feedReader_->read(out, wanted, platform::performanceCounter()).frames;
    }
    return loopback_ ? readLoopback(out, frames) : 0;
}

// Serves frames left over from the last packet first, then takes packets until the request is met
// or none is waiting. A packet is taken whole and its surplus kept: if 100 frames are wanted and
// 480 arrive, 380 go to pending_ as 760 floats. Surplus exists only once the request is full, so
// order is kept.
std::uint64_t DesktopRecordingSource::readLoopback(float* out, std::uint64_t frames) {
    const std::uint64_t fromPending = std::min<std::uint64_t>(frames, pending_.size() / 2);
    std::copy_n(pending_.begin(), 2 * fromPending, out);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(2 * fromPending));
    std::uint64_t delivered = fromPending;
    while (delivered < frames) {
        std::uint32_t packet = 0;
        if (loopback_->getNextPacketSize(packet) < 0 || packet == 0) break;
        std::uint8_t* data = nullptr;
        std::uint32_t got = 0, flags = 0;
        if (loopback_->getBuffer(&data, got, flags) < 0) break;
        const auto* samples = reinterpret_cast<const float*>(data);
        for (std::uint32_t j = 0; j < got; ++j) {
            float left = 0.0f, right = 0.0f;
            // With the silent flag set the packet's data is not to be read, and zeros stand in for
            // it.
            if ((flags & platform::AUDCLNT_BUFFERFLAGS_SILENT) == 0) {
                left = samples[static_cast<std::uint64_t>(j) * loopbackChannels_];
                // Mono is doubled to both sides; beyond two channels only the first two are taken.
                right = loopbackChannels_ > 1 ? samples[static_cast<std::uint64_t>(j) * loopbackChannels_ + 1] : left;
            }
            if (delivered < frames) {
                out[2 * delivered] = left;
                out[2 * delivered + 1] = right;
                ++delivered;
            } else {
                pending_.push_back(left);
                pending_.push_back(right);
            }
        }
        loopback_->releaseCaptureBuffer(got);
    }
    return delivered;
}

void DesktopRecordingSource::stop() {
    // The reader was built on *feed_, so it goes before the feed is closed.
    feedReader_.reset();
    system_audio::closeRecordingFeed(std::move(feed_));
    if (loopback_) loopback_->stop();
    loopback_.reset();
    pending_.clear();
    usingFeed_ = false;
}

}  // namespace soundboard
