// What an idle locked object costs the audio engine's process: the object is initialised on a
// sandbox endpoint with its runtime control file, locked for 48 kHz stereo and left alone (no
// audio, no publications, no feed, head-pose or prepared-audio files), and the process's
// processor time over a few seconds of wall time is reported as a share of one core. The main
// thread sleeps throughout, so the figure is the workers' own. The peer is one bare thread that
// wakes every 50 ms and does nothing: what a single wake costs on this machine, which the
// object's figure is read against (an idle object wakes once per 50 ms).
#include "platform/audio_device_collection.hpp"
#include "platform/audio_effect_slots.hpp"
#include "platform/audio_endpoints.hpp"
#include "platform/com/audio_processing.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/process_resources.hpp"
#include "platform/registry.hpp"
#include "platform/security.hpp"
#include "platform/sandbox.hpp"
#include "platform/shared_file.hpp"
#include "tallomir/windows/apo-runtime/apo_classes.hpp"
#include "tallomir/windows/apo-runtime/class_factory.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/runtime_control_block.hpp"
#include "tallomir/windows/runtime_control_file.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace platform;
using namespace platform::com;

constexpr auto kWindow = std::chrono::seconds(4);

// A sandbox machine whose endpoint carries the endpoint-effect class, with its runtime file.
struct IdleMachine {
    std::filesystem::path folder;
    std::optional<PlatformSandbox> sandbox;
    std::string endpointId;

    explicit IdleMachine(bool capture) {
        folder = std::filesystem::temp_directory_path() / ("zemb-idle-bench-" + std::to_string(currentProcessId()));
        auto made = PlatformSandbox::create(folder / "root");
        if (!made) return;
        sandbox.emplace(std::move(*made));
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::string(kSystemToken));
        for (const auto& endpoint : sandbox->endpoints())
            if (endpoint.capture == capture) {
                endpointId = endpoint.id;
                break;
            }
        const auto endpoint = AudioEndpoint::find(endpointId);
        auto key = openRegistryKey(RegistryHive::LocalMachine, endpoint->fxPropertiesKey(), KEY_SET_VALUE);
        setRegistryValue(*key, std::string(kEffectSlotPrefix) + "7", REG_SZ,
                         registryStringBytes(guidToString(tallomir::apo::kEndpointEffectClass)));
        const auto path = tallomir::windows::runtimeControlFilePath(endpointId);
        createSharedRuntimeFile(path, tallomir::windows::kRuntimeFileBytes);
        auto file = openSharedFile(path, MapAccess::ReadWrite);
        tallomir::windows::initRuntimeControlFile(*file, tallomir::windows::kRuntimeFileBytes);
    }
    ~IdleMachine() {
        sandbox.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// The engine's answer to "which format": one uncompressed format record.
class FixedMediaType final : public IAudioMediaType {
public:
    explicit FixedMediaType(const WAVEFORMATEXTENSIBLE& format) : format_(format) {}
    HRESULT QueryInterface(const IID&, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT IsCompressedFormat(BOOL* compressed) override {
        *compressed = 0;
        return S_OK;
    }
    HRESULT IsEqual(IAudioMediaType*, std::uint32_t* flags) override {
        *flags = 0xF;
        return S_OK;
    }
    const WAVEFORMATEX* GetAudioFormat() override { return &format_.Format; }
    HRESULT GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT*) override { return E_NOTIMPL; }

private:
    WAVEFORMATEXTENSIBLE format_;
};

WAVEFORMATEXTENSIBLE stereoFloat48k() {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.Format.nChannels = 2;
    f.Format.nSamplesPerSec = 48000;
    f.Format.wBitsPerSample = 32;
    f.Format.nBlockAlign = 8;
    f.Format.nAvgBytesPerSec = 48000 * 8;
    return f;
}

// A locked object on the machine's endpoint; released and unlocked on destruction.
struct LockedObject {
    IAudioProcessingObject* object = nullptr;
    IAudioProcessingObjectConfiguration* config = nullptr;
    FixedMediaType type{stereoFloat48k()};
    APO_CONNECTION_DESCRIPTOR input{};
    APO_CONNECTION_DESCRIPTOR output{};

    explicit LockedObject(const std::string& endpointId) {
        IClassFactory* factory = nullptr;
        tallomir::apo::getClassObject(tallomir::apo::kEndpointEffectClass, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory));
        factory->CreateInstance(nullptr, IID_IAudioProcessingObject, reinterpret_cast<void**>(&object));
        factory->Release();
        IMMDeviceCollection* devices = createAudioDeviceCollection({AudioEndpoint::find(endpointId).value()});
        APOInitSystemEffects2 record{};
        record.APOInit.cbSize = sizeof record;
        record.APOInit.clsid = tallomir::apo::kEndpointEffectClass;
        record.pDeviceCollection = devices;
        record.AudioProcessingMode = AUDIO_SIGNALPROCESSINGMODE_DEFAULT;
        object->Initialize(sizeof record, reinterpret_cast<std::uint8_t*>(&record));
        devices->Release();
        object->QueryInterface(IID_IAudioProcessingObjectConfiguration, reinterpret_cast<void**>(&config));
        input = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, 0, 480, &type, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
        output = input;
        APO_CONNECTION_DESCRIPTOR* ins[] = {&input};
        APO_CONNECTION_DESCRIPTOR* outs[] = {&output};
        config->LockForProcess(1, ins, 1, outs);
    }
    ~LockedObject() {
        config->UnlockForProcess();
        config->Release();
        object->Release();
    }
};

// Processor share of the process, and its threads' wakes per second, while the calling thread
// sleeps for the window (its own one wake is left out).
struct IdleCost {
    double share = 0.0;
    double wakesPerSecond = 0.0;
};

IdleCost costWhileSleeping() {
    const auto before = currentProcessTimes();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kWindow);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto after = currentProcessTimes();
    if (!before || !after) return {};
    const std::uint64_t used = after->kernelTime + after->userTime - before->kernelTime - before->userTime;
    return {double(used) * 1e-7 / wall, double(after->voluntaryWaits - before->voluntaryWaits - 1) / wall};
}

void report(benchmark::State& bench, const IdleCost& cost) {
    bench.counters["core_percent"] = 100.0 * cost.share;
    bench.counters["wakes_per_s"] = cost.wakesPerSecond;
}

void idleObject(benchmark::State& bench, bool capture) {
    IdleMachine machine(capture);
    if (!machine.sandbox) {
        bench.SkipWithError("no sandbox machine");
        return;
    }
    LockedObject locked(machine.endpointId);
    // Let the workers' first fast second after the lock pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    IdleCost cost;
    for (auto _ : bench) cost = costWhileSleeping();
    report(bench, cost);
}

void BM_BareThreadWakingEvery50ms(benchmark::State& bench) {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread sleeper([&] {
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, std::chrono::milliseconds(50), [&] { return stop; })) {}
    });
    IdleCost cost;
    for (auto _ : bench) cost = costWhileSleeping();
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    wake.notify_all();
    sleeper.join();
    report(bench, cost);
}
BENCHMARK(BM_BareThreadWakingEvery50ms)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleLockedRenderObject(benchmark::State& bench) { idleObject(bench, false); }
BENCHMARK(BM_IdleLockedRenderObject)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleLockedCaptureObject(benchmark::State& bench) { idleObject(bench, true); }
BENCHMARK(BM_IdleLockedCaptureObject)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
