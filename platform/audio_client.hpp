#pragma once
// Audio clients of an endpoint (IAudioClient with IAudioRenderClient / IAudioCaptureClient) in
// shared mode, served by this process's audio engine (audio_engine.hpp).
//
// A stream opens in the endpoint's mix format (float, the device's rate and channels). Any other
// format fails with AUDCLNT_E_UNSUPPORTED_FORMAT unless AUTOCONVERTPCM is asked for: then 16-,
// 24- and 32-bit integer and float samples of any channel count and rate are converted (the
// rate linearly: render streams to the mix rate, capture and loopback streams from it, so a
// capture packet holds one engine period at the client's rate). Loopback (a capture stream on a render
// endpoint) gives what the endpoint plays, after its effects. When the endpoint is disabled or
// removed the stream's calls fail with AUDCLNT_E_DEVICE_INVALIDATED; when the engine stops,
// with AUDCLNT_E_SERVICE_NOT_RUNNING.
#include "platform/audio_endpoints.hpp"
#include "platform/audio_stream_channel.hpp"

#include <memory>

namespace platform {

inline constexpr std::uint32_t AUDCLNT_SHAREMODE_SHARED = 0;
inline constexpr std::uint32_t AUDCLNT_SHAREMODE_EXCLUSIVE = 1;
inline constexpr std::uint32_t AUDCLNT_STREAMFLAGS_LOOPBACK = 0x00020000;
inline constexpr std::uint32_t AUDCLNT_STREAMFLAGS_EVENTCALLBACK = 0x00040000;
inline constexpr std::uint32_t AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY = 0x08000000;
inline constexpr std::uint32_t AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM = 0x80000000;
inline constexpr std::uint32_t AUDCLNT_BUFFERFLAGS_SILENT = 0x2;

class AudioClient {
public:
    // Activate(IAudioClient): AUDCLNT_E_DEVICE_INVALIDATED when the endpoint is not active.
    static HRESULT activate(const AudioEndpoint& endpoint, std::unique_ptr<AudioClient>& client);
    ~AudioClient();
    AudioClient(const AudioClient&) = delete;
    AudioClient& operator=(const AudioClient&) = delete;

    HRESULT getMixFormat(com::WAVEFORMATEXTENSIBLE& format) const;
    // S_OK for the mix format, AUDCLNT_E_UNSUPPORTED_FORMAT for anything else in shared mode.
    HRESULT isFormatSupported(std::uint32_t shareMode, const com::WAVEFORMATEX* format) const;
    HRESULT initialize(std::uint32_t shareMode, std::uint32_t streamFlags, std::int64_t bufferDuration,
                       std::int64_t periodicity, const com::WAVEFORMATEX* format);
    HRESULT getBufferSize(std::uint32_t& frames) const;
    HRESULT setEventHandle(AudioStreamEvent* event);
    HRESULT start();
    HRESULT stop();
    HRESULT reset();
    // Render: frames queued and not yet played. Capture: frames waiting to be read.
    HRESULT getCurrentPadding(std::uint32_t& frames) const;

    // IAudioRenderClient
    HRESULT getBuffer(std::uint32_t frames, std::uint8_t** data);
    HRESULT releaseBuffer(std::uint32_t frames, std::uint32_t flags);
    // IAudioCaptureClient (one engine period per packet)
    HRESULT getNextPacketSize(std::uint32_t& frames) const;
    HRESULT getBuffer(std::uint8_t** data, std::uint32_t& frames, std::uint32_t& flags);
    HRESULT releaseCaptureBuffer(std::uint32_t frames);

private:
    explicit AudioClient(const AudioEndpoint& endpoint);
    HRESULT streamHealth() const;
    struct Conversion;

    AudioEndpoint endpoint_;
    com::WAVEFORMATEXTENSIBLE mix_{};
    com::WAVEFORMATEXTENSIBLE format_{};  // the client's format
    std::shared_ptr<AudioStreamChannel> channel_;
    std::unique_ptr<Conversion> conversion_;
    std::uint32_t bufferFrames_ = 0;  // in the client's rate
    bool eventDriven_ = false;
    bool eventSet_ = false;
    bool capture_ = false;
    std::uint32_t pendingFrames_ = 0;  // a buffer handed out and not released yet
};

}  // namespace platform
