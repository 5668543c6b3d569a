// The audio engine's overhead per 10 ms period with two render endpoints, each with a stream and
// the test gain effect, beside the effect's own cost for the same audio. The engine's share is
// the difference: mixing, the chain's calls, volume and the sink. A second figure adds a stream
// of another process, whose ring lies in a shared mapping.
#include "platform/audio_client.hpp"
#include "platform/audio_effect_slots.hpp"
#include "platform/audio_engine.hpp"
#include "platform/com/audio_processing.hpp"
#include "platform/com/runtime.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"
#include "platform/security.hpp"

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

using namespace platform;

constexpr com::CLSID kGainEffectClass{0x7A3B5C10, 0x2D4E, 0x4F60, {0x8A, 0x91, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01}};
constexpr const char* kGainEffectText = "{7A3B5C10-2D4E-4F60-8A91-B2C3D4E5F601}";
constexpr std::uint32_t kPeriodsPerRound = 10;

std::vector<float> tone(std::uint32_t frames) {
    std::vector<float> samples(std::size_t{frames} * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(0.5 * std::sin(i * 0.01));
    return samples;
}

// A sandbox machine whose two render endpoints carry the gain effect, with an engine and a stream each.
class EngineMachine {
public:
    EngineMachine() {
        folder_ = temporaryFolder() / ("zemb-bench-engine-" + std::to_string(::getpid()));
        sandbox_.emplace(std::move(PlatformSandbox::create(folder_).value()));
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::string(kSystemToken));
        com::registerInprocServer(kGainEffectClass, GAIN_EFFECT_LIBRARY);
        for (int i = 0; i < 2; ++i) {
            const auto endpoint = AudioEndpoint::find(sandbox_->endpoints()[i].id).value();
            auto key = openRegistryKey(RegistryHive::LocalMachine, endpoint.fxPropertiesKey(), KEY_SET_VALUE).value();
            setRegistryValue(key, std::string(kEffectSlotPrefix) + "7", REG_SZ, registryStringBytes(kGainEffectText));
        }
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        engine_ = std::move(AudioEngine::start().value());
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<AudioClient> client;
            AudioClient::activate(AudioEndpoint::find(sandbox_->endpoints()[i].id).value(), client);
            com::WAVEFORMATEXTENSIBLE mix{};
            client->getMixFormat(mix);
            client->initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1'000'000, 0, &mix.Format);
            client->start();
            clients_.push_back(std::move(client));
        }
    }
    ~EngineMachine() {
        if (shared_) detachAudioStream(shared_);
        clients_.clear();
        engine_.reset();
        sandbox_.reset();
    }
    // A stream as the control socket attaches one for another process: its ring in a sealed
    // shared mapping, its client writing straight into it.
    void addSharedStream() {
        const auto endpoint = AudioEndpoint::find(sandbox_->endpoints()[0].id).value();
        attachAudioStreamOf(
            endpoint, 1,
            [](std::uint32_t channels, std::uint32_t) {
                const std::size_t bytes = AudioStreamChannel::bytesFor(channels, 9600);
                const int fd = ::memfd_create("bench-stream", MFD_CLOEXEC);
                [[maybe_unused]] const int sized = ::ftruncate(fd, static_cast<off_t>(bytes));
                void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                ::close(fd);
                return std::make_shared<AudioStreamChannel>(AudioStreamKind::Render, channels, 9600, memory, true);
            },
            shared_);
        shared_->started.store(1);
    }
    void feed(const std::vector<float>& frames) {
        if (shared_) shared_->push(frames.data(), static_cast<std::uint32_t>(frames.size() / 2));
        for (auto& client : clients_) {
            std::uint8_t* data = nullptr;
            const auto count = static_cast<std::uint32_t>(frames.size() / 2);
            if (client->getBuffer(count, &data) != S_OK) continue;
            std::memcpy(data, frames.data(), frames.size() * sizeof(float));
            client->releaseBuffer(count, 0);
        }
    }
    AudioEngine& engine() { return *engine_; }

private:
    std::filesystem::path folder_;
    std::optional<PlatformSandbox> sandbox_;
    std::unique_ptr<AudioEngine> engine_;
    std::vector<std::unique_ptr<AudioClient>> clients_;
    std::shared_ptr<AudioStreamChannel> shared_;
};

// Argument 1 adds a stream of another process (a shared ring) to the first endpoint.
void BM_EnginePeriodTwoEndpointsWithGainEffect(benchmark::State& state) {
    EngineMachine machine;
    if (state.range(0) == 1) machine.addSharedStream();
    const auto frames = tone(480 * kPeriodsPerRound);
    for (auto _ : state) {
        state.PauseTiming();
        machine.feed(frames);
        state.ResumeTiming();
        machine.engine().step(kPeriodsPerRound);
    }
    state.counters["period"] = benchmark::Counter(static_cast<double>(state.iterations() * kPeriodsPerRound),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EnginePeriodTwoEndpointsWithGainEffect)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The effect alone on the same audio: one 480-frame stereo period for each of two endpoints.
void BM_GainEffectAloneTwoEndpoints(benchmark::State& state) {
    com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED);
    auto folder = temporaryFolder() / ("zemb-bench-effect-" + std::to_string(::getpid()));
    auto sandbox = PlatformSandbox::create(folder);
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    com::registerInprocServer(kGainEffectClass, GAIN_EFFECT_LIBRARY);
    com::IAudioProcessingObjectRT* effects[2] = {};
    for (auto*& effect : effects)
        com::CoCreateInstance(kGainEffectClass, nullptr, com::CLSCTX_INPROC_SERVER, com::IID_IAudioProcessingObjectRT,
                              reinterpret_cast<void**>(&effect));
    // Without a lock the effect takes one channel; 960 mono frames are the same samples.
    auto in = tone(480);
    std::vector<float> out(in.size());
    for (auto _ : state) {
        for (auto* effect : effects) {
            com::APO_CONNECTION_PROPERTY input{reinterpret_cast<std::uintptr_t>(in.data()), 960, com::BUFFER_VALID,
                                               com::APO_CONNECTION_PROPERTY_SIGNATURE};
            com::APO_CONNECTION_PROPERTY output{reinterpret_cast<std::uintptr_t>(out.data()), 0, com::BUFFER_VALID,
                                                com::APO_CONNECTION_PROPERTY_SIGNATURE};
            com::APO_CONNECTION_PROPERTY* inputs[] = {&input};
            com::APO_CONNECTION_PROPERTY* outputs[] = {&output};
            effect->APOProcess(1, inputs, 1, outputs);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["period"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (auto* effect : effects) effect->Release();
    com::CoFreeUnusedLibraries();
    com::CoUninitialize();
}
BENCHMARK(BM_GainEffectAloneTwoEndpoints)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
