/*
 * Plays stereo float frames on the default output through a shared-mode client held in one Stream.
 * A successful start opens the client in the device's own mix format and sets running, write
 * copies what the buffer has room for, and stop releases the client. Outside that span write does
 * nothing, and a failed start is not reported to the caller.
 */
#include "soundboard/wasapi_hear_back.hpp"

#include "platform/audio_client.hpp"
#include "soundboard/device_format.hpp"

#include <algorithm>
#include <cstring>

namespace soundboard {

namespace com = platform::com;

namespace {

constexpr std::int64_t kHearBackBufferDuration = 2'000'000;  // 200 ms in 100-ns units

// On success the client is activated but not initialized, which is enough to ask for the mix
// format; start goes on to initialize the same client.
bool openDefaultOutputClient(std::unique_ptr<platform::AudioClient>& client, com::WAVEFORMATEXTENSIBLE& format) {
    client.reset();
    auto endpoint = platform::defaultAudioEndpoint(platform::eRender, platform::eConsole);
    if (!endpoint) return false;
    if (platform::AudioClient::activate(*endpoint, client) < 0 || !client) return false;
    if (client->getMixFormat(format) < 0) {
        client.reset();
        return false;
    }
    return true;
}

}  // namespace

struct WasapiHearBack::Stream {
    std::unique_ptr<platform::AudioClient> client;
    std::uint32_t bufferFrames = 0;
    std::uint32_t channels = 0;
    std::uint32_t sampleRate = 0;
    bool running = false;
};

WasapiHearBack::WasapiHearBack() : stream_(std::make_unique<Stream>()) {}
WasapiHearBack::~WasapiHearBack() { stop(); }

bool WasapiHearBack::isRunning() const { return stream_->running; }

std::uint32_t WasapiHearBack::sampleRate() const {
    // While closed, each call asks the device again through a temporary client. A failed query
    // keeps the rate learnt last.
    if (!stream_->running) {
        std::unique_ptr<platform::AudioClient> client;
        com::WAVEFORMATEXTENSIBLE format{};
        if (openDefaultOutputClient(client, format)) stream_->sampleRate = format.Format.nSamplesPerSec;
    }
    return stream_->sampleRate != 0 ? stream_->sampleRate : 48000;
}

void WasapiHearBack::start() {
    Stream& s = *stream_;
    if (s.running) return;
    com::WAVEFORMATEXTENSIBLE format{};
    if (!openDefaultOutputClient(s.client, format)) return;
    // Only a 32-bit float mix format is written; anything else leaves the sink closed.
    if (audio_decode::isFloatWaveFormat(&format.Format) && format.Format.wBitsPerSample == 32 &&
        s.client->initialize(platform::AUDCLNT_SHAREMODE_SHARED, 0, kHearBackBufferDuration, 0, &format.Format) >= 0 &&
        s.client->getBufferSize(s.bufferFrames) >= 0 && s.client->start() >= 0) {
        s.sampleRate = format.Format.nSamplesPerSec;
        s.channels = audio_decode::waveFormatChannelCount(&format.Format);
        s.running = true;
    }
    // Drops a client that was activated but failed a later step, so the next start opens a new
    // one.
    if (!s.running) s.client.reset();
}

void WasapiHearBack::write(const float* frames, std::uint32_t count) {
    Stream& s = *stream_;
    if (!s.running) return;
    std::uint32_t padding = 0;
    if (s.client->getCurrentPadding(padding) < 0) return;
    // Padding is what is queued and not yet played. With 9600 buffer frames and 9000 queued there
    // is room for 600, so of 1000 frames offered the last 400 are lost. The comparison keeps the
    // unsigned subtraction from wrapping.
    const std::uint32_t room = padding >= s.bufferFrames ? 0 : s.bufferFrames - padding;
    const std::uint32_t n = std::min(count, room);
    if (n == 0) return;
    std::uint8_t* data = nullptr;
    if (s.client->getBuffer(n, &data) < 0 || data == nullptr) return;
    auto* out = reinterpret_cast<float*>(data);
    for (std::uint32_t i = 0; i < n; ++i) {
        const float l = frames[2ull * i], r = frames[2ull * i + 1];
        float* frame = out + static_cast<std::uint64_t>(i) * s.channels;
        if (s.channels == 1) {
            frame[0] = (l + r) * 0.5f;
            continue;
        }
        frame[0] = l;
        frame[1] = r;
        // Further channels are written as silence, because the buffer is not promised to hold
        // zeros.
        for (std::uint32_t c = 2; c < s.channels; ++c) frame[c] = 0.0f;
    }
    // Hands over exactly the count that getBuffer was asked for; WASAPI needs this pairing before
    // the next getBuffer.
    s.client->releaseBuffer(n, 0);
}

void WasapiHearBack::stop() {
    Stream& s = *stream_;
    // Can be called repeatedly, as the destructor does after an earlier stop.
    if (s.running && s.client) s.client->stop();
    s.client.reset();
    s.running = false;
}

}  // namespace soundboard
