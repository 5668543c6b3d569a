/*
 * Plays audio by asking a callback for samples whenever the device buffer has room. Opening
 * activates the default endpoint, initialises a shared, event-driven stream and hands it to an
 * object whose thread does the filling. The control side starts and stops the client and steers
 * that thread through two atomic flags and the stream's event.
 */
#include "audio_services/render_output.hpp"

#include "audio_services/com_apartment.hpp"
#include "platform/audio_client.hpp"
#include "platform/audio_endpoints.hpp"

#include <thread>

namespace zemb {

namespace {

constexpr std::int64_t kRenderBufferDuration = 1'000'000;  // 100 ms in 100-ns units

class PlatformRenderOutput final : public RenderOutput {
public:
    PlatformRenderOutput(std::unique_ptr<platform::AudioClient> client, std::uint32_t bufferFrames, Pull pull,
                         void* context)
        : client_(std::move(client)), bufferFrames_(bufferFrames), pull_(pull), context_(context) {
        // The event is attached before the thread that waits on it starts; a constructor cannot
        // return a failure, so the result is kept for open to check.
        eventResult_ = client_->setEventHandle(&event_);
        thread_ = std::thread([this] { run(); });
    }

    platform::HRESULT eventResult() const { return eventResult_; }
    ~PlatformRenderOutput() override {
        stopRequested_.store(true);
        // Wakes the thread at once instead of leaving it to the 100 ms time-out. It must have
        // ended before the client is stopped and released, as run uses both client and event.
        event_.set();
        thread_.join();
        if (playing_.load()) client_->stop();
    }

    bool resume(std::string& error) override { return change(true, error); }
    bool pause(std::string& error) override { return change(false, error); }
    bool playing() const override { return playing_.load(); }

private:
    bool change(bool play, std::string& error) {
        const platform::HRESULT hr = play ? client_->start() : client_->stop();
        if (platform::failed(hr)) {
            error = platform::hresultMessage(hr);
            return false;
        }
        // Set only after the client has accepted the change, so a failed call leaves the previous
        // state in force.
        playing_.store(play);
        // Lets the thread fill the buffer right away, without waiting for the engine's next
        // signal.
        if (play) event_.set();
        return true;
    }

    // The stream's thread: each period the engine takes, the buffer is topped up.
    void run() {
        audioio::ComApartment apartment;
        while (!stopRequested_.load()) {
            event_.wait(100);
            // A wake-up may come from the engine, a resume, the destructor or the time-out, so the
            // flags decide what to do, not the event.
            if (stopRequested_.load() || !playing_.load()) continue;
            std::uint32_t queued = 0;
            if (platform::failed(client_->getCurrentPadding(queued)) || queued >= bufferFrames_) continue;
            // With a buffer of 4800 frames and 4320 still queued, the callback is asked for 480
            // frames, which is 960 floats.
            const std::uint32_t room = bufferFrames_ - queued;
            std::uint8_t* data = nullptr;
            if (platform::failed(client_->getBuffer(room, &data))) continue;
            pull_(context_, reinterpret_cast<float*>(data), room);
            // The full room is released with no flags, so it plays as it stands and the callback
            // must have written every frame.
            client_->releaseBuffer(room, 0);
        }
    }

    std::unique_ptr<platform::AudioClient> client_;
    const std::uint32_t bufferFrames_;
    const Pull pull_;
    void* const context_;
    platform::AudioStreamEvent event_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> playing_{false};
    platform::HRESULT eventResult_ = platform::S_OK;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<RenderOutput> RenderOutput::open(Pull pull, void* context, std::string& error) {
    audioio::ComApartment apartment;
    auto endpoint = platform::defaultAudioEndpoint(platform::eRender, platform::eConsole);
    if (!endpoint) {
        error = endpoint.status().message;
        return nullptr;
    }
    std::unique_ptr<platform::AudioClient> client;
    platform::HRESULT hr = platform::AudioClient::activate(*endpoint, client);
    // Two 4-byte samples make 8 bytes per frame, and 48000 frames make 384000 bytes per second.
    // The conversion flags below let the engine take this format when its mix format differs.
    platform::com::WAVEFORMATEX format{platform::com::WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 48000 * 8, 8, 32, 0};
    std::uint32_t bufferFrames = 0;
    // Later steps run only while hr is a success, so the message below belongs to the first step
    // that failed.
    if (platform::succeeded(hr))
        hr = client->initialize(platform::AUDCLNT_SHAREMODE_SHARED,
                                platform::AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                                    platform::AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                    platform::AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                kRenderBufferDuration, 0, &format);
    if (platform::succeeded(hr)) hr = client->getBufferSize(bufferFrames);
    if (platform::failed(hr)) {
        error = platform::hresultMessage(hr);
        return nullptr;
    }
    auto output = std::make_unique<PlatformRenderOutput>(std::move(client), bufferFrames, pull, context);
    // Returning null here destroys the output, which joins the thread its constructor has already
    // started.
    if (platform::failed(output->eventResult())) {
        error = platform::hresultMessage(output->eventResult());
        return nullptr;
    }
    return output;
}

}  // namespace zemb
