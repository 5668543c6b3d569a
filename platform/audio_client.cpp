/*
 * Moves samples between a client using its own format and an engine working in the mix format,
 * through a ring of frames that both share. After activate, initialize has to come first: it
 * attaches the channel and builds the Conversion, and a set channel_ marks the stream as ready for
 * the other calls. Render data is written to staging, and releaseBuffer then maps its channels,
 * resamples it and pushes it to the ring. Capture runs the other way inside getBuffer, which pops
 * one period, resamples it and writes it to staging. pendingFrames_ ties a release to the buffer
 * handed out before it.
 */
#include "platform/audio_client.hpp"

#include "platform/audio_engine.hpp"
#include "platform/audio_engine_control.hpp"

#include <cmath>
#include <cstring>

namespace platform {
namespace {

using namespace com;

constexpr HRESULT AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED = static_cast<HRESULT>(0x8889000Eu);

// How a client's samples are stored.
struct SampleLayout {
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bytes = 0;  // per sample
    bool isFloat = false;
};

// Gives nothing for a format the conversion can't handle: a null pointer, no channels or more than
// 8, a rate outside 8000 to 384000, or samples other than 4-byte float and 2-, 3- or 4-byte PCM.
std::optional<SampleLayout> sampleLayout(const WAVEFORMATEX* format) {
    if (!format || format->nChannels == 0 || format->nChannels > 8 || format->nSamplesPerSec < 8000 ||
        format->nSamplesPerSec > 384000)
        return std::nullopt;
    SampleLayout layout{format->nChannels, format->nSamplesPerSec,
                        static_cast<std::uint16_t>(format->wBitsPerSample / 8), false};
    std::uint16_t tag = format->wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        // SubFormat lies in the 22 bytes after the plain header, so cbSize has to vouch for them
        // before the cast below is read through.
        if (format->cbSize < 22) return std::nullopt;
        const auto* extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
        if (extensible->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
            tag = WAVE_FORMAT_IEEE_FLOAT;
        else if (extensible->SubFormat == KSDATAFORMAT_SUBTYPE_PCM)
            tag = WAVE_FORMAT_PCM;
        else
            return std::nullopt;
    }
    // Samples are addressed later as (frame * channels + channel) * bytes, which holds only for
    // packed frames: 2 channels of 3 bytes need a block align of 6.
    if (format->nBlockAlign != format->nChannels * layout.bytes) return std::nullopt;
    if (tag == WAVE_FORMAT_IEEE_FLOAT && layout.bytes == 4) {
        layout.isFloat = true;
        return layout;
    }
    if (tag == WAVE_FORMAT_PCM && (layout.bytes == 2 || layout.bytes == 3 || layout.bytes == 4)) return layout;
    return std::nullopt;
}

float readSample(const std::uint8_t* at, const SampleLayout& layout) {
    if (layout.isFloat) {
        float value;
        std::memcpy(&value, at, 4);
        return value;
    }
    // The cast to 16 bits restores the sign: bytes 00 C0 make 0xC000, which is 49152 as an int and
    // -16384 after the cast, so the sample is -0.5.
    if (layout.bytes == 2) return static_cast<std::int16_t>(at[0] | (at[1] << 8)) / 32768.0f;
    if (layout.bytes == 3) {
        std::int32_t value = at[0] | (at[1] << 8) | (at[2] << 16);
        // Bit 23 is the sign of a 24-bit sample: 0xFFFFFF less 0x1000000 is -1.
        if (value & 0x800000) value -= 0x1000000;
        return static_cast<float>(value) / 8388608.0f;
    }
    std::int32_t value;
    std::memcpy(&value, at, 4);
    return static_cast<float>(static_cast<double>(value) / 2147483648.0);
}

void writeSample(std::uint8_t* at, const SampleLayout& layout, float value) {
    if (layout.isFloat) {
        std::memcpy(at, &value, 4);
        return;
    }
    // Float samples have already gone out unclamped above; an integer past full scale would not
    // fit its type.
    const double clamped = std::clamp(static_cast<double>(value), -1.0, 1.0);
    if (layout.bytes == 2) {
        // Full scale is not symmetric: -1.0 gives -32768, but 1.0 would give 32768, one more than
        // the type holds, hence the cap.
        const auto sample = static_cast<std::int16_t>(std::lround(std::min(clamped * 32768.0, 32767.0)));
        at[0] = static_cast<std::uint8_t>(sample);
        at[1] = static_cast<std::uint8_t>(sample >> 8);
    } else if (layout.bytes == 3) {
        const auto sample = static_cast<std::int32_t>(std::lround(std::min(clamped * 8388608.0, 8388607.0)));
        for (int i = 0; i < 3; ++i) at[i] = static_cast<std::uint8_t>(sample >> (8 * i));
    } else {
        const auto sample = static_cast<std::int32_t>(std::llround(std::min(clamped * 2147483648.0, 2147483647.0)));
        std::memcpy(at, &sample, 4);
    }
}

}  // namespace

// Between the client's layout and the mix format: channels are mapped (a mono side feeds or
// takes every channel, many channels into one give their mean; otherwise channel c takes channel
// c modulo the other side's count) and the rate is converted linearly, from the client's rate to
// the mix rate for render streams and back for capture streams.
struct AudioClient::Conversion {
    SampleLayout client;
    std::uint32_t mixChannels = 0;
    std::uint32_t mixRate = 0;
    std::uint32_t inRate = 0;           // the rate of `frames`
    std::uint32_t outRate = 0;          // the rate resample() gives
    std::vector<std::uint8_t> staging;  // the client's buffer
    std::vector<float> frames;          // mix channels at the incoming rate
    std::vector<float> resampled;       // mix channels at the outgoing rate
    std::vector<float> previous;        // the last frame of the block before
    double position = 0.0;              // next output position, in input frames of the current block

    void toMixChannels(const std::uint8_t* data, std::uint32_t count) {
        frames.resize(std::size_t{count} * mixChannels);
        for (std::uint32_t f = 0; f < count; ++f)
            for (std::uint32_t c = 0; c < mixChannels; ++c) {
                float value;
                // The modulo repeats or drops channels: 2 client channels feed 6 mix channels as
                // 0, 1, 0, 1, 0, 1, while 6 into 2 takes channels 0 and 1.
                if (client.channels == 1 || mixChannels != 1) {
                    value = readSample(data + (std::size_t{f} * client.channels + c % client.channels) * client.bytes,
                                       client);
                } else {
                    value = 0.0f;  // many client channels into one: their mean
                    for (std::uint32_t k = 0; k < client.channels; ++k)
                        value += readSample(data + (std::size_t{f} * client.channels + k) * client.bytes, client);
                    value /= static_cast<float>(client.channels);
                }
                frames[std::size_t{f} * mixChannels + c] = value;
            }
    }

    // The frame count comes from the size of mixed, so data needs room for all of its frames at
    // the client's layout.
    void fromMixChannels(const std::vector<float>& mixed, std::uint8_t* data) const {
        const std::size_t count = mixed.size() / mixChannels;
        for (std::size_t f = 0; f < count; ++f)
            for (std::uint32_t c = 0; c < client.channels; ++c) {
                float value;
                if (mixChannels == 1 || client.channels != 1) {
                    value = mixed[f * mixChannels + c % mixChannels];
                } else {
                    value = 0.0f;  // many mix channels into one: their mean
                    for (std::uint32_t k = 0; k < mixChannels; ++k) value += mixed[f * mixChannels + k];
                    value /= static_cast<float>(mixChannels);
                }
                writeSample(data + (f * client.channels + c) * client.bytes, client, value);
            }
    }

    // Input frames passed per output frame: from 44100 to 48000 this is 0.91875.
    double step() const { return static_cast<double>(inRate) / outRate; }

    // How many frames resample(count) will give.
    std::uint32_t resampledCount(std::uint32_t count) const {
        if (inRate == outRate) return count;
        std::uint32_t produced = 0;
        // Walks the same positions as resample() with the same stop condition, but on a copy, so
        // the count matches the next resample() call. A change to one loop has to be made in the
        // other.
        for (double at = position; count > 0 && std::floor(at) + 1 <= static_cast<double>(count) - 1; at += step())
            ++produced;
        return produced;
    }

    // Interpolates between neighbouring input frames; `frames` must already hold count frames, and
    // the reference returned is to a member that the next block overwrites. From 44100 to 48000, a
    // first block of 441 frames gives 479 and leaves position at -0.91875, and the next block of
    // 441 starts there and gives 480.
    const std::vector<float>& resample(std::uint32_t count) {
        if (inRate == outRate) return frames;
        // The first block starts at position 0 and so doesn't reach index -1; these zeros just
        // make room for the frame saved below.
        if (previous.empty()) previous.assign(mixChannels, 0.0f);
        resampled.clear();
        auto at = [&](long index, std::uint32_t c) {
            return index < 0 ? previous[c] : frames[static_cast<std::size_t>(index) * mixChannels + c];
        };
        // Each output also needs the input frame after its position, so the stretch beyond the
        // last frame waits for the next block.
        while (count > 0 && std::floor(position) + 1 <= static_cast<double>(count) - 1) {
            const long index = static_cast<long>(std::floor(position));
            const double fraction = position - static_cast<double>(index);
            for (std::uint32_t c = 0; c < mixChannels; ++c)
                resampled.push_back(static_cast<float>(at(index, c) + (at(index + 1, c) - at(index, c)) * fraction));
            position += step();
        }
        // Position is at least count - 1 here, so renumbering it for the next block leaves it at
        // -1 or above, and one saved frame is enough to reach back to. An empty block has no last
        // frame to save.
        if (count > 0) {
            position -= count;
            std::copy_n(frames.end() - mixChannels, mixChannels, previous.begin());
        }
        return resampled;
    }
};

// Leaves `client` untouched on failure. The mix format is read once here, and the later format
// checks and conversions rest on that copy.
HRESULT AudioClient::activate(const AudioEndpoint& endpoint, std::unique_ptr<AudioClient>& client) {
    auto state = endpoint.state();
    if (!state) return hresultFromWin32(state.code());
    if (*state != DEVICE_STATE_ACTIVE) return AUDCLNT_E_DEVICE_INVALIDATED;
    client.reset(new AudioClient(endpoint));
    client->mix_ = endpointMixFormat(endpoint);
    return S_OK;
}

AudioClient::AudioClient(const AudioEndpoint& endpoint) : endpoint_(endpoint) {}

AudioClient::~AudioClient() {
    if (channel_) detachAudioStream(channel_);
}

HRESULT AudioClient::getMixFormat(WAVEFORMATEXTENSIBLE& format) const {
    format = mix_;
    return S_OK;
}

HRESULT AudioClient::isFormatSupported(std::uint32_t shareMode, const WAVEFORMATEX* format) const {
    if (!format) return E_POINTER;
    if (shareMode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    const auto layout = sampleLayout(format);
    // Integer samples fail this test even at the mix rate and channel count; initialize can still
    // take them with autoconversion.
    const bool native = layout && layout->isFloat && layout->channels == mix_.Format.nChannels &&
                        layout->rate == mix_.Format.nSamplesPerSec;
    return native ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
}

// channel_ is set only once the attach has succeeded, so a call that returned an error can be made
// again.
HRESULT AudioClient::initialize(std::uint32_t shareMode, std::uint32_t streamFlags, std::int64_t bufferDuration,
                                std::int64_t, const WAVEFORMATEX* format) {
    if (channel_) return AUDCLNT_E_ALREADY_INITIALIZED;
    if (!format) return E_POINTER;
    if (shareMode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
    const bool loopback = (streamFlags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
    if (loopback && endpoint_.flow() != eRender) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    capture_ = loopback || endpoint_.flow() == eCapture;
    const auto layout = sampleLayout(format);
    const bool autoconvert = (streamFlags & AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM) != 0;
    // Past this line layout holds a value: a native format has one, and the autoconvert case asks
    // for it.
    if (isFormatSupported(shareMode, format) != S_OK && (!autoconvert || !layout)) return AUDCLNT_E_UNSUPPORTED_FORMAT;

    auto state = endpoint_.state();
    if (!state || *state != DEVICE_STATE_ACTIVE) return AUDCLNT_E_DEVICE_INVALIDATED;

    const std::uint32_t mixRate = mix_.Format.nSamplesPerSec;
    const std::uint32_t period = layout->rate / 100;
    // The duration is in 100 ns units: 1'000'000 at 44100 Hz gives 4410 frames. Zero, negative or
    // short durations are raised to two 10 ms periods, here 882 frames.
    bufferFrames_ = std::max<std::uint32_t>(
        static_cast<std::uint32_t>(std::max<std::int64_t>(bufferDuration, 0) * layout->rate / 10'000'000), 2 * period);
    // The ring counts frames at the mix rate: 4410 at 44100 Hz become 4800 at 48000 Hz, plus 480
    // for 10 ms and one more, 5281 in all.
    const auto ringFrames =
        static_cast<std::uint32_t>(std::uint64_t{bufferFrames_} * mixRate / layout->rate + mixRate / 100 + 1);
    const auto kind = loopback   ? AudioStreamKind::Loopback
                      : capture_ ? AudioStreamKind::Capture
                                 : AudioStreamKind::Render;
    std::shared_ptr<AudioStreamChannel> channel;
    if (const HRESULT hr = attachAudioStream(endpoint_, kind, ringFrames, channel); failed(hr)) return hr;
    channel_ = std::move(channel);
    // A plain format may end after WAVEFORMATEX, so no more than that is read and the rest of
    // format_ stays zero.
    std::memcpy(static_cast<void*>(&format_), format,
                format->wFormatTag == WAVE_FORMAT_EXTENSIBLE ? sizeof(format_) : sizeof(WAVEFORMATEX));
    conversion_ = std::make_unique<Conversion>();
    conversion_->client = *layout;
    conversion_->mixChannels = mix_.Format.nChannels;
    conversion_->mixRate = mixRate;
    conversion_->inRate = capture_ ? mixRate : layout->rate;
    conversion_->outRate = capture_ ? layout->rate : mixRate;
    // One full client buffer; a capture packet fits as well, since the buffer spans at least two
    // periods.
    conversion_->staging.resize(std::size_t{bufferFrames_} * format->nBlockAlign);
    eventDriven_ = (streamFlags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0;
    return S_OK;
}

// Fails while channel_ is null, so calls that pass this check can use channel_ and conversion_. A
// stopped engine is reported ahead of an invalidated device when both are true.
HRESULT AudioClient::streamHealth() const {
    if (!channel_) return AUDCLNT_E_NOT_INITIALIZED;
    if (channel_->engineStopped.load() || remoteAudioEngineGone(*channel_)) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    if (channel_->invalidated.load()) return AUDCLNT_E_DEVICE_INVALIDATED;
    return S_OK;
}

HRESULT AudioClient::getBufferSize(std::uint32_t& frames) const {
    if (!channel_) return AUDCLNT_E_NOT_INITIALIZED;
    frames = bufferFrames_;
    return S_OK;
}

HRESULT AudioClient::setEventHandle(AudioStreamEvent* event) {
    if (!channel_) return AUDCLNT_E_NOT_INITIALIZED;
    if (!event) return E_INVALIDARG;
    if (channel_->controlSocket >= 0) {
        // The engine runs in another process: the event becomes the stream's shared futex.
        event->follow(&channel_->block().eventWord, channel_);
        // Armed after follow(), so the event is already tied to the shared word when the mark goes
        // up.
        std::atomic_ref<std::uint32_t>(channel_->block().eventArmed).store(1);
    } else {
        channel_->event.store(event, std::memory_order_release);
    }
    eventSet_ = true;
    return S_OK;
}

HRESULT AudioClient::start() {
    if (const HRESULT hr = streamHealth(); failed(hr)) return hr;
    if (eventDriven_ && !eventSet_) return AUDCLNT_E_EVENTHANDLE_NOT_SET;
    // The exchange tests and sets in one step, so of two starts racing each other just one gets
    // S_OK.
    if (channel_->started.exchange(true)) return AUDCLNT_E_NOT_STOPPED;
    return S_OK;
}

HRESULT AudioClient::stop() {
    if (const HRESULT hr = streamHealth(); failed(hr)) return hr;
    return channel_->started.exchange(false) ? S_OK : S_FALSE;
}

HRESULT AudioClient::reset() {
    if (const HRESULT hr = streamHealth(); failed(hr)) return hr;
    if (channel_->started.load()) return AUDCLNT_E_NOT_STOPPED;
    // Drops what is queued by moving the read count up to the written one.
    channel_->read.store(channel_->written.load());
    return S_OK;
}

HRESULT AudioClient::getCurrentPadding(std::uint32_t& frames) const {
    if (const HRESULT hr = streamHealth(); failed(hr)) return hr;
    const std::uint64_t queued = channel_->queued();
    // Rounded up so that free space is not overstated: 1 queued frame at 48000 Hz counts as 1 at
    // 44100 Hz, not 0. The ring can hold more than the client's buffer, and the cap keeps
    // bufferFrames_ - padding in getBuffer from wrapping.
    frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        (queued * conversion_->client.rate + conversion_->mixRate - 1) / conversion_->mixRate, bufferFrames_));
    return S_OK;
}

HRESULT AudioClient::getBuffer(std::uint32_t frames, std::uint8_t** data) {
    if (!data) return E_POINTER;
    if (const HRESULT hr = streamHealth(); failed(hr)) return hr;
    if (capture_) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    std::uint32_t padding = 0;
    getCurrentPadding(padding);
    if (frames > bufferFrames_ - padding) return AUDCLNT_E_BUFFER_TOO_LARGE;
    // The caller fills staging, not the ring, so nothing is queued until releaseBuffer.
    pendingFrames_ = frames;
    *data = conversion_->staging.data();
    return S_OK;
}

HRESULT AudioClient::releaseBuffer(std::uint32_t frames, std::uint32_t flags) {
    if (const HRESULT hr = streamHealth(); failed(hr)) return hr;
    // Fewer frames than were handed out may come back; the rest are dropped, because the pending
    // count goes to 0 either way.
    if (frames > pendingFrames_) return AUDCLNT_E_INVALID_SIZE;
    pendingFrames_ = 0;
    // Zero bytes are silence for signed integer and float samples alike. The silence still runs
    // through resample(), which keeps its position and saved frame in step with the stream.
    if (flags & AUDCLNT_BUFFERFLAGS_SILENT)
        std::fill_n(conversion_->staging.begin(), std::size_t{frames} * format_.Format.nBlockAlign, 0);
    conversion_->toMixChannels(conversion_->staging.data(), frames);
    const auto& mixed = conversion_->resample(frames);
    channel_->push(mixed.data(), static_cast<std::uint32_t>(mixed.size() / conversion_->mixChannels));
    return S_OK;
}

HRESULT AudioClient::getNextPacketSize(std::uint32_t& frames) const {
    if (const HRESULT hr = streamHealth(); failed(hr)) return hr;
    const std::uint32_t period = conversion_->mixRate / 100;
    // A packet needs a whole mix period in the ring, and its size can vary with the resampling
    // position: from 48000 to 11025 Hz the first has 111 frames and the second 110.
    frames = channel_->queued() >= period ? conversion_->resampledCount(period) : 0;
    return S_OK;
}

HRESULT AudioClient::getBuffer(std::uint8_t** data, std::uint32_t& frames, std::uint32_t& flags) {
    if (!data) return E_POINTER;
    if (const HRESULT hr = streamHealth(); failed(hr)) return hr;
    if (!capture_) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    // The size has to be taken before resample() moves the position; it then equals the number of
    // frames written to staging.
    if (const HRESULT hr = getNextPacketSize(frames); failed(hr)) return hr;
    flags = 0;
    if (frames == 0) return static_cast<HRESULT>(0x08890001);  // AUDCLNT_S_BUFFER_EMPTY
    auto& conversion = *conversion_;
    const std::uint32_t period = conversion.mixRate / 100;
    conversion.frames.resize(std::size_t{period} * conversion.mixChannels);
    channel_->pop(conversion.frames.data(), period, false);
    conversion.fromMixChannels(conversion.resample(period), conversion.staging.data());
    pendingFrames_ = frames;
    *data = conversion.staging.data();
    return S_OK;
}

HRESULT AudioClient::releaseCaptureBuffer(std::uint32_t frames) {
    if (const HRESULT hr = streamHealth(); failed(hr)) return hr;
    // A packet is released whole or with a count of zero; a part of one is refused.
    if (frames != 0 && frames != pendingFrames_) return AUDCLNT_E_INVALID_SIZE;
    pendingFrames_ = 0;
    return S_OK;
}

}  // namespace platform
