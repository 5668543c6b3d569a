/*
 * Keeps a silent shared-mode audio stream running on one endpoint, and provides the worker loop
 * that holds such a stream for an owner. A stream is opened, initialized and started in that
 * order, then serviced repeatedly; each step relies on members set by the one before, and release
 * undoes them all. The worker calls the stream only through its interface and outside the owner's
 * lock, and takes that lock just to publish its state or look for a stop request.
 */
#include "tallomir/windows/retained_neutral_stream.hpp"

#include "platform/com/runtime.hpp"
#include "platform/errors.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tallomir::windows {

using platform::HRESULT;

// Meant for failure codes only: a success code would also come out as Failed, so callers test the
// result first.
NeutralStreamStatus neutralStreamStatusOf(HRESULT hr) {
    if (hr == platform::AUDCLNT_E_DEVICE_INVALIDATED) return NeutralStreamStatus::DeviceInvalidated;
    if (hr == platform::E_ACCESSDENIED) return NeutralStreamStatus::AccessDenied;
    if (hr == platform::AUDCLNT_E_UNSUPPORTED_FORMAT) return NeutralStreamStatus::Unsupported;
    return NeutralStreamStatus::Failed;
}

namespace {

// Failure codes are negative; positive codes such as S_FALSE count as success.
bool failed(HRESULT hr) { return hr < 0; }

}  // namespace

Win32SharedModeNeutralStream::~Win32SharedModeNeutralStream() { release(); }

// Stops at the first step that fails and keeps whatever was acquired until then; close, the
// destructor or the next open releases it.
bool Win32SharedModeNeutralStream::open(std::string_view endpointId) {
    return openEndpoint(endpointId, kNeutralRender) == NeutralStreamStatus::Ok &&
           initializeShared(kNeutralBufferDuration) == NeutralStreamStatus::Ok &&
           startStream(kNeutralRender) == NeutralStreamStatus::Ok;
}

bool Win32SharedModeNeutralStream::service() { return serviceStream(kNeutralRender) == NeutralStreamStatus::Ok; }

void Win32SharedModeNeutralStream::close() { release(); }

NeutralStreamStatus Win32SharedModeNeutralStream::openEndpoint(std::string_view endpointId, std::uint32_t direction) {
    // Makes reopening possible: an earlier stream and its apartment entry are given up first.
    release();
    if (endpointId.empty()) return NeutralStreamStatus::EndpointNotFound;
    const HRESULT initialized = platform::com::CoInitializeEx(nullptr, platform::com::COINIT_MULTITHREADED);
    if (initialized == platform::RPC_E_CHANGED_MODE) {
        comInitialized_ = false;  // the thread keeps its own apartment
    } else if (failed(initialized)) {
        return neutralStreamStatusOf(initialized);
    } else {
        // S_FALSE, for an apartment already entered on this thread, also arrives here, since it
        // too must be balanced by CoUninitialize.
        comInitialized_ = true;
    }
    // The converted text is used only to refuse malformed UTF-8; the lookup takes the original
    // identifier.
    const auto wide = platform::utf8ToUtf16Strict(endpointId);
    if (!wide || wide->empty()) return NeutralStreamStatus::EndpointNotFound;
    auto device = platform::AudioEndpoint::find(endpointId);
    if (!device) return NeutralStreamStatus::EndpointNotFound;
    device_ = std::move(*device);
    if (const HRESULT hr = platform::AudioClient::activate(*device_, audioClient_); failed(hr) || !audioClient_)
        return failed(hr) ? neutralStreamStatusOf(hr) : NeutralStreamStatus::Failed;
    platform::com::WAVEFORMATEXTENSIBLE format{};
    if (const HRESULT hr = audioClient_->getMixFormat(format); failed(hr)) return neutralStreamStatusOf(hr);
    mixFormat_ = format;
    // The direction is judged last, so even an Unsupported answer for it leaves the device, client
    // and format held until release.
    return direction == kNeutralRender || direction == kNeutralCapture ? NeutralStreamStatus::Ok
                                                                       : NeutralStreamStatus::Unsupported;
}

NeutralStreamStatus Win32SharedModeNeutralStream::initializeShared(std::int64_t bufferDuration) {
    if (!audioClient_ || !mixFormat_ || bufferDuration <= 0) return NeutralStreamStatus::Failed;
    // The engine's own mix format is passed, so no conversion is asked for. The period is 0, as
    // shared mode requires.
    const HRESULT hr = audioClient_->initialize(platform::AUDCLNT_SHAREMODE_SHARED, 0, bufferDuration, 0,
                                                &mixFormat_->Format);
    return failed(hr) ? neutralStreamStatusOf(hr) : NeutralStreamStatus::Ok;
}

NeutralStreamStatus Win32SharedModeNeutralStream::startStream(std::uint32_t direction) {
    if (!audioClient_ || !mixFormat_) return NeutralStreamStatus::Failed;
    // The engine decides the real buffer size, which may differ from the duration asked for, so
    // later steps count with this value.
    if (const HRESULT hr = audioClient_->getBufferSize(bufferFrames_); failed(hr)) return neutralStreamStatusOf(hr);
    if (bufferFrames_ == 0) return NeutralStreamStatus::Failed;
    if (direction == kNeutralCapture) {
        captureService_ = true;
    } else if (direction == kNeutralRender) {
        renderService_ = true;
        std::uint8_t* data = nullptr;
        if (const HRESULT hr = audioClient_->getBuffer(bufferFrames_, &data); failed(hr) || data == nullptr)
            return failed(hr) ? neutralStreamStatusOf(hr) : NeutralStreamStatus::Failed;
        // Zero bytes are silence in float and signed PCM formats. With 4800 frames of 8 bytes,
        // 38400 bytes are cleared.
        std::memset(data, 0, std::size_t{bufferFrames_} * mixFormat_->Format.nBlockAlign);
        if (const HRESULT hr = audioClient_->releaseBuffer(bufferFrames_, 0); failed(hr))
            return neutralStreamStatusOf(hr);
    } else {
        return NeutralStreamStatus::Unsupported;
    }
    // Rendering starts only after the whole buffer holds silence, so there is something to play
    // from the first moment.
    if (const HRESULT hr = audioClient_->start(); failed(hr)) return neutralStreamStatusOf(hr);
    started_ = true;
    return NeutralStreamStatus::Ok;
}

NeutralStreamStatus Win32SharedModeNeutralStream::serviceStream(std::uint32_t direction) {
    if (direction == kNeutralRender) {
        if (!started_ || !renderService_ || !audioClient_ || !mixFormat_) return NeutralStreamStatus::Failed;
        std::uint32_t padding = 0;
        if (const HRESULT hr = audioClient_->getCurrentPadding(padding); failed(hr)) return neutralStreamStatusOf(hr);
        // A full buffer needs nothing. Returning here also keeps the unsigned subtraction below
        // from wrapping; with 4800 frames and 4560 still queued, 240 are written.
        if (padding >= bufferFrames_) return NeutralStreamStatus::Ok;
        const std::uint32_t frames = bufferFrames_ - padding;
        std::uint8_t* data = nullptr;
        if (const HRESULT hr = audioClient_->getBuffer(frames, &data); failed(hr) || data == nullptr)
            return failed(hr) ? neutralStreamStatusOf(hr) : NeutralStreamStatus::Failed;
        std::memset(data, 0, std::size_t{frames} * mixFormat_->Format.nBlockAlign);
        const HRESULT hr = audioClient_->releaseBuffer(frames, 0);
        return failed(hr) ? neutralStreamStatusOf(hr) : NeutralStreamStatus::Ok;
    }
    if (direction == kNeutralCapture) {
        if (!started_ || !captureService_ || !audioClient_) return NeutralStreamStatus::Failed;
        // Drains every waiting packet and discards its content. Each packet must be released
        // before the next can be fetched.
        for (;;) {
            std::uint32_t next = 0;
            if (const HRESULT hr = audioClient_->getNextPacketSize(next); failed(hr)) return neutralStreamStatusOf(hr);
            if (next == 0) return NeutralStreamStatus::Ok;
            std::uint8_t* data = nullptr;
            std::uint32_t frames = 0;
            std::uint32_t flags = 0;
            if (const HRESULT hr = audioClient_->getBuffer(&data, frames, flags); failed(hr))
                return neutralStreamStatusOf(hr);
            if (const HRESULT hr = audioClient_->releaseCaptureBuffer(frames); failed(hr))
                return neutralStreamStatusOf(hr);
        }
    }
    return NeutralStreamStatus::Failed;
}

// The order matters: the stream is stopped while its client exists, and the audio objects go
// before the apartment is left. Each member is reset, so a second call does nothing.
void Win32SharedModeNeutralStream::release() {
    if (started_ && audioClient_) (void)audioClient_->stop();
    started_ = false;
    captureService_ = false;
    renderService_ = false;
    bufferFrames_ = 0;
    audioClient_.reset();
    device_.reset();
    mixFormat_.reset();
    if (comInitialized_) {
        platform::com::CoUninitialize();
        comInitialized_ = false;
    }
}


bool NeutralStreamRetention::isOpen() {
    std::lock_guard guard(lock);
    return open;
}

// Factory and period are read without the lock, so the owner must set them before this runs and
// leave them alone afterwards.
void runNeutralStreamRetention(NeutralStreamRetention& owner, std::string endpointId) {
    std::unique_ptr<IRetainedNeutralStreamPlatform> stream;
    bool opened = false;
    try {
        // An empty factory, a null stream and an exception all count as a failed open.
        if (owner.factory) stream = owner.factory();
        opened = stream && stream->open(endpointId);
    } catch (...) {
        opened = false;
    }
    // Swallows exceptions, since one escaping a thread body would end the process.
    auto closeQuietly = [&stream] {
        try {
            if (stream) stream->close();
        } catch (...) {
        }
    };
    {
        std::unique_lock guard(owner.lock);
        // Set after a failed open as well, so an owner waiting for the outcome always wakes; the
        // open flag tells which it was.
        owner.started = true;
        owner.open = opened;
        if (!opened) owner.endpointId.clear();
        owner.changed.notify_all();
    }
    if (!opened) {
        closeQuietly();
        stream.reset();
        return;
    }
    // A period of 0 is raised to 1 ms, so the loop cannot spin without pausing.
    const auto period = std::chrono::milliseconds(std::max<std::uint32_t>(owner.periodMs, 1));
    for (;;) {
        {
            std::lock_guard guard(owner.lock);
            // Catches a stop requested during the open, before the stream is serviced even once.
            if (owner.stopRequested) break;
        }
        bool playing = false;
        try {
            // Called without the lock, so a slow audio call does not hold up the owner or isOpen.
            playing = stream->service();
        } catch (...) {
            playing = false;
        }
        if (!playing) break;
        std::unique_lock guard(owner.lock);
        const auto deadline = std::chrono::steady_clock::now() + period;
        // The predicate ignores stray wakeups and sees a stop set before the wait began. A timeout
        // returns false and leads to the next top-up.
        if (owner.changed.wait_until(guard, deadline, [&] { return owner.stopRequested; })) break;
    }
    // The stream is closed before open turns false, so an owner that sees false knows the close
    // has already been attempted.
    closeQuietly();
    {
        std::lock_guard guard(owner.lock);
        owner.open = false;
        if (!owner.stopRequested) owner.endpointId.clear();  // the stream failed by itself
        owner.changed.notify_all();
    }
    // Destroyed last, so that whoever sees the stream gone also sees the state it left.
    stream.reset();
}

}  // namespace tallomir::windows
