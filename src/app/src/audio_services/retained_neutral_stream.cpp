/*
 * Fills an endpoint's whole render buffer with silence, starts the client and then replaces what
 * has been played each time the caller pumps. Opening runs from COM set-up through client
 * initialisation to the start, and a failure after COM set-up ends in close, which the destructor
 * uses too. The caller must pump often enough that the queue does not run dry.
 */
#include "audio_services/retained_neutral_stream.hpp"

#include "audio_services/extension_records.hpp"
#include "platform/audio_client.hpp"
#include "platform/audio_endpoints.hpp"
#include "platform/com/runtime.hpp"

#include <cstring>
#include <optional>

namespace zemb {

namespace {

class Win32SharedModeNeutralStream final : public IRetainedNeutralStreamPlatform {
public:
    ~Win32SharedModeNeutralStream() override { close(); }

    bool open(const std::string& endpointId) override {
        // Opening again first releases the previous client and balances its COM initialisation.
        close();
        if (!isValidExtensionText(endpointId.data(), endpointId.size(), false)) return false;
        const platform::HRESULT hr = platform::com::CoInitializeEx(nullptr, platform::com::COINIT_MULTITHREADED);
        // A successful initialisation must be matched by one CoUninitialize. The changed-mode
        // error means the thread already has another kind of apartment: COM is usable, but nothing
        // is owed.
        ownsApartment_ = platform::succeeded(hr);
        if (!ownsApartment_ && hr != platform::RPC_E_CHANGED_MODE) return false;
        auto endpoint = platform::AudioEndpoint::find(endpointId);
        // The requested buffer is 100 ms, in units of 100 ns. Silence is queued before the start
        // so that the first period has data.
        if (!endpoint || platform::failed(platform::AudioClient::activate(*endpoint, client_)) ||
            platform::failed(client_->getMixFormat(mix_)) ||
            platform::failed(client_->initialize(platform::AUDCLNT_SHAREMODE_SHARED, 0, 1'000'000, 0, &mix_.Format)) ||
            platform::failed(client_->getBufferSize(bufferFrames_)) || !fillSilence(bufferFrames_) ||
            platform::failed(client_->start())) {
            close();
            return false;
        }
        started_ = true;
        return true;
    }

    bool pump() override {
        if (!started_) return false;
        std::uint32_t queued = 0;
        if (platform::failed(client_->getCurrentPadding(queued))) return false;
        // A full buffer needs no request, and testing this first keeps the unsigned subtraction
        // from wrapping.
        return queued >= bufferFrames_ || fillSilence(bufferFrames_ - queued);
    }

    void close() override {
        if (started_) client_->stop();
        started_ = false;
        // The client must be released while COM is still initialised.
        client_.reset();
        bufferFrames_ = 0;
        if (ownsApartment_) platform::com::CoUninitialize();
        ownsApartment_ = false;
    }

private:
    bool fillSilence(std::uint32_t frames) {
        std::uint8_t* data = nullptr;
        if (platform::failed(client_->getBuffer(frames, &data))) return false;
        std::memset(data, 0, std::size_t{frames} * mix_.Format.nBlockAlign);
        return platform::succeeded(client_->releaseBuffer(frames, platform::AUDCLNT_BUFFERFLAGS_SILENT));
    }

    std::unique_ptr<platform::AudioClient> client_;
    platform::com::WAVEFORMATEXTENSIBLE mix_{};
    std::uint32_t bufferFrames_ = 0;
    bool started_ = false;
    bool ownsApartment_ = false;
};

}  // namespace

std::unique_ptr<IRetainedNeutralStreamPlatform> makeSharedModeNeutralStream() {
    return std::make_unique<Win32SharedModeNeutralStream>();
}

}  // namespace zemb
