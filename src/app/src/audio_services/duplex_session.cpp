/*
 * Plays and records mono audio on two shared-mode endpoints by polling. Both the blocking
 * measurement and the background stream open a device pair, start it, then loop: drain the waiting
 * capture packets, top up the free part of the render buffer, sleep a few milliseconds. The device
 * pair is used by the one thread that opened it, inside that thread's apartment. A stream shares
 * with its owner two atomic flags, plus an error text and a format behind a mutex. Opening must
 * succeed before starting, since starting uses the initialised clients.
 */
#include "audio_services/duplex_session.hpp"

#include "audio_services/com_apartment.hpp"
#include "audio_services/sample_format.hpp"
#include "platform/audio_client.hpp"
#include "platform/audio_endpoints.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace zemb::audioio {

namespace {

using platform::AudioClient;
using platform::AudioEndpoint;

// Requested length, not the granted one: at 48000 Hz it asks for 4800 frames, while the loops work
// with the size the client reports after initialisation.
constexpr std::int64_t kBufferDuration = 1'000'000;  // 100 ms in 100-ns units

std::optional<AudioEndpoint> findDeviceById(const std::string& id) {
    if (id.empty()) return std::nullopt;
    auto endpoint = AudioEndpoint::find(id);
    if (!endpoint) return std::nullopt;
    return *endpoint;
}

// The audio clients of raw capture (IAudioClient2 with AUDCLNT_STREAMOPTIONS_RAW): the engine
// here offers no raw mode, so the capture effects always stay in the path.
std::uint32_t requestRawCapture(AudioClient&) { return 1; }

// One opened output and input pair; it never outlives the operation or thread that opened it.
struct DuplexDevices {
    std::unique_ptr<AudioClient> output;
    std::unique_ptr<AudioClient> input;
    platform::com::WAVEFORMATEXTENSIBLE outputMix{};
    platform::com::WAVEFORMATEXTENSIBLE inputMix{};
    // Capacity of the output buffer as reported by the client; capacity minus padding is the room
    // a pass may write.
    std::uint32_t bufferFrames = 0;
    // -1 sends the mono signal to all channels; otherwise an index already limited to the mix
    // format.
    std::int32_t outputChannel = -1;
    std::int32_t inputChannel = 0;
    DuplexFormat format;
    std::string error;
    // Set only once both directions run, so the destructor does not stop a pair that failed to
    // open or start.
    bool started = false;
    std::vector<float> captureBlock;  // reused for every packet of a pass
    std::vector<std::uint8_t> silence;

    ~DuplexDevices() {
        if (started) stop();
    }

    // Returns false so that a failing step can record its text and leave in one statement.
    bool fail(const char* text) {
        error = text;
        return false;
    }

    // Leaves both clients initialised but not running. On failure `error` names the step, and the
    // clients obtained so far are released with the struct.
    bool open(const DuplexConfig& config) {
        auto outputDevice = findDeviceById(config.outputDeviceId);
        if (!outputDevice) return fail("output device not found");
        auto inputDevice = findDeviceById(config.inputDeviceId);
        if (!inputDevice) return fail("input device not found");
        if (platform::failed(AudioClient::activate(*outputDevice, output)) ||
            platform::failed(AudioClient::activate(*inputDevice, input)))
            return fail("could not open the devices");
        format.rawCaptureUnavailable = requestRawCapture(*input);
        // Each stream is initialised with its own mix format, so that has to be read first; the
        // same records later tell readSample and writeSample how the buffers are laid out.
        if (platform::failed(output->getMixFormat(outputMix)) || platform::failed(input->getMixFormat(inputMix)))
            return fail("no mix format");
        // The zero stream flags ask for no event callback, which is why the loops poll.
        if (platform::failed(output->initialize(platform::AUDCLNT_SHAREMODE_SHARED, 0, kBufferDuration, 0,
                                                &outputMix.Format)) ||
            platform::failed(input->initialize(platform::AUDCLNT_SHAREMODE_SHARED, 0, kBufferDuration, 0,
                                               &inputMix.Format)))
            return fail("could not initialise shared-mode streams");
        if (platform::failed(output->getBufferSize(bufferFrames))) return fail("no stream services");
        format.outputSampleRate = outputMix.Format.nSamplesPerSec;
        format.inputSampleRate = inputMix.Format.nSamplesPerSec;
        format.outputChannels = outputMix.Format.nChannels;
        format.inputChannels = inputMix.Format.nChannels;
        const auto lastOutput = static_cast<std::int32_t>(format.outputChannels) - 1;
        const auto lastInput = static_cast<std::int32_t>(format.inputChannels) - 1;
        // An index past the end falls back to the last channel: on a stereo output 7 becomes 1,
        // and any negative value becomes -1.
        outputChannel = config.outputChannel < 0 ? -1 : std::min(config.outputChannel, lastOutput);
        // On a stereo input 5 becomes 1 and -3 becomes 0. The inner max keeps the upper bound from
        // dropping below the lower one, which std::clamp requires.
        inputChannel = std::clamp(config.inputChannel, 0, std::max(lastInput, 0));
        return true;
    }

    // Capture starts first, so it is already running when the first frame is rendered. If the
    // output then fails, the input is stopped here, because `started` is still false and the
    // destructor would leave it running.
    bool start() {
        if (platform::failed(input->start())) return fail("capture did not start");
        if (platform::failed(output->start())) {
            input->stop();
            return fail("render did not start");
        }
        started = true;
        return true;
    }

    void stop() {
        output->stop();
        input->stop();
        started = false;
    }

    // Hands every waiting capture packet on as mono samples of the chosen channel.
    template <typename Hand>
    void drainCapture(Hand&& hand) {
        std::uint32_t frames = 0;
        // Shared-mode capture arrives in packets, and several may have queued up during one sleep,
        // so this loops until the next packet size is 0 or the query fails.
        while (platform::succeeded(input->getNextPacketSize(frames)) && frames > 0) {
            std::uint8_t* data = nullptr;
            std::uint32_t flags = 0;
            if (platform::failed(input->getBuffer(&data, frames, flags))) return;
            captureBlock.resize(frames);
            // For a packet flagged silent the buffer contents carry no meaning, so zeros are
            // stored without reading the data.
            const bool silent = (flags & platform::AUDCLNT_BUFFERFLAGS_SILENT) != 0;
            const std::size_t channels = format.inputChannels;
            // Samples are interleaved: with two channels and inputChannel 1, frame 3 is read from
            // sample 3 * 2 + 1 = 7.
            for (std::uint32_t i = 0; i < frames; ++i)
                captureBlock[i] = silent ? 0.0f
                                         : readSample(data, i * channels + static_cast<std::size_t>(inputChannel),
                                                      inputMix.Format);
            // The samples are already copied, so the packet goes back before the callback runs and
            // a slow callback does not hold the device buffer. The span is good only during the
            // call, as the next packet overwrites the block.
            input->releaseCaptureBuffer(frames);
            hand(std::span<const float>(captureBlock));
        }
    }

    // Frames queued but not yet played; a failed query counts as 0, the same as an empty buffer.
    std::uint32_t padding() const {
        std::uint32_t frames = 0;
        return platform::succeeded(output->getCurrentPadding(frames)) ? frames : 0;
    }

    // Writes n mono frames; returns the frames written (0 when no buffer was given).
    std::uint32_t writeRender(const float* mono, std::uint32_t n) {
        std::uint8_t* data = nullptr;
        if (n == 0 || platform::failed(output->getBuffer(n, &data))) return 0;
        const std::size_t channels = format.outputChannels;
        for (std::uint32_t f = 0; f < n; ++f)
            for (std::size_t c = 0; c < channels; ++c) {
                // The other channels are written as explicit zeros, because every sample of the
                // acquired buffer is going to be played.
                const bool chosen = outputChannel == -1 || static_cast<std::size_t>(outputChannel) == c;
                writeSample(data, f * channels + c, chosen ? mono[f] : 0.0f, outputMix.Format);
            }
        output->releaseBuffer(n, 0);
        return n;
    }
};

class WasapiStream final : public DuplexStream {
public:
    // The flag is set before the thread exists; set afterwards, it could overwrite the false of a
    // thread that failed at once. The config and callbacks move into the thread's closure, so they
    // live as long as it runs.
    WasapiStream(DuplexConfig config, RenderCallback render, CaptureCallback capture) {
        running_.store(true);
        thread_ = std::thread([this, config = std::move(config), render = std::move(render),
                               capture = std::move(capture)] { run(config, render, capture); });
    }
    // The thread uses this object's members, so it has to be joined before they are destroyed.
    ~WasapiStream() override { stop(); }

    bool isRunning() const override { return running_.load(); }
    std::string lastError() const override {
        std::lock_guard lock(mutex_);
        return lastError_;
    }
    DuplexFormat format() const override {
        std::lock_guard lock(mutex_);
        return format_;
    }
    // May be called again after it has finished: the thread is then no longer joinable and nothing
    // happens. The wait covers the pass in progress, including its callbacks.
    void stop() override {
        stopRequested_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    void run(const DuplexConfig& config, const RenderCallback& render, const CaptureCallback& capture) {
        // Declared before the devices, so the audio clients are released before the apartment is
        // left.
        ComApartment apartment;
        if (!apartment.usable()) return failWith("COM initialisation failed");
        DuplexDevices devices;
        if (!devices.open(config) || !devices.start()) return failWith(devices.error);
        {
            std::lock_guard lock(mutex_);
            format_ = devices.format;
        }
        std::vector<float> block;  // lives across passes, only resized
        // One pass about every 5 ms against a buffer requested at 100 ms, which leaves slack for
        // late wake-ups.
        while (!stopRequested_.load()) {
            devices.drainCapture([&](std::span<const float> packet) {
                if (capture) capture(packet);
            });
            const std::uint32_t queued = devices.padding();
            // With 4800 frames of capacity and 4560 queued, 240 are free. The comparison keeps the
            // unsigned subtraction from wrapping.
            const std::uint32_t room = devices.bufferFrames > queued ? devices.bufferFrames - queued : 0;
            // Zeroing the whole block each pass means that a missing render callback, or one that
            // fills only part of it, yields silence instead of the previous pass's samples.
            block.assign(room, 0.0f);
            if (render && room > 0) render(std::span<float>(block));
            if (room > 0) devices.writeRender(block.data(), room);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        devices.stop();
        running_.store(false);
    }

    void failWith(const std::string& text) {
        // The text is stored before the flag drops, so a caller that sees isRunning() turn false
        // can already read the reason.
        std::lock_guard lock(mutex_);
        lastError_ = text;
        running_.store(false);
    }

    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;
    std::string lastError_;
    DuplexFormat format_;
};

class WasapiDuplex final : public DuplexSession {
public:
    std::vector<AudioDeviceInfo> listDevices() override {
        std::vector<AudioDeviceInfo> devices;
        ComApartment apartment;
        if (!apartment.usable()) return devices;
        for (auto flow : {platform::eRender, platform::eCapture}) {
            auto endpoints = platform::enumerateAudioEndpoints(flow, platform::DEVICE_STATE_ACTIVE);
            // A failed enumeration of one direction still lets the other be listed.
            if (!endpoints) continue;
            for (const auto& endpoint : *endpoints) {
                AudioDeviceInfo info;
                info.id = endpoint.id();
                info.isInput = flow == platform::eCapture;
                if (auto store = endpoint.openPropertyStore()) info.name = store->text(platform::PKEY_Device_FriendlyName);
                devices.push_back(std::move(info));
            }
        }
        return devices;
    }

    // Reads the mix formats without initialising or starting a stream. The channel choices in the
    // config play no part.
    std::optional<DuplexFormat> probeFormat(const DuplexConfig& config) override {
        ComApartment apartment;
        if (!apartment.usable()) return std::nullopt;
        auto outputDevice = findDeviceById(config.outputDeviceId);
        auto inputDevice = findDeviceById(config.inputDeviceId);
        if (!outputDevice || !inputDevice) return std::nullopt;
        std::unique_ptr<AudioClient> output, input;
        if (platform::failed(AudioClient::activate(*outputDevice, output)) ||
            platform::failed(AudioClient::activate(*inputDevice, input)))
            return std::nullopt;
        DuplexFormat format;
        format.rawCaptureUnavailable = requestRawCapture(*input);
        platform::com::WAVEFORMATEXTENSIBLE outputMix{}, inputMix{};
        if (platform::failed(output->getMixFormat(outputMix)) || platform::failed(input->getMixFormat(inputMix)))
            return std::nullopt;
        format.outputSampleRate = outputMix.Format.nSamplesPerSec;
        format.inputSampleRate = inputMix.Format.nSamplesPerSec;
        format.outputChannels = outputMix.Format.nChannels;
        format.inputChannels = inputMix.Format.nChannels;
        return format;
    }

    PlayRecordResult playAndRecord(const DuplexConfig& config, std::span<const float> signal,
                                   const std::atomic<bool>& cancel) override {
        PlayRecordResult result;
        ComApartment apartment;
        if (!apartment.usable()) {
            result.error = "COM initialisation failed";
            return result;
        }
        DuplexDevices devices;
        if (!devices.open(config)) {
            result.error = devices.error;
            return result;
        }
        // Filled in before starting, so the caller gets the format even when the start fails.
        result.format = devices.format;
        // Half a second in output frames: at 48000 Hz 24000, so a signal of 48000 frames makes a
        // total of 96000.
        const std::uint64_t leadIn = devices.format.outputSampleRate / 2;
        const std::uint64_t total = signal.size() + 2 * leadIn;
        // Counted in input frames, since the two directions may run at different rates.
        const std::uint64_t tail = devices.format.inputSampleRate / 2;
        // Converts the play time to input frames to avoid regrowing while recording: 96000 output
        // frames at 48000 Hz are 88200 at 44100 Hz, plus two tails of 22050. The max avoids a
        // division by zero.
        result.recording.reserve(static_cast<std::size_t>(static_cast<double>(devices.format.inputSampleRate) *
                                                          static_cast<double>(total) /
                                                          std::max<double>(devices.format.outputSampleRate, 1.0)) +
                                 2 * tail);
        if (!devices.start()) {
            result.error = devices.error;
            return result;
        }
        std::vector<float> chunk;  // lives across passes
        std::uint64_t written = 0;
        bool playedOut = false;
        std::size_t recordedAtPlayout = 0;
        while (!cancel.load()) {
            devices.drainCapture([&](std::span<const float> packet) {
                result.recording.insert(result.recording.end(), packet.begin(), packet.end());
            });
            if (written < total) {
                const std::uint32_t queued = devices.padding();
                const std::uint32_t room = devices.bufferFrames > queued ? devices.bufferFrames - queued : 0;
                const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(total - written, room));
                chunk.resize(n);
                for (std::uint32_t k = 0; k < n; ++k) {
                    const std::uint64_t at = written + k;
                    // The first test also guards the unsigned subtraction. With a lead-in of
                    // 24000, frame 23999 is silence and frame 24000 is signal[0]; past the
                    // signal's end the trailing silence follows.
                    chunk[k] = at >= leadIn && at - leadIn < signal.size() ? signal[at - leadIn] : 0.0f;
                }
                // Advances by what was really written: when no buffer was given, the same frames
                // are tried again on the next pass.
                written += devices.writeRender(chunk.data(), n);
            } else if (!playedOut && devices.padding() == 0) {
                // Marks the recording length at which the output was first seen empty; the pass
                // then runs until `tail` more input frames have arrived, so late sound is still
                // captured.
                playedOut = true;
                recordedAtPlayout = result.recording.size();
            }
            if (playedOut && result.recording.size() >= recordedAtPlayout + tail) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        devices.stop();
        // A cancelled pass is not ok, but the samples recorded so far stay in the result.
        if (cancel.load())
            result.error = "stopped";
        else
            result.ok = true;
        return result;
    }

    std::unique_ptr<DuplexStream> openStream(const DuplexConfig& config, RenderCallback render,
                                             CaptureCallback capture) override {
        return std::make_unique<WasapiStream>(config, std::move(render), std::move(capture));
    }
};

}  // namespace

// The session holds no state of its own; each call enters the apartment and opens what it needs.
std::unique_ptr<DuplexSession> makeDuplexSession() { return std::make_unique<WasapiDuplex>(); }

}  // namespace zemb::audioio
