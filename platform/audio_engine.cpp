#include "platform/audio_engine.hpp"

#include "platform/audio_device_collection.hpp"
#include "platform/audio_effect_slots.hpp"
#include "platform/audio_engine_control.hpp"
#include "platform/audio_engine_server.hpp"
#include "platform/audio_files.hpp"
#include "platform/audio_pipewire.hpp"
#include "platform/audio_pipewire_defaults.hpp"
#include "platform/audio_pipewire_graph.hpp"
#include "platform/audio_pipewire_lingering.hpp"
#include "platform/com/audio_processing.hpp"
#include "platform/com/runtime.hpp"
#include "platform/folders.hpp"
#include "platform/log_repeats.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {
namespace {

using namespace com;

constexpr std::size_t kMaxPipelines = 16;
constexpr std::size_t kMaxStreams = 8;
// The period reads the volume the control side changes; that read must not lock.
static_assert(std::atomic<float>::is_always_lock_free);

// Endpoint ids compare case-insensitively, as on Windows: an endpoint named in other cases is
// taken in the spelling the machine registers it under, so that it reaches its one pipeline,
// policy and sink file (named in other cases, one client could open a pipeline per spelling).
std::string registeredSpelling(const std::string& id) { return registeredEndpointId(id).value_or(id); }

AudioEndpoint asRegistered(const AudioEndpoint& endpoint) {
    const std::string id = registeredSpelling(endpoint.id());
    if (id == endpoint.id()) return endpoint;
    auto found = AudioEndpoint::find(id);
    return found ? std::move(*found) : endpoint;
}

std::string hex8(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(hr));
    return text;
}

// The engine's description of the mix format, handed to the effects.
class MediaType final : public IAudioMediaType {
public:
    explicit MediaType(const WAVEFORMATEXTENSIBLE& format) : format_(format) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IAudioMediaType) return E_NOINTERFACE;
        *ppv = static_cast<IAudioMediaType*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT IsCompressedFormat(BOOL* compressed) override {
        if (!compressed) return E_POINTER;
        *compressed = 0;
        return S_OK;
    }
    HRESULT IsEqual(IAudioMediaType* other, std::uint32_t* flags) override {
        if (!other || !flags) return E_POINTER;
        const auto* theirs = other->GetAudioFormat();
        *flags = theirs && std::memcmp(theirs, &format_, sizeof(format_)) == 0 ? 0xF : 0;
        return S_OK;
    }
    const WAVEFORMATEX* GetAudioFormat() override { return &format_.Format; }
    HRESULT GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* out) override {
        if (!out) return E_POINTER;
        out->guidFormatType = format_.SubFormat;
        out->dwSamplesPerFrame = format_.Format.nChannels;
        out->dwBytesPerSampleContainer = 4;
        out->dwValidBitsPerSample = 32;
        out->fFramesPerSecond = static_cast<float>(format_.Format.nSamplesPerSec);
        out->dwChannelMask = format_.dwChannelMask;
        return S_OK;
    }

private:
    ~MediaType() = default;
    WAVEFORMATEXTENSIBLE format_;
    std::atomic<ULONG> references_{1};
};

struct LoadedEffect {
    CLSID clsid{};
    std::string slot;
    IAudioProcessingObject* object = nullptr;
    IAudioProcessingObjectRT* realtime = nullptr;
    IAudioProcessingObjectConfiguration* configuration = nullptr;
};

// One endpoint's chain and what flows through it.
struct Pipeline {
    std::string endpointId;
    EDataFlow flow = eRender;
    std::uint32_t channels = 2;
    std::uint32_t sampleRate = 48000;
    std::uint32_t periodFrames = 480;
    std::vector<LoadedEffect> effects;
    std::vector<float> bufferA, bufferB;  // ping-pong between effects, one period each
    std::atomic<float> gain{1.0f};        // volume, or 0 when muted; changes while streams run
    SinkRingFile sink;
    WaveAudio source;
    std::size_t sourceFrame = 0;
    std::array<std::atomic<AudioStreamChannel*>, kMaxStreams> streams{};
    std::vector<std::shared_ptr<AudioStreamChannel>> owned;  // control side only
    // With the PipeWire backing, PipeWire's cycle runs the chain instead of the engine's clock.
    std::unique_ptr<PipeWireVirtualSink> virtualSink;
    // Counts PipeWire's cycles of this pipeline twice each (odd while one runs), as `pass_` does
    // the engine's periods, so that a stream is never freed while a cycle still reads it.
    std::atomic<std::uint64_t> virtualPass{0};
    // Idle teardown, under `engineMutex`: whether a stream ever attached, and since when none is open.
    bool hadStream = false;
    std::optional<std::chrono::steady_clock::time_point> idleSince;
    // Kept open while its endpoint's slots hold an effect (see attachmentScanMs), under `engineMutex`.
    bool attached = false;
    std::string pipeWireTarget;  // the device node a virtual node is linked to
    // After a lost connection to PipeWire: when to try connecting again, and the wait after that
    // try should it fail (doubling up to a few seconds). Under `engineMutex`.
    std::chrono::steady_clock::time_point reconnectAt{};
    std::chrono::milliseconds reconnectDelay{0};
};

class Engine;
std::mutex engineMutex;  // guards `currentEngine` and the control side of the engine
Engine* currentEngine = nullptr;

// Builds the endpoint's chain; each step is logged, a failing effect is dropped.
void loadEffects(Pipeline& pipeline, const AudioEndpoint& endpoint, MediaType* mixType) {
    auto machine = loadMachineInfo();
    const std::uint32_t build = machine ? machine->buildNumber : 0;
    auto slots = readEndpointEffects(endpoint, build);
    if (!slots) {
        appendEngineLog(pipeline.endpointId, "ReadEffectSlots", "-", hresultFromWin32(slots.code()));
        return;
    }
    if (slots->systemEffectsDisabled) {
        appendEngineLog(pipeline.endpointId, "SystemEffectsDisabled", "-", S_OK);
        return;
    }
    const bool apartment = succeeded(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    // The effect finds its own endpoint in the record's collection; it keeps a reference if it
    // wants the collection later.
    IMMDeviceCollection* devices = createAudioDeviceCollection({endpoint});
    for (const auto& entry : slots->chain) {
        const std::string name = guidToString(entry.clsid);
        LoadedEffect effect{entry.clsid, entry.slot};
        auto drop = [&](const char* step, HRESULT hr) {
            appendEngineLog(pipeline.endpointId, step, name, hr);
            if (effect.configuration) effect.configuration->Release();
            if (effect.realtime) effect.realtime->Release();
            if (effect.object) effect.object->Release();
            appendEngineLog(pipeline.endpointId, "Dropped", name, hr);
        };
        HRESULT hr = CoCreateInstance(entry.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioProcessingObject,
                                      reinterpret_cast<void**>(&effect.object));
        if (failed(hr)) {
            effect.object = nullptr;
            drop("CoCreateInstance", hr);
            continue;
        }
        appendEngineLog(pipeline.endpointId, "CoCreateInstance", name + " " + entry.slot, hr);

        APO_REG_PROPERTIES* registration = nullptr;
        hr = effect.object->GetRegistrationProperties(&registration);
        if (succeeded(hr) && registration &&
            (registration->clsid != entry.clsid || registration->u32MinInputConnections > 1 ||
             registration->u32MaxInputConnections < 1 || registration->u32MinOutputConnections > 1 ||
             registration->u32MaxOutputConnections < 1 || registration->u32NumAPOInterfaces < 1))
            hr = E_INVALIDARG;
        if (succeeded(hr) && !registration) hr = E_POINTER;
        if (registration) CoTaskMemFree(registration);
        if (failed(hr)) {
            drop("GetRegistrationProperties", hr);
            continue;
        }
        appendEngineLog(pipeline.endpointId, "GetRegistrationProperties", name, hr);

        // The newer record when the object speaks the newer system-effects interface.
        IUnknown* effects2 = nullptr;
        const bool newer =
            succeeded(effect.object->QueryInterface(IID_IAudioSystemEffects2, reinterpret_cast<void**>(&effects2)));
        if (effects2) effects2->Release();
        APOInitSystemEffects2 record2{};
        record2.APOInit = {static_cast<std::uint32_t>(sizeof(APOInitSystemEffects2)), entry.clsid};
        record2.AudioProcessingMode = AUDIO_SIGNALPROCESSINGMODE_DEFAULT;
        record2.pDeviceCollection = devices;
        APOInitSystemEffects record1{};
        record1.APOInit = {static_cast<std::uint32_t>(sizeof(APOInitSystemEffects)), entry.clsid};
        record1.pDeviceCollection = devices;
        hr = newer ? effect.object->Initialize(sizeof(record2), reinterpret_cast<std::uint8_t*>(&record2))
                   : effect.object->Initialize(sizeof(record1), reinterpret_cast<std::uint8_t*>(&record1));
        if (failed(hr)) {
            drop("Initialize", hr);
            continue;
        }
        appendEngineLog(pipeline.endpointId, "Initialize", name + (newer ? " record=88" : " record=56"), hr);

        IAudioMediaType* supported = nullptr;
        hr = effect.object->IsInputFormatSupported(nullptr, mixType, &supported);
        if (supported) supported->Release();
        if (hr != S_OK) {
            drop("IsInputFormatSupported", failed(hr) ? hr : AUDCLNT_E_UNSUPPORTED_FORMAT);
            continue;
        }
        supported = nullptr;
        hr = effect.object->IsOutputFormatSupported(mixType, mixType, &supported);
        if (supported) supported->Release();
        if (hr != S_OK) {
            drop("IsOutputFormatSupported", failed(hr) ? hr : AUDCLNT_E_UNSUPPORTED_FORMAT);
            continue;
        }
        appendEngineLog(pipeline.endpointId, "FormatNegotiated", name, S_OK);

        hr = effect.object->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&effect.realtime));
        if (succeeded(hr))
            hr = effect.object->QueryInterface(IID_IAudioProcessingObjectConfiguration,
                                               reinterpret_cast<void**>(&effect.configuration));
        if (failed(hr)) {
            drop("QueryInterface", hr);
            continue;
        }
        APO_CONNECTION_DESCRIPTOR input{APO_CONNECTION_BUFFER_TYPE_EXTERNAL,
                                        reinterpret_cast<std::uintptr_t>(pipeline.bufferA.data()),
                                        pipeline.periodFrames, mixType, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
        APO_CONNECTION_DESCRIPTOR output{APO_CONNECTION_BUFFER_TYPE_EXTERNAL,
                                         reinterpret_cast<std::uintptr_t>(pipeline.bufferB.data()),
                                         pipeline.periodFrames, mixType, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
        APO_CONNECTION_DESCRIPTOR* inputs[] = {&input};
        APO_CONNECTION_DESCRIPTOR* outputs[] = {&output};
        hr = effect.configuration->LockForProcess(1, inputs, 1, outputs);
        if (failed(hr)) {
            drop("LockForProcess", hr);
            continue;
        }
        appendEngineLog(pipeline.endpointId, "LockForProcess",
                        name + " frames=" + std::to_string(pipeline.periodFrames), hr);
        pipeline.effects.push_back(effect);
    }
    devices->Release();
    if (apartment) CoUninitialize();
}

void unloadEffects(Pipeline& pipeline) {
    const bool apartment = succeeded(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    for (auto& effect : pipeline.effects) {
        const std::string name = guidToString(effect.clsid);
        appendEngineLog(pipeline.endpointId, "UnlockForProcess", name, effect.configuration->UnlockForProcess());
        effect.configuration->Release();
        effect.realtime->Release();
        effect.object->Release();
        appendEngineLog(pipeline.endpointId, "Released", name, S_OK);
    }
    pipeline.effects.clear();
    CoFreeUnusedLibraries();
    if (apartment) CoUninitialize();
}

// Runs the chain on one period in `pipeline.bufferA`; returns the buffer holding the result.
float* runChain(Pipeline& pipeline, std::uint32_t frames) noexcept {
    float* in = pipeline.bufferA.data();
    float* out = pipeline.bufferB.data();
    for (auto& effect : pipeline.effects) {
        APO_CONNECTION_PROPERTY input{reinterpret_cast<std::uintptr_t>(in), frames, BUFFER_VALID,
                                      APO_CONNECTION_PROPERTY_SIGNATURE};
        APO_CONNECTION_PROPERTY output{reinterpret_cast<std::uintptr_t>(out), 0, BUFFER_VALID,
                                       APO_CONNECTION_PROPERTY_SIGNATURE};
        APO_CONNECTION_PROPERTY* inputs[] = {&input};
        APO_CONNECTION_PROPERTY* outputs[] = {&output};
        effect.realtime->APOProcess(1, inputs, 1, outputs);
        if (output.u32BufferFlags == BUFFER_SILENT) std::fill(out, out + std::size_t{frames} * pipeline.channels, 0.0f);
        std::swap(in, out);
    }
    return in;
}

bool liveStream(const AudioStreamChannel* channel) noexcept {
    return channel && channel->started.load(std::memory_order_acquire) &&
           !channel->invalidated.load(std::memory_order_acquire);
}

// One PipeWire cycle of a pipeline with a virtual node, on PipeWire's real-time thread: what the
// applications played (render) or the device captured (capture) arrives in `frames`; the
// engine's own streams of the endpoint join it there, so the program's own sounds go through
// the same chain and reach the same device as everything else. Takes no lock and allocates nothing.
void processVirtualCycle(Pipeline& p, float* frames, std::uint32_t count) noexcept {
    p.virtualPass.fetch_add(1);  // sequentially consistent, see waitForPassInFlight
    const std::size_t samples = std::size_t{count} * p.channels;
    std::copy_n(frames, samples, p.bufferA.begin());
    if (p.flow == eRender)
        for (auto& slot : p.streams) {
            AudioStreamChannel* channel = slot.load();
            if (liveStream(channel) && channel->kind == AudioStreamKind::Render)
                channel->pop(p.bufferA.data(), count, true);
        }
    float* out = runChain(p, count);
    const float gain = p.gain.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < samples; ++i) out[i] *= gain;
    std::copy_n(out, samples, frames);
    for (auto& slot : p.streams) {
        AudioStreamChannel* channel = slot.load();
        if (!liveStream(channel)) continue;
        // Capture streams record the processed capture; loopback streams what the device plays.
        if (channel->kind != AudioStreamKind::Render) channel->push(out, count);
        channel->signal();
    }
    p.virtualPass.fetch_add(1);
}

class EngineWatcher;

class Engine final : public AudioEngine, public EndpointNotificationClient {
public:
    explicit Engine(const AudioEngineOptions& options) : options_(options) {}

    ~Engine() override {
        stopping_.store(true);  // before the lock, which an attachment look may hold for a while
        {
            std::lock_guard lock(engineMutex);
            currentEngine = nullptr;
        }
        server_.reset();  // no stream of another process attaches from here on
        watcher_.reset();
        {
            std::lock_guard lock(housekeepingMutex_);
            housekeepingStop_ = true;
        }
        housekeepingWake_.notify_all();
        if (housekeeping_.joinable()) housekeeping_.join();
        if (attachments_.joinable()) attachments_.join();
        running_.store(false);
        if (clock_.joinable()) clock_.join();
        for (std::size_t i = 0; i < kMaxPipelines; ++i) {
            Pipeline* pipeline = pipelines_[i].load();
            if (!pipeline) continue;
            for (auto& channel : pipeline->owned) {
                channel->engineStopped.store(true);
                channel->signal();
            }
            // An attached endpoint's virtual node outlives a stop: the next engine takes it over,
            // so what plays into it is never left without a node (Apply restarts the engine).
            if (pipeline->virtualSink && pipeline->attached) pipeline->virtualSink->outliveEngine();
            pipeline->virtualSink.reset();
            unloadEffects(*pipeline);
            appendEngineLog(pipeline->endpointId, "EndpointClosed", "-", S_OK);
            delete pipeline;
        }
        flushEngineLog();
        appendEngineLog("-", "EngineStopped", "-", S_OK);
    }

    Status begin() {
        if (options_.serveOtherProcesses) {
            auto server = AudioEngineServer::start();
            if (!server) return server.status();
            server_ = std::move(*server);
        }
        appendEngineLog("-", "EngineStarted", "-", S_OK);
        if (options_.watchEndpoints) {
            auto watcher = EndpointNotifications::start(*this);
            if (!watcher) return watcher.status();
            watcher_ = std::move(*watcher);
        }
        if (options_.realTimeClock) {
            running_.store(true);
            clock_ = std::thread([this] { runClock(); });
        }
        if (options_.idleTeardownMs > 0) housekeeping_ = std::thread([this] { runHousekeeping(); });
        if (options_.attachmentScanMs > 0) {
            followAttachmentsLogged();  // the attached endpoints' nodes are there when the engine reports ready
            attachments_ = std::thread([this] { runAttachmentScan(); });
        }
        return Status::success();
    }

    void step(std::uint32_t periods) override {
        for (std::uint32_t i = 0; i < periods; ++i) processPeriod();
    }

    Status openEndpoint(const AudioEndpoint& endpoint) override {
        std::lock_guard lock(engineMutex);
        auto pipeline = findOrOpen(asRegistered(endpoint));
        return pipeline ? Status::success() : pipeline.status();
    }

    std::vector<std::string> loadedEffects(const std::string& endpointId) const override {
        std::lock_guard lock(engineMutex);
        std::vector<std::string> names;
        const std::string id = registeredSpelling(endpointId);
        for (const auto& slot : pipelines_)
            if (const Pipeline* pipeline = slot.load(); pipeline && pipeline->endpointId == id)
                for (const auto& effect : pipeline->effects) names.push_back(guidToString(effect.clsid));
        return names;
    }

    std::uint64_t periodsProcessed() const override { return periods_.load(); }

    // Called with `engineMutex` held.
    HRESULT attach(const AudioEndpoint& endpoint, std::uint32_t processId, const AudioStreamMaker& make,
                   std::shared_ptr<AudioStreamChannel>& channel) {
        auto pipeline = findOrOpen(asRegistered(endpoint));
        if (!pipeline) return hresultFromWin32(pipeline.code());
        Pipeline& p = **pipeline;
        for (auto& slot : p.streams) {
            if (slot.load()) continue;
            auto made = make(p.channels, p.sampleRate);
            if (!made) return E_INVALIDARG;
            made->processId = processId;
            channel = std::move(made);
            p.hadStream = true;
            p.idleSince.reset();
            p.owned.push_back(channel);
            slot.store(channel.get(), std::memory_order_release);
            if (p.virtualSink) p.virtualSink->keepRunning(true);  // its sound goes through the chain
            return S_OK;
        }
        return E_OUTOFMEMORY;
    }

    // Called with `engineMutex` held.
    void expire(const std::shared_ptr<AudioStreamChannel>& channel) {
        channel->clientGone.store(true);
        for (const auto& slot : pipelines_) {
            Pipeline* pipeline = slot.load();
            if (!pipeline) continue;
            for (auto& stream : pipeline->streams)
                if (stream.load() == channel.get()) stream.store(nullptr, std::memory_order_seq_cst);
            // Only the newest expired sessions stay listed.
            std::size_t expired = 0;
            for (auto it = pipeline->owned.rbegin(); it != pipeline->owned.rend();)
                if ((*it)->clientGone.load() && ++expired > kMaxStreams)
                    it = decltype(it)(pipeline->owned.erase(std::next(it).base()));
                else
                    ++it;
        }
        waitForPassInFlight();
        letIdleVirtualNodesStop();
    }

    // Called with `engineMutex` held: a virtual node left without engine streams runs again only
    // when something else runs it.
    void letIdleVirtualNodesStop() {
        for (const auto& slot : pipelines_)
            if (Pipeline* pipeline = slot.load(); pipeline && pipeline->virtualSink &&
                                                  std::all_of(pipeline->streams.begin(), pipeline->streams.end(),
                                                              [](const auto& stream) { return !stream.load(); }))
                pipeline->virtualSink->keepRunning(false);
    }

    // Called with `engineMutex` held.
    void streamsOf(const std::string& endpointId, std::vector<std::shared_ptr<AudioStreamChannel>>& streams) const {
        const std::string id = registeredSpelling(endpointId);
        for (const auto& slot : pipelines_)
            if (const Pipeline* pipeline = slot.load(); pipeline && pipeline->endpointId == id)
                streams = pipeline->owned;
    }

    // Called with `engineMutex` held.
    void detach(const std::shared_ptr<AudioStreamChannel>& channel) {
        for (const auto& slot : pipelines_) {
            Pipeline* pipeline = slot.load();
            if (!pipeline) continue;
            for (auto& stream : pipeline->streams)
                if (stream.load() == channel.get()) stream.store(nullptr);  // sequentially consistent
            std::erase(pipeline->owned, channel);
        }
        waitForPassInFlight();
        letIdleVirtualNodesStop();
    }

    // EndpointNotificationClient: streams of an endpoint that is no longer active end.
    void onDeviceStateChanged(const std::string& id, std::uint32_t state) override {
        if (state != DEVICE_STATE_ACTIVE) invalidate(id);
    }
    void onDeviceAdded(const std::string&) override {}
    void onDeviceRemoved(const std::string& id) override { invalidate(id); }
    void onDefaultDeviceChanged(EDataFlow, ERole, const std::string&) override {}
    void onPropertyValueChanged(const std::string&, const std::string&) override {}
    // A volume or mute change reaches the endpoint's running streams from the next period on.
    void onEndpointVolumeChanged(const std::string& id, float volume, bool mute) override {
        std::lock_guard lock(engineMutex);
        for (const auto& slot : pipelines_)
            if (Pipeline* pipeline = slot.load(); pipeline && pipeline->endpointId == id) {
                pipeline->gain.store(mute ? 0.0f : volume, std::memory_order_relaxed);
                appendEngineLog(id, "VolumeChanged", std::to_string(volume) + (mute ? " muted" : " unmuted"), S_OK);
            }
    }

private:
    Result<Pipeline*> findOrOpen(const AudioEndpoint& endpoint) {
        for (const auto& slot : pipelines_)
            if (Pipeline* pipeline = slot.load(); pipeline && pipeline->endpointId == endpoint.id()) return pipeline;
        auto* free = std::find_if(pipelines_.begin(), pipelines_.end(), [](const auto& s) { return !s.load(); });
        if (free == pipelines_.end()) return Status::failure(ERROR_NOT_ENOUGH_MEMORY);
        auto root = platformRoot();
        if (!root) return root.status();
        auto pipeline = std::make_unique<Pipeline>();
        pipeline->endpointId = endpoint.id();
        pipeline->flow = endpoint.flow();
        const auto format = endpointMixFormat(endpoint);
        pipeline->channels = format.Format.nChannels;
        pipeline->sampleRate = format.Format.nSamplesPerSec;
        pipeline->periodFrames = pipeline->sampleRate / 100;
        pipeline->bufferA.assign(std::size_t{pipeline->periodFrames} * pipeline->channels, 0.0f);
        pipeline->bufferB.assign(pipeline->bufferA.size(), 0.0f);
        const auto policy = endpointPolicy(endpoint.id());
        pipeline->gain.store(policy.mute ? 0.0f : policy.volume);
        appendEngineLog(
            endpoint.id(), "EndpointOpened",
            std::to_string(pipeline->sampleRate) + "Hz " + std::to_string(pipeline->channels) + "ch " + policy.backing,
            S_OK);
        if (pipeline->flow == eRender) {
            auto sink =
                SinkRingFile::create(*root / "audio" / "sinks" / (endpoint.fileKey() + ".f32"), pipeline->channels,
                                     pipeline->sampleRate, pipeline->sampleRate * options_.sinkSeconds);
            if (!sink) return sink.status();
            pipeline->sink = std::move(*sink);
        } else if (auto source = readWaveFile(*root / "audio" / "sources" / (endpoint.fileKey() + ".wav"))) {
            pipeline->source = std::move(*source);
        }
        auto* mixType = new MediaType(format);
        loadEffects(*pipeline, endpoint, mixType);
        mixType->Release();
        if (policy.backing == "pipewire") {
            Pipeline* p = pipeline.get();
            holdDefaultForNewNode(endpoint);
            auto sink = PipeWireVirtualSink::start(
                endpoint, p->channels, p->sampleRate, p->periodFrames,
                [p](float* frames, std::uint32_t count) { processVirtualCycle(*p, frames, count); });
            if (!sink) {
                appendEngineLog(endpoint.id(), "PipeWireUnavailable", sink.status().message, E_FAIL);
                unloadEffects(*pipeline);
                return sink.status();
            }
            appendEngineLog(endpoint.id(), pipeline->flow == eRender ? "VirtualSink" : "VirtualSource",
                            pipeWireVirtualSinkName(endpoint), S_OK);
            pipeline->virtualSink = std::move(*sink);
            pipeline->pipeWireTarget = pipeWireNodeOf(endpoint);
        }
        Pipeline* published = pipeline.release();
        free->store(published, std::memory_order_release);
        return published;
    }

    void invalidate(const std::string& id) {
        std::lock_guard lock(engineMutex);
        for (const auto& slot : pipelines_)
            if (Pipeline* pipeline = slot.load(); pipeline && pipeline->endpointId == id)
                for (auto& channel : pipeline->owned) {
                    channel->invalidated.store(true);
                    channel->signal();
                }
    }

    // The housekeeping thread: looks for idle endpoints a few times per linger period.
    void runHousekeeping() {
        const auto linger = std::chrono::milliseconds(options_.idleTeardownMs);
        const auto tick = std::clamp<std::chrono::milliseconds>(linger / 4, std::chrono::milliseconds(5),
                                                                std::chrono::milliseconds(500));
        std::unique_lock lock(housekeepingMutex_);
        while (!housekeepingWake_.wait_for(lock, tick, [&] { return housekeepingStop_; })) {
            lock.unlock();
            closeIdleEndpoints(linger);
            lock.lock();
        }
    }

    // Closes every endpoint that had a stream and has had none open for `linger`. The chain is
    // taken out of the periods under the engine's lock and released outside it, since releasing
    // an effect may wait for the effect's own threads.
    void closeIdleEndpoints(std::chrono::milliseconds linger) {
        std::vector<Pipeline*> idle;
        {
            std::lock_guard lock(engineMutex);
            const auto now = std::chrono::steady_clock::now();
            for (auto& slot : pipelines_) {
                Pipeline* pipeline = slot.load();
                if (!pipeline || !pipeline->hadStream || pipeline->attached) continue;
                const bool open = std::any_of(pipeline->owned.begin(), pipeline->owned.end(),
                                              [](const auto& channel) { return !channel->clientGone.load(); });
                if (open) {
                    pipeline->idleSince.reset();
                } else if (!pipeline->idleSince) {
                    pipeline->idleSince = now;
                } else if (now - *pipeline->idleSince >= linger) {
                    slot.store(nullptr);  // sequentially consistent, see waitForPassInFlight
                    idle.push_back(pipeline);
                }
            }
            if (!idle.empty()) waitForPassInFlight();
        }
        for (Pipeline* pipeline : idle) {
            pipeline->virtualSink.reset();
            unloadEffects(*pipeline);
            appendEngineLog(pipeline->endpointId, "EndpointIdleClosed", "-", S_OK);
            delete pipeline;
        }
    }

    void runAttachmentScan() {
        const auto tick = std::chrono::milliseconds(options_.attachmentScanMs);
        std::unique_lock lock(housekeepingMutex_);
        while (!housekeepingWake_.wait_for(lock, tick, [&] { return housekeepingStop_; })) {
            lock.unlock();
            followAttachmentsLogged();
            lock.lock();
        }
    }

    // A look that fails on something it read (a damaged state file, an allocation) is logged and
    // tried again at the next look: it must not end the engine and every stream with it.
    void followAttachmentsLogged() noexcept {
        try {
            followAttachments();
        } catch (const std::exception& error) {
            appendEngineLogQuietly("AttachmentLookFailed", error.what());
        } catch (...) {
            appendEngineLogQuietly("AttachmentLookFailed", "unknown error");
        }
    }

    static void appendEngineLogQuietly(const char* step, const char* detail) noexcept {
        try {
            appendEngineLog("-", step, detail, E_FAIL);
        } catch (...) {
        }
    }

    // One look at the attachments: opens and keeps what is attached, closes what was detached,
    // then links the virtual nodes and settles the defaults. The registry and PipeWire are read
    // outside the engine's lock; only opening and taking out pipelines hold it.
    void followAttachments() {
        auto endpoints = enumerateAudioEndpoints(eAll, DEVICE_STATE_ACTIVE);
        if (!endpoints) return;
        auto machine = loadMachineInfo();
        const std::uint32_t build = machine ? machine->buildNumber : 0;
        const auto now = std::chrono::steady_clock::now();
        std::vector<Pipeline*> detached;
        for (const auto& endpoint : *endpoints) {
            if (endpointPolicy(endpoint.id()).backing != "pipewire") continue;
            auto effects = readEndpointEffects(endpoint, build);
            const bool attached = effects && !effects->systemEffectsDisabled && !effects->chain.empty();
            std::lock_guard lock(engineMutex);
            Pipeline* open = nullptr;
            for (auto& slot : pipelines_)
                if (Pipeline* pipeline = slot.load(); pipeline && pipeline->endpointId == endpoint.id())
                    open = pipeline;
            if (attached && !open) {
                if (stopping_.load()) continue;  // the next engine opens it
                // PipeWire may be away for a while; the log gets one line per retry, not per look.
                if (auto retry = openRetry_.find(endpoint.id()); retry != openRetry_.end() && now < retry->second)
                    continue;
                auto opened = findOrOpen(endpoint);
                if (!opened) {
                    openRetry_[endpoint.id()] = now + std::chrono::seconds(5);
                    continue;
                }
                openRetry_.erase(endpoint.id());
                open = *opened;
                appendEngineLog(endpoint.id(), "AttachedEndpointKept", pipeWireVirtualSinkName(endpoint), S_OK);
            }
            if (!open) continue;
            if (attached) {
                open->attached = true;
                continue;
            }
            const bool wasAttached = open->attached;
            open->attached = false;
            const bool streamsOpen = std::any_of(open->owned.begin(), open->owned.end(),
                                                 [](const auto& channel) { return !channel->clientGone.load(); });
            if (!wasAttached || streamsOpen) continue;
            // Detached: the node goes now, or with its last stream (idle teardown) while streams run.
            for (auto& slot : pipelines_)
                if (slot.load() == open) slot.store(nullptr);  // sequentially consistent, see waitForPassInFlight
            waitForPassInFlight();
            detached.push_back(open);
        }
        for (Pipeline* pipeline : detached) {
            // Its node stays, passing what plays straight to the device, while applications
            // use it (see settleVirtualNodes).
            if (pipeline->virtualSink) pipeline->virtualSink->outliveEngine();
            pipeline->virtualSink.reset();
            unloadEffects(*pipeline);
            appendEngineLog(pipeline->endpointId, "DetachedEndpointClosed", "-", S_OK);
            delete pipeline;
        }
        // A stopping engine takes no node over and settles nothing: the next engine does as it
        // starts, and would only undo it. The stop may come while a take-over waits.
        if (stopping_.load()) return;
        followVirtualNodeConnections();
        if (stopping_.load()) return;
        settleVirtualNodes();
    }

    // A virtual node whose connection to PipeWire was lost (the sound server ended or restarted)
    // is made again with its links once PipeWire is back; tries wait longer after each failure.
    // The others are kept running while the engine's own streams play through them.
    // The engine's lock keeps the pipeline while its sink connects (a few seconds at most).
    void followVirtualNodeConnections() {
        constexpr std::chrono::milliseconds kFirstWait{250}, kLongestWait{4000};
        std::lock_guard lock(engineMutex);
        const auto now = std::chrono::steady_clock::now();
        for (const auto& slot : pipelines_) {
            Pipeline* pipeline = slot.load();
            if (!pipeline || !pipeline->virtualSink) continue;
            if (!pipeline->virtualSink->lost() && pipeline->virtualSink->renewForNewSessionManager())
                appendEngineLog(pipeline->endpointId, pipeline->flow == eRender ? "VirtualSink" : "VirtualSource",
                                "made anew for the session manager that started", S_OK);
            if (!pipeline->virtualSink->lost()) {
                if (pipeline->virtualSink->takeOver([this] { return stopping_.load(); }))
                    appendEngineLog(pipeline->endpointId, "VirtualNodeTakenOver", "-", S_OK);
                pipeline->virtualSink->keepRunning(std::any_of(
                    pipeline->streams.begin(), pipeline->streams.end(),
                    [](const auto& stream) { return liveStream(stream.load()); }));
                continue;
            }
            if (pipeline->reconnectDelay.count() == 0)
                appendEngineLog(pipeline->endpointId, "PipeWireConnectionLost", "-", E_FAIL);
            else if (now < pipeline->reconnectAt)
                continue;
            if (auto status = pipeline->virtualSink->reconnect(); !status) {
                pipeline->reconnectDelay = pipeline->reconnectDelay.count() == 0
                                               ? kFirstWait
                                               : std::min(pipeline->reconnectDelay * 2, kLongestWait);
                pipeline->reconnectAt = std::chrono::steady_clock::now() + pipeline->reconnectDelay;
                continue;
            }
            pipeline->reconnectDelay = {};
            appendEngineLog(pipeline->endpointId, pipeline->flow == eRender ? "VirtualSink" : "VirtualSource",
                            "reconnected", S_OK);
        }
    }

    // Keeps the session manager from making a new virtual node the default before the engine has
    // linked it and made its chain run for what plays (see holdPipeWireDefault).
    static void holdDefaultForNewNode(const AudioEndpoint& endpoint) {
        const std::string device = pipeWireNodeOf(endpoint);
        if (device.empty()) return;
        auto graph = readPipeWireGraph();
        if (!graph) return;
        if (auto status = holdPipeWireDefault(*graph, pipeWireVirtualSinkName(endpoint), device,
                                              endpoint.flow() == eCapture);
            !status)
            appendEngineLog(endpoint.id(), "DefaultDeviceNotHeld", status.message, E_FAIL);
    }

    // Links every virtual node to its device and settles the defaults.
    void settleVirtualNodes() {
        struct Node {
            std::string endpointId, name, target, serial;
            PipeWireVirtualSink::NodeIds ids;
            bool capture = false, attached = false;
        };
        std::vector<Node> nodes;
        {
            std::lock_guard lock(engineMutex);
            for (const auto& slot : pipelines_)
                if (const Pipeline* pipeline = slot.load(); pipeline && pipeline->virtualSink) {
                    auto endpoint = AudioEndpoint::find(pipeline->endpointId);
                    if (!endpoint) continue;
                    nodes.push_back({pipeline->endpointId, pipeWireVirtualSinkName(*endpoint), pipeline->pipeWireTarget,
                                     pipeWireSerialOf(*endpoint), pipeline->virtualSink->nodeIds(),
                                     pipeline->flow == eCapture, pipeline->attached});
                }
        }
        // A machine without PipeWire endpoints in use is not asked about PipeWire at every look.
        const auto lingering = lingeringNodes();
        if (nodes.empty() && lingering.empty() && !pipeWireDefaultsRemembered()) return;
        auto graph = readPipeWireGraph();
        if (!graph) return;
        std::vector<std::string> kept;
        for (const auto& node : nodes) {
            if (node.attached) kept.push_back(node.name);
            const PipeWireGraphNode* device = node.target.empty() ? nullptr : graph->deviceNode(node.target, node.serial);
            if (!device || node.ids.node == 0 || node.ids.chain == 0) continue;
            // A device that went and came back (or a link someone removed) is linked again.
            auto missing = node.capture ? missingChainLinks(*graph, device->id, node.ids.chain)
                                        : missingChainLinks(*graph, node.ids.chain, device->id);
            auto inner = node.capture ? missingChainLinks(*graph, node.ids.chain, node.ids.node)
                                      : missingChainLinks(*graph, node.ids.node, node.ids.chain);
            // A node being taken over has its chain's output linked by the take-over, once what
            // feeds the chain carries and the chain runs with the device: linked here, while the
            // take-over waits, the chain would join the device's cycles all at once.
            if (node.ids.takingOver) (node.capture ? inner : missing).clear();
            missing.insert(missing.end(), inner.begin(), inner.end());
            // The chain reads what the straight node passes, which goes on to the device or source.
            const auto straight = missingChainLinks(*graph, node.ids.straight, node.ids.chain, ChainInput::Straight);
            missing.insert(missing.end(), straight.begin(), straight.end());
            const auto onward = missingChainLinks(*graph, node.ids.straight, node.capture ? node.ids.node : device->id);
            missing.insert(missing.end(), onward.begin(), onward.end());
            if (missing.empty()) continue;
            const auto linked = linkPipeWirePorts(missing);
            appendEngineLog(node.endpointId, "VirtualNodeLinked", node.name + " " + node.target,
                            linked ? S_OK : E_FAIL);
        }
        for (const auto& node : nodes) {
            if (!node.attached || node.target.empty()) continue;
            // What plays on the device is moved onto the sink by the session manager while the
            // chain already runs (see runChainWhileStreamsMove).
            const auto ofSink = [&](auto use) {
                std::lock_guard lock(engineMutex);
                for (const auto& slot : pipelines_)
                    if (const Pipeline* pipeline = slot.load();
                        pipeline && pipeline->virtualSink && pipeline->endpointId == node.endpointId)
                        use(*pipeline->virtualSink);
            };
            std::vector<std::uint32_t> moving;
            const auto runChain = [&] {
                ofSink([&](PipeWireVirtualSink& sink) { moving = sink.runChainWhileStreamsMove(); });
            };
            if (auto status =
                    adoptPipeWireDefault(*graph, node.name, node.ids.node, node.target, node.capture, runChain);
                !status)
                appendEngineLog(node.endpointId, "DefaultDeviceNotChanged", status.message, E_FAIL);
            if (moving.empty()) continue;
            ofSink([&](PipeWireVirtualSink& sink) { sink.streamsMoved(moving); });
            appendEngineLog(node.endpointId, "StreamsMovedOntoSink", std::to_string(moving.size()) + " streams", S_OK);
        }
        // A node left for an endpoint that is no longer attached (by a detach, or by an earlier
        // engine) stays the default while applications use it, and goes once they no longer do.
        std::vector<std::pair<std::string, std::string>> unused;
        for (const auto& [name, serial] : lingering) {
            // Named, not captured: clang 14 cannot capture a structured binding in a lambda.
            const std::string& lingeringName = name;
            if (std::any_of(nodes.begin(), nodes.end(), [&](const Node& node) { return node.name == lingeringName; }))
                continue;
            if (isLingeringStraightNode(name)) continue;  // it goes with its virtual node
            if (lingeringNodeInUse(*graph, name, serial))
                kept.push_back(name);
            else
                unused.emplace_back(name, serial);
        }
        if (auto status = restorePipeWireDefaults(*graph, kept); !status)
            appendEngineLog("-", "DefaultDeviceNotRestored", status.message, E_FAIL);
        for (const auto& [name, serial] : unused) {
            const auto removed = removeLingeringNode(*graph, name, serial);
            appendEngineLog("-", "LeftVirtualNodeRemoved", name + (removed ? "" : " " + removed.message),
                            removed ? S_OK : E_FAIL);
        }
    }

    // A stream taken out of a pipeline may still be in the pass that runs now; wait for it.
    // Clearing the slot, then reading the pass here, against counting the pass, then reading the
    // slot in processPeriod: all four are sequentially consistent, so either the period sees the
    // cleared slot or this sees its pass running. Release and acquire alone would let both read
    // the old values, and the stream would be freed while the period still uses it.
    // PipeWire's cycles of the virtual nodes are waited for the same way.
    void waitForPassInFlight() {
        const auto waitFor = [](const std::atomic<std::uint64_t>& pass) {
            const std::uint64_t seen = pass.load();
            if ((seen & 1) == 0) return;
            while (pass.load() == seen) std::this_thread::yield();
        };
        waitFor(pass_);
        for (const auto& slot : pipelines_)
            if (const Pipeline* pipeline = slot.load(); pipeline && pipeline->virtualSink)
                waitFor(pipeline->virtualPass);
    }

    void runClock() {
        timespec next{};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        while (running_.load(std::memory_order_relaxed)) {
            next.tv_nsec += 10'000'000;
            if (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                next.tv_sec += 1;
            }
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            processPeriod();
        }
    }

    // One period of every endpoint: allocates nothing and takes no lock.
    void processPeriod() noexcept {
        pass_.fetch_add(1);  // sequentially consistent, see waitForPassInFlight
        for (const auto& slot : pipelines_) {
            Pipeline* pipeline = slot.load(std::memory_order_acquire);
            if (!pipeline || pipeline->virtualSink) continue;
            if (pipeline->flow == eRender)
                processRender(*pipeline);
            else
                processCapture(*pipeline);
        }
        pass_.fetch_add(1);
        periods_.fetch_add(1, std::memory_order_relaxed);
    }

    // The volume is read once per period, so a change lands on a period boundary.
    static void applyGain(const Pipeline& p, float* out, std::uint32_t frames) noexcept {
        const float gain = p.gain.load(std::memory_order_relaxed);
        if (gain != 1.0f)
            for (std::size_t i = 0; i < std::size_t{frames} * p.channels; ++i) out[i] *= gain;
    }

    void processRender(Pipeline& p) noexcept {
        const std::uint32_t frames = p.periodFrames;
        std::fill(p.bufferA.begin(), p.bufferA.end(), 0.0f);
        for (auto& slot : p.streams) {
            AudioStreamChannel* channel = slot.load();  // see waitForPassInFlight
            if (liveStream(channel) && channel->kind == AudioStreamKind::Render)
                channel->pop(p.bufferA.data(), frames, true);
        }
        float* out = runChain(p, frames);
        applyGain(p, out, frames);
        p.sink.write(out, frames);
        for (auto& slot : p.streams) {
            AudioStreamChannel* channel = slot.load();  // see waitForPassInFlight
            if (!liveStream(channel)) continue;
            if (channel->kind == AudioStreamKind::Loopback) channel->push(out, frames);
            channel->signal();
        }
    }

    void processCapture(Pipeline& p) noexcept {
        const std::uint32_t frames = p.periodFrames;
        const std::size_t sourceFrames = p.source.channels ? p.source.samples.size() / p.source.channels : 0;
        for (std::uint32_t f = 0; f < frames; ++f)
            for (std::uint32_t c = 0; c < p.channels; ++c)
                p.bufferA[std::size_t{f} * p.channels + c] =
                    sourceFrames
                        ? p.source
                              .samples[(p.sourceFrame + f) % sourceFrames * p.source.channels + c % p.source.channels]
                        : 0.0f;
        if (sourceFrames) p.sourceFrame = (p.sourceFrame + frames) % sourceFrames;
        float* out = runChain(p, frames);
        applyGain(p, out, frames);
        for (auto& slot : p.streams) {
            AudioStreamChannel* channel = slot.load();  // see waitForPassInFlight
            if (!liveStream(channel)) continue;
            channel->push(out, frames);
            channel->signal();
        }
    }

    AudioEngineOptions options_;
    std::array<std::atomic<Pipeline*>, kMaxPipelines> pipelines_{};
    std::atomic<std::uint64_t> pass_{0};
    std::atomic<std::uint64_t> periods_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};  // the engine is being torn down
    std::thread clock_;
    std::unique_ptr<EndpointNotifications> watcher_;
    std::unique_ptr<AudioEngineServer> server_;
    std::mutex housekeepingMutex_;
    std::condition_variable housekeepingWake_;
    bool housekeepingStop_ = false;
    std::thread housekeeping_;
    std::thread attachments_;
    std::map<std::string, std::chrono::steady_clock::time_point> openRetry_;  // under `engineMutex`
};

}  // namespace

Result<std::unique_ptr<AudioEngine>> AudioEngine::start(const AudioEngineOptions& options) {
    auto engine = std::make_unique<Engine>(options);
    {
        std::lock_guard lock(engineMutex);
        if (currentEngine) return Status::failure(ERROR_ALREADY_EXISTS);
        currentEngine = engine.get();
    }
    if (auto status = engine->begin(); !status) return status;
    return std::unique_ptr<AudioEngine>(std::move(engine));
}

HRESULT attachAudioStream(const AudioEndpoint& endpoint, AudioStreamKind kind, std::uint32_t capacityFrames,
                          std::shared_ptr<AudioStreamChannel>& channel) {
    {
        std::lock_guard lock(engineMutex);
        if (currentEngine)
            return currentEngine->attach(
                endpoint, static_cast<std::uint32_t>(::getpid()),
                [&](std::uint32_t channels, std::uint32_t) {
                    return std::make_shared<AudioStreamChannel>(kind, channels, capacityFrames);
                },
                channel);
    }
    return openRemoteAudioStream(endpoint, kind, capacityFrames, channel);
}

HRESULT attachAudioStreamOf(const AudioEndpoint& endpoint, std::uint32_t processId, const AudioStreamMaker& make,
                            std::shared_ptr<AudioStreamChannel>& channel) {
    std::lock_guard lock(engineMutex);
    if (!currentEngine) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    return currentEngine->attach(endpoint, processId, make, channel);
}

void detachAudioStream(const std::shared_ptr<AudioStreamChannel>& channel) {
    if (channel->controlSocket >= 0) return closeRemoteAudioStream(*channel);
    std::lock_guard lock(engineMutex);
    if (currentEngine) currentEngine->detach(channel);
}

void expireAudioStream(const std::shared_ptr<AudioStreamChannel>& channel) {
    std::lock_guard lock(engineMutex);
    if (currentEngine) currentEngine->expire(channel);
}

HRESULT audioStreamsOf(const std::string& endpointId, std::vector<std::shared_ptr<AudioStreamChannel>>& streams) {
    std::lock_guard lock(engineMutex);
    streams.clear();
    if (!currentEngine) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    currentEngine->streamsOf(endpointId, streams);
    return S_OK;
}

HRESULT audioEngineStatus() {
    {
        std::lock_guard lock(engineMutex);
        if (currentEngine) return S_OK;
    }
    // Any answer of the root's engine, even a refusal of the question, means it runs.
    std::vector<EngineSession> sessions;
    const HRESULT hr = listRemoteAudioSessions("{}", sessions);
    return hr == AUDCLNT_E_SERVICE_NOT_RUNNING ? hr : S_OK;
}

namespace {

// A line that comes again and again (a client repeating a refused message, a stream opened in a
// loop) is written three times a minute and then counted: a busy or hostile client cannot fill
// the disk with the same line, and the count still says what happened.
constexpr std::uint32_t kEngineLogBurst = 3;
constexpr auto kEngineLogWindow = std::chrono::minutes(1);

std::mutex engineLogLock;
// Per log file: engines of several machines may run in one process.
std::map<std::filesystem::path, LogRepeats> engineLogRepeats;

void writeEngineLogLine(const std::filesystem::path& log, const std::string& text) {
    const auto now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const std::string line = std::string(stamp) + " pid " + std::to_string(::getpid()) + " " + text + "\n";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

void writeUntold(const std::filesystem::path& log, const std::vector<LogRepeats::Untold>& untold) {
    for (const auto& line : untold)
        writeEngineLogLine(log, line.line + " (repeated " + std::to_string(line.times) + " more times, not logged)");
}

}  // namespace

void appendEngineLog(const std::string& endpointId, const std::string& step, const std::string& detail, HRESULT hr) {
    auto root = platformRoot();
    if (!root) return;
    std::error_code ec;
    std::filesystem::create_directories(*root / "audio", ec);
    const auto log = *root / "audio" / "engine.log";
    const std::string text = endpointId + " " + step + " " + detail + " " + hex8(hr);
    std::lock_guard lock(engineLogLock);
    std::vector<LogRepeats::Untold> untold;
    auto& repeats = engineLogRepeats.try_emplace(log, kEngineLogBurst, kEngineLogWindow).first->second;
    const bool write = repeats.admit(text, LogRepeats::Clock::now(), untold);
    writeUntold(log, untold);
    if (write) writeEngineLogLine(log, text);
}

void flushEngineLog() {
    std::lock_guard lock(engineLogLock);
    for (auto& [log, repeats] : engineLogRepeats) writeUntold(log, repeats.flush());
    engineLogRepeats.clear();
}

}  // namespace platform
