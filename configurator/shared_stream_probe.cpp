/*
 * Runs a short shared-mode stream on one endpoint and notes whether the audio engine process has
 * the processing module loaded meanwhile. ProbeStream carries both directions through the same
 * steps: find the endpoint, activate a client, initialize it in the mix format, start, then repeat
 * short rounds until the time is up. Render rounds refill the buffer with a quiet sine tone,
 * capture rounds drain packets and discard them. A failing setup step ends the run with its stage
 * name and HRESULT; a failing round only ends the rounds early. The remaining functions recognise
 * the module by file name and format error codes.
 */
#include "configurator/shared_stream_probe.hpp"

#include "platform/audio_client.hpp"
#include "platform/clock.hpp"
#include "platform/process_facts.hpp"
#include "platform/winpath.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace tallomir::windows {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kToneStep = 6264.335751258048;  // 2π × 997
// 1/32 of full scale, about -30 dB.
constexpr double kToneAmplitude = 0.03125;
constexpr std::int64_t kProbeBufferHns = 1'000'000;  // 100 ms
// Has to stay well below the 100 ms buffer, or the render stream would run dry between refills. At
// 10 ms there are about ten rounds per buffer length.
constexpr std::uint32_t kRoundMilliseconds = 10;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Writes one sample of `bytes` bytes, little-endian.
void writeInteger(std::uint8_t* at, std::int64_t value, std::uint32_t bytes) {
    // Takes the low bytes in turn: with two bytes, 1024 becomes 00 04 and -2 becomes FE FF.
    for (std::uint32_t i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

// One probe's stream: the steps and the rounds, shared by both directions.
class ProbeStream {
public:
    // The stage starts out as the success text and is replaced only by fail, so a run that reaches
    // its end needs no further change to it.
    explicit ProbeStream(bool capture) : capture_(capture) {
        result_.stage = std::string(capture ? kCaptureProbeSucceeded : kRenderProbeSucceeded);
    }

    SharedStreamProbeResult run(std::string_view endpointId) {
        // The device enumerator of this machine is the registry itself: there is nothing to create.
        auto endpoint = platform::AudioEndpoint::find(endpointId);
        if (!endpoint) return fail("IMMDeviceEnumerator::GetDevice", platform::hresultFromWin32(endpoint.code()));
        // A success code without a client is reported as E_FAIL, so that a failed result does not
        // carry a success code. The buffer size query below treats zero frames the same way.
        if (auto hr = platform::AudioClient::activate(*endpoint, client_); hr != platform::S_OK || !client_)
            return fail("IMMDevice::Activate(IAudioClient)", hr != platform::S_OK ? hr : platform::E_FAIL);
        if (auto hr = client_->getMixFormat(format_); hr != platform::S_OK) return fail("IAudioClient::GetMixFormat", hr);
        if (auto hr = client_->initialize(platform::AUDCLNT_SHAREMODE_SHARED, 0, kProbeBufferHns, 0, &format_.Format);
            hr != platform::S_OK) {
            return fail(capture_ ? "IAudioClient::Initialize(shared capture)" : "IAudioClient::Initialize(shared)", hr);
        }
        if (!capture_) {
            if (auto hr = client_->getBufferSize(bufferFrames_); hr != platform::S_OK || bufferFrames_ == 0)
                return fail("IAudioClient::GetBufferSize", hr != platform::S_OK ? hr : platform::E_FAIL);
            // The whole buffer is filled before the start, so the stream has tone to play from its
            // first period.
            if (auto hr = renderFrames(bufferFrames_); hr != platform::S_OK) return fail("IAudioRenderClient render/start", hr);
        }
        if (auto hr = client_->start(); hr != platform::S_OK)
            return fail(capture_ ? "IAudioCaptureClient capture/start" : "IAudioRenderClient render/start", hr);

        const std::uint64_t started = platform::tickCount64();
        while (platform::tickCount64() - started < kProbeStreamMilliseconds) {
            // A round that returns false leaves the loop early but still leads to a successful
            // result, since the stream did start.
            if (!(capture_ ? drainRound() : renderRound())) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kRoundMilliseconds));
        }
        // Must come before stop and reset: the engine may let go of the module once the stream has
        // ended, and the check would then miss it.
        result_.apoModuleLoaded = isApoModuleLoadedInAudioEngine();
        client_->stop();
        client_.reset();
        result_.success = true;
        result_.hresult = 0;
        return result_;
    }

private:
    // Drops the client before reporting, so a failed probe does not keep the endpoint's stream
    // open.
    SharedStreamProbeResult fail(std::string_view stage, platform::HRESULT hr) {
        client_.reset();
        result_.success = false;
        result_.stage = std::string(stage);
        result_.hresult = hr;
        result_.message = systemMessageText(hr);
        return result_;
    }

    // getBuffer and releaseBuffer must be paired with the same frame count. If the format cannot
    // carry the tone, the frames are handed over flagged as silent and the stream keeps running.
    platform::HRESULT renderFrames(std::uint32_t frames) {
        std::uint8_t* data = nullptr;
        if (auto hr = client_->getBuffer(frames, &data); hr != platform::S_OK) return hr;
        const bool tone = fillProbeTone(data, frames, format_, phase_);
        return client_->releaseBuffer(frames, tone ? 0 : platform::AUDCLNT_BUFFERFLAGS_SILENT);
    }

    // False when the padding query fails, which ends the rounds without failing the probe.
    bool renderRound() {
        std::uint32_t padding = 0;
        if (client_->getCurrentPadding(padding) != platform::S_OK) return false;
        // Only the free part may be requested: with 4800 frames of buffer and 4320 still queued,
        // 480 are written. A failed write is ignored and the next round tries again.
        if (padding < bufferFrames_) (void)renderFrames(bufferFrames_ - padding);
        return true;
    }

    // Empties the packets waiting at this moment. Only a failure of the first size query ends the
    // rounds; an error further in ends just this round.
    bool drainRound() {
        std::uint32_t frames = 0;
        if (client_->getNextPacketSize(frames) != platform::S_OK) return false;
        while (frames != 0) {
            std::uint8_t* data = nullptr;
            std::uint32_t flags = 0;
            if (client_->getBuffer(&data, frames, flags) != platform::S_OK) break;
            (void)client_->releaseCaptureBuffer(frames);
            if (client_->getNextPacketSize(frames) != platform::S_OK) break;
        }
        return true;
    }

    bool capture_;
    SharedStreamProbeResult result_;
    std::unique_ptr<platform::AudioClient> client_;
    platform::com::WAVEFORMATEXTENSIBLE format_{};
    std::uint32_t bufferFrames_ = 0;
    // Carried from one refill to the next, so the tone continues without a jump at the seams.
    double phase_ = 0.0;
};

}  // namespace

SharedStreamProbeResult runSharedRenderProbe(std::string_view endpointId) { return ProbeStream(false).run(endpointId); }

SharedStreamProbeResult runSharedCaptureProbe(std::string_view endpointId) { return ProbeStream(true).run(endpointId); }

// Returns true only when tone was written; on false the phase is unchanged and the caller should
// mark the frames as silent. The phase is read and advanced by one step per frame, and the
// channels of a frame share the same sample.
bool fillProbeTone(std::uint8_t* buffer, std::uint32_t frames, const platform::com::WAVEFORMATEXTENSIBLE& format,
                   double& phase) {
    const auto& base = format.Format;
    if (buffer == nullptr || frames == 0 || base.nChannels == 0 || base.nBlockAlign == 0) return false;
    // Clearing first means that an unsupported format leaves zeros behind, as do bytes of a frame
    // that no channel covers.
    std::memset(buffer, 0, static_cast<std::size_t>(base.nBlockAlign) * frames);
    platform::com::GUID subFormat{};
    // The subformat is present only if the extension has its full 22 bytes. Otherwise the GUID
    // stays zero and matches neither float nor PCM.
    if (base.wFormatTag == platform::com::WAVE_FORMAT_EXTENSIBLE && base.cbSize >= 22) subFormat = format.SubFormat;
    const bool isFloat = base.wFormatTag == platform::com::WAVE_FORMAT_IEEE_FLOAT ||
                         (base.wFormatTag == platform::com::WAVE_FORMAT_EXTENSIBLE &&
                          subFormat == platform::com::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    const bool isPcm = base.wFormatTag == platform::com::WAVE_FORMAT_PCM ||
                       (base.wFormatTag == platform::com::WAVE_FORMAT_EXTENSIBLE &&
                        subFormat == platform::com::KSDATAFORMAT_SUBTYPE_PCM);
    if (base.nSamplesPerSec == 0) return false;
    const double step = kToneStep / base.nSamplesPerSec;
    auto nextSample = [&] {
        const double sample = std::sin(phase) * kToneAmplitude;
        phase += step;
        // Keeps the phase small so that precision does not fade over time. One subtraction is
        // enough while the step is below a full turn, that is for rates above 997 Hz.
        if (phase >= kTwoPi) phase -= kTwoPi;
        return sample;
    };
    if (isFloat && base.wBitsPerSample == 32) {
        // Steps by channel count and so expects tightly packed floats, while the integer path
        // below steps by nBlockAlign.
        auto* out = reinterpret_cast<float*>(buffer);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const auto sample = static_cast<float>(nextSample());
            for (std::uint32_t j = 0; j < base.nChannels; ++j) out[static_cast<std::size_t>(i) * base.nChannels + j] = sample;
        }
        return true;
    }
    if (!isPcm) return false;
    const std::uint32_t bytes = base.wBitsPerSample / 8u;
    double scale = 0.0;
    // The scale is 2 to the power of bits minus one. The tone peaks at 1024 for 16 bits and 262144
    // for 24 bits, far from clipping.
    switch (base.wBitsPerSample) {
        case 16: scale = 32768.0; break;
        case 24: scale = 8388608.0; break;
        case 32: scale = 2147483648.0; break;
        default: return false;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto value = static_cast<std::int64_t>(std::llround(nextSample() * scale));
        std::uint8_t* frame = buffer + static_cast<std::size_t>(i) * base.nBlockAlign;
        for (std::uint32_t j = 0; j < base.nChannels; ++j) writeInteger(frame + j * bytes, value, bytes);
    }
    return true;
}

bool isApoModuleFileName(std::string_view name) {
    if (platform::winpath::equalsIgnoreCase(name, "TallomirAPO.dll")) return true;
    // A staged copy: "TallomirAPO." + 64 hex digits + ".dll".
    constexpr std::string_view kPrefix = "TallomirAPO.";
    constexpr std::string_view kSuffix = ".dll";
    // The exact length, 12 + 64 + 4 = 80 characters, is checked first so that the substrings below
    // stay in range.
    if (name.size() != kPrefix.size() + 64 + kSuffix.size()) return false;
    if (!platform::winpath::equalsIgnoreCase(name.substr(0, kPrefix.size()), kPrefix) ||
        !platform::winpath::equalsIgnoreCase(name.substr(name.size() - kSuffix.size()), kSuffix))
        return false;
    for (const char c : name.substr(kPrefix.size(), 64))
        if (!isHexDigit(c)) return false;
    return true;
}

// False also covers a process whose modules cannot be listed, so it does not prove that the module
// is absent.
bool processHasApoModule(std::uint32_t processId) {
    const auto modules = platform::processModules(processId);
    if (!modules) return false;
    for (const auto& module : *modules)
        if (isApoModuleFileName(module.filename().string())) return true;
    return false;
}

bool isApoModuleLoadedInAudioEngine() {
    for (const auto& entry : platform::snapshotProcesses(false)) {
        // The search goes on past an engine process without the module, as another one may hold
        // it.
        if (!platform::winpath::equalsIgnoreCase(entry.name, "audiodg.exe")) continue;
        if (processHasApoModule(static_cast<std::uint32_t>(entry.pid))) return true;
    }
    return false;
}

std::string formatHresult(platform::HRESULT hresult) {
    char text[16];
    // The cast prints a negative code as its 32-bit pattern: -2147467259 becomes 0x80004005.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hresult));
    return text;
}

// System messages usually end in a line break, which would spoil a one-line report; trailing
// blanks go with it, and an empty message stays empty.
std::string systemMessageText(platform::HRESULT hresult) {
    std::string message = platform::hresultMessage(hresult);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' ' ||
                                message.back() == '\t'))
        message.pop_back();
    return message;
}

}  // namespace tallomir::windows
