/*
 * Plays a microphone through the default playback endpoint until told to stop, and separately
 * keeps a capture stream open for the level meter. A session opens both endpoints, starts them,
 * then loops: drain the captured packets into a LoopbackPlayout, ask it how many frames to render,
 * write them and compact. An empty result means a requested stop, while any text is a failure
 * whose code and run length travel in InputMonitorSessionEnd. The reopen loop reads those two
 * values to choose between giving up and trying again after a pause. Both loops watch the same
 * stop flag, and audioMonitorRunners packages the thread bodies for the tab.
 */
#include "tabs/input_correction/loopback_session.hpp"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "audio_services/com_apartment.hpp"
#include "audio_services/sample_format.hpp"
#include "logging/logger.hpp"
#include "platform/audio_client.hpp"
#include "platform/audio_endpoints.hpp"
#include "soundboard/device_format.hpp"
#include "tabs/input_correction/loopback_playout.hpp"
#include "tabs/input_correction/monitor_workers.hpp"

namespace zemb {

namespace {

using platform::AudioClient;
using platform::AudioEndpoint;
using platform::HRESULT;

constexpr std::int64_t kBufferHns = 1'000'000;  // 100 ms
constexpr std::uint32_t kCaptureWaitMs = 50;
constexpr HRESULT kNotConnected = static_cast<HRESULT>(0x8007048Fu);
constexpr HRESULT kFrameBudget = static_cast<HRESULT>(0x80070057u);
constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;
constexpr std::uint16_t kWaveFormatIeeeFloat = 3;

// Brings the platform layer's codes into HRESULT form: a value with the top bit set already is
// one, a plain system code such as 2 becomes 0x80070002, and 0 becomes E_FAIL so that a failure
// never reads as success.
HRESULT hresultOf(std::uint32_t code) {
    if (code & 0x80000000u) return static_cast<HRESULT>(code);
    return code == 0 ? platform::E_FAIL : static_cast<HRESULT>(0x80070000u | (code & 0xFFFFu));
}

std::string failureText(const char* phrase, HRESULT hr) {
    char text[256];
    std::snprintf(text, sizeof text, "Loopback failed: %s (0x%08" PRIX32 ").", phrase, static_cast<std::uint32_t>(hr));
    return text;
}

// The float playback format: the playback endpoint's channels at the microphone's rate.
platform::com::WAVEFORMATEXTENSIBLE playbackFloatFormat(const platform::com::WAVEFORMATEXTENSIBLE& playbackMix,
                                                        std::uint32_t rate) {
    // Starting from the endpoint's mix keeps its channel layout, and the fields that depend on
    // sample size and rate are then recomputed to agree with each other. Stereo at 44100 Hz gives
    // a block of 8 bytes and 352800 bytes per second.
    platform::com::WAVEFORMATEXTENSIBLE format = playbackMix;
    const std::uint16_t channels = static_cast<std::uint16_t>(audio_decode::waveFormatChannelCount(&playbackMix.Format));
    format.Format.wFormatTag = kWaveFormatExtensible;
    format.Format.nChannels = channels;
    format.Format.nSamplesPerSec = rate;
    format.Format.wBitsPerSample = 32;
    format.Format.nBlockAlign = static_cast<std::uint16_t>(channels * 4);
    format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * rate;
    format.Format.cbSize = 22;
    format.wValidBitsPerSample = 32;
    // Tests playbackMix, not format, whose tag and size were overwritten above. Only an extensible
    // mix carries a channel mask; otherwise mono gets front centre and anything else front left
    // and right.
    const bool extensible = playbackMix.Format.wFormatTag == kWaveFormatExtensible && playbackMix.Format.cbSize >= 22;
    format.dwChannelMask = extensible ? playbackMix.dwChannelMask : (channels == 1 ? 4u : 3u);
    format.SubFormat = platform::com::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    return format;
}

}  // namespace

// kNotConnected is not among these codes, which is why the reopen loop checks for it separately.
bool isDeviceLostError(std::int32_t hr) {
    const auto code = static_cast<std::uint32_t>(hr);
    return code == 0x88890004u || code == 0x88890010u || code == 0x88890026u;
}

std::string runWasapiInputMonitorSession(const std::string& endpointId, const std::atomic<bool>& stop,
                                         std::atomic<std::uint32_t>& sessions,
                                         const std::function<void()>& onSessionStarted, InputMonitorSessionEnd& end) {
    // Declared first so that it is destroyed last, after the audio clients below have been
    // released.
    audioio::ComApartment apartment;
    if (!apartment.usable()) return "Loopback failed: Windows audio COM initialization failed.";

    std::chrono::steady_clock::time_point started;
    bool streaming = false;
    std::unique_ptr<AudioClient> capture;
    std::unique_ptr<AudioClient> playback;
    // Every failure past this point goes through here, so `end` holds the code the reopen loop
    // decides on. The run length is written only once both streams have started. The clients are
    // captured by reference, so a replaced playback client is the one stopped.
    auto fail = [&](const char* phrase, HRESULT hr) {
        end.hr = hr;
        if (streaming)
            end.runMilliseconds = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count());
        if (capture) capture->stop();
        if (playback) playback->stop();
        return failureText(phrase, hr);
    };

    auto microphone = AudioEndpoint::find(endpointId);
    if (!microphone) return fail("opening the selected input endpoint", hresultOf(microphone.code()));
    const auto state = microphone->state();
    if (!state) return fail("reading the input endpoint's state", hresultOf(state.code()));
    // An endpoint can be found yet be unplugged or disabled; this code lets a reopen keep waiting
    // for it.
    if (*state != platform::DEVICE_STATE_ACTIVE) return fail("the selected input endpoint is no longer available", kNotConnected);
    auto speaker = platform::defaultAudioEndpoint(platform::eRender, platform::eConsole);
    if (!speaker) return fail("opening the default playback endpoint", hresultOf(speaker.code()));
    if (HRESULT hr = AudioClient::activate(*microphone, capture); platform::failed(hr))
        return fail("activating input audio", hr);
    if (HRESULT hr = AudioClient::activate(*speaker, playback); platform::failed(hr))
        return fail("activating playback audio", hr);
    platform::com::WAVEFORMATEXTENSIBLE inputMix{};
    platform::com::WAVEFORMATEXTENSIBLE playbackMix{};
    if (HRESULT hr = capture->getMixFormat(inputMix); platform::failed(hr)) return fail("reading the input format", hr);
    if (HRESULT hr = playback->getMixFormat(playbackMix); platform::failed(hr))
        return fail("reading the playback format", hr);
    platform::AudioStreamEvent event;
    if (HRESULT hr = capture->initialize(platform::AUDCLNT_SHAREMODE_SHARED, platform::AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                         kBufferHns, 0, &inputMix.Format);
        platform::failed(hr))
        return fail("initializing input capture", hr);
    // A stream initialized for event callbacks cannot be started before its event is set.
    if (HRESULT hr = capture->setEventHandle(&event); platform::failed(hr)) return fail("arming input capture", hr);

    const std::uint32_t inRate = std::max<std::uint32_t>(inputMix.Format.nSamplesPerSec, 1);
    const std::uint32_t inChannels = audio_decode::waveFormatChannelCount(&inputMix.Format);
    // Asking for the microphone's rate leaves the conversion to the audio engine; the playout then
    // sees equal rates and copies frames without resampling.
    platform::com::WAVEFORMATEXTENSIBLE outFormat = playbackFloatFormat(playbackMix, inRate);
    if (platform::failed(playback->initialize(platform::AUDCLNT_SHAREMODE_SHARED,
                                              platform::AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                                  platform::AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                              kBufferHns, 0, &outFormat.Format))) {
        // The engine would not convert: play the endpoint's own format and resample here.
        playback.reset();
        // A client whose initialization failed may refuse a second attempt, so a fresh one is
        // activated.
        if (HRESULT hr = AudioClient::activate(*speaker, playback); platform::failed(hr))
            return fail("activating playback audio", hr);
        if (HRESULT hr = playback->initialize(platform::AUDCLNT_SHAREMODE_SHARED, 0, kBufferHns, 0, &playbackMix.Format);
            platform::failed(hr))
            return fail("initializing playback", hr);
        outFormat = playbackMix;
    }
    const std::uint32_t outRate = std::max<std::uint32_t>(outFormat.Format.nSamplesPerSec, 1);
    const std::uint32_t outChannels = audio_decode::waveFormatChannelCount(&outFormat.Format);
    std::uint32_t bufferFrames = 0;
    if (HRESULT hr = playback->getBufferSize(bufferFrames); platform::failed(hr))
        return fail("reading playback buffer size", hr);
    // Opening can take a while; a stop requested meanwhile ends here, before any stream runs or
    // the session is counted.
    if (stop.load()) return {};
    if (HRESULT hr = capture->start(); platform::failed(hr)) return fail("starting input capture", hr);
    if (HRESULT hr = playback->start(); platform::failed(hr)) return fail("starting playback", hr);
    started = std::chrono::steady_clock::now();
    streaming = true;
    // Counted and announced only after both streams have started, so failed openings do not show
    // up as sessions.
    sessions.fetch_add(1);
    if (onSessionStarted) onSessionStarted();

    LoopbackPlayout playout(inRate, inChannels, outRate);
    std::vector<float> packet;
    std::vector<float> rendered;
    while (!stop.load()) {
        // The timeout lets the loop notice a stop, and feed playback, even when the microphone
        // delivers no events.
        event.wait(kCaptureWaitMs);
        std::uint32_t frames = 0;
        if (HRESULT hr = capture->getNextPacketSize(frames); platform::failed(hr))
            return fail("reading input packet size", hr);
        // One wake can cover several packets, so all are taken before rendering.
        while (frames > 0) {
            std::uint8_t* data = nullptr;
            std::uint32_t flags = 0;
            std::uint32_t got = 0;
            if (HRESULT hr = capture->getBuffer(&data, got, flags); platform::failed(hr))
                return fail("reading input audio", hr);
            packet.assign(std::size_t{got} * inChannels, 0.0f);
            // A silent packet's data must not be read; the zeros assigned above stand in for it,
            // which keeps the timing intact.
            if ((flags & platform::AUDCLNT_BUFFERFLAGS_SILENT) == 0)
                for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = audioio::readSample(data, i, inputMix.Format);
            playout.appendFrames(packet, got);
            if (HRESULT hr = capture->releaseCaptureBuffer(got); platform::failed(hr))
                return fail("releasing input audio", hr);
            if (HRESULT hr = capture->getNextPacketSize(frames); platform::failed(hr))
                return fail("reading input packet size", hr);
        }
        std::uint32_t padding = 0;
        if (HRESULT hr = playback->getCurrentPadding(padding); platform::failed(hr))
            return fail("reading playback position", hr);
        // The subtraction is unsigned: a padding above the buffer size would wrap to a huge free
        // space.
        const std::uint32_t freeFrames = padding > bufferFrames ? 0 : bufferFrames - padding;
        const auto planned = playout.plan(padding, freeFrames);
        if (!planned) return fail("invalid capture/playback frame budget", kFrameBudget);
        // A plan of zero is normal while the playout is still filling up to its start threshold.
        if (*planned != 0) {
            std::uint8_t* data = nullptr;
            if (HRESULT hr = playback->getBuffer(*planned, &data); platform::failed(hr))
                return fail("requesting playback audio", hr);
            rendered.assign(std::size_t{*planned} * outChannels, 0.0f);
            playout.fill(rendered, *planned, outChannels);
            // The samples go out through a converter because the fallback path may have left the
            // endpoint's own format, which need not be float.
            for (std::uint32_t i = 0; i < *planned; ++i)
                for (std::uint32_t j = 0; j < outChannels; ++j)
                    audio_decode::writeSampleInMixFormat(data, i, static_cast<std::uint16_t>(j), &outFormat.Format,
                                                         rendered[std::size_t{i} * outChannels + j]);
            if (HRESULT hr = playback->releaseBuffer(*planned, 0); platform::failed(hr))
                return fail("submitting playback audio", hr);
        }
        playout.compact();
    }
    capture->stop();
    playback->stop();
    return {};
}

// Up to five reopens follow a lost device, with growing pauses. Other failures are returned at
// once, and a stop during a pause or after a failed session returns empty, dropping the failure
// text.
std::string runLoopbackWithReopen(const InputMonitorSessionRunner& session, const std::atomic<bool>& stop) {
    static constexpr std::uint32_t kPausesMs[] = {100, 250, 500, 1000, 2000};
    constexpr std::uint32_t kAttempts = 5;
    InputMonitorSessionEnd end;
    std::string result = session(end);
    if (result.empty()) return {};
    std::uint32_t attempt = 0;
    bool reopening = false;
    while (!stop.load()) {
        // A microphone that is still unplugged when a reopen tries it is still lost: it may come
        // back within the remaining pauses. Only the first session ends at once on it.
        const bool stillAway = reopening && end.hr == kNotConnected;
        if (!isDeviceLostError(end.hr) && !stillAway) return result;
        // A session that streamed for two seconds or more restarts the count. Otherwise the
        // indices run 0 to 4, pausing 3850 ms in total, and the next loss reaches 5 and gives up.
        const std::uint32_t index = end.runMilliseconds >= 2000 ? 0 : attempt;
        if (index >= kAttempts)
            return result + " Reopening the microphone failed " + std::to_string(kAttempts) + " times.";
        attempt = index + 1;
        logging::write(LogLevel::Info, "InputCorrection loopback",
                       result + " Reopening (attempt " + std::to_string(index + 1) + " of " +
                           std::to_string(kAttempts) + ").");
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPausesMs[index]);
        // The pause is slept in 20 ms slices so that a stop does not have to wait out the longest
        // one of two seconds.
        while (std::chrono::steady_clock::now() < until) {
            if (stop.load()) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Without this reset, a long run length from the previous session would survive a reopen
        // that fails before streaming, and the attempt count would start over each time.
        end = {};
        reopening = true;
        result = session(end);
        if (result.empty()) return {};
    }
    return {};
}

// Captures and discards: packets are released unread, since only the running stream matters here.
// Failures end the probe without a message.
void runMeterProbe(const std::string& endpointId, const std::atomic<bool>& stop) {
    audioio::ComApartment apartment;
    if (!apartment.usable()) return;
    auto microphone = AudioEndpoint::find(endpointId);
    if (!microphone) return;
    std::unique_ptr<AudioClient> client;
    if (platform::failed(AudioClient::activate(*microphone, client))) return;
    platform::com::WAVEFORMATEXTENSIBLE mix{};
    if (platform::failed(client->getMixFormat(mix))) return;
    if (platform::failed(client->initialize(platform::AUDCLNT_SHAREMODE_SHARED, 0, kBufferHns, 0, &mix.Format))) return;
    if (platform::failed(client->start())) return;
    while (!stop.load()) {
        std::uint32_t frames = 0;
        if (platform::failed(client->getNextPacketSize(frames))) break;
        while (frames > 0) {
            std::uint8_t* data = nullptr;
            std::uint32_t flags = 0;
            std::uint32_t got = 0;
            // This leaves only the inner loop; the outer one polls again after its sleep and ends
            // if asking for the packet size fails too.
            if (platform::failed(client->getBuffer(&data, got, flags))) break;
            client->releaseCaptureBuffer(got);
            if (platform::failed(client->getNextPacketSize(frames))) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    client->stop();
}

MonitorRunners audioMonitorRunners() {
    MonitorRunners runners;
    runners.loopback = [](const std::string& id, const std::atomic<bool>& stop, std::atomic<std::uint32_t>& sessions,
                          const std::function<void()>& onStarted) {
        // The inner lambda may capture by reference because the reopen loop runs to completion
        // within this call.
        return runLoopbackWithReopen(
            [&](InputMonitorSessionEnd& end) { return runWasapiInputMonitorSession(id, stop, sessions, onStarted, end); },
            stop);
    };
    runners.probe = runMeterProbe;
    return runners;
}

}  // namespace zemb
