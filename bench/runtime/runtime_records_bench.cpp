// Publishing one changed control block (target: p95 within 20 us), the object's copy of a
// changed block (within 5 us) and the channel's single-attempt gains read.
#include "tallomir/windows/prepared_audio_channel.hpp"
#include "tallomir/windows/runtime_control_object.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace tallomir::windows;

namespace {

std::vector<std::uint8_t> runtimeFile() {
    std::vector<std::uint8_t> file(kRuntimeFileBytes, 0);
    const RuntimeControlBlock defaults = initRuntimeControlBlock();
    std::memcpy(file.data(), &defaults, sizeof(defaults));
    return file;
}

void publishChangedBlock(benchmark::State& state) {
    auto file = runtimeFile();
    auto block = std::make_unique<RuntimeControlBlock>();
    float gain = 1.0f;
    for (auto _ : state) {
        block->preampLinear = gain += 1e-6f;
        benchmark::DoNotOptimize(
            publishControlBlock(file.data(), file.size(), *block, PitchAcknowledgementWrite::Copy));
    }
}
BENCHMARK(publishChangedBlock);

void objectCopiesChangedBlock(benchmark::State& state) {
    auto file = runtimeFile();
    const auto block = std::make_unique<RuntimeControlBlock>();
    auto scratch = std::make_unique<RuntimeControlBlock>();
    const ObjectRuntimeView view = objectRuntimeView(file.data(), file.size());
    publishControlBlock(file.data(), file.size(), *block, PitchAcknowledgementWrite::Copy);
    std::uint32_t last = 1;
    auto* sequence = reinterpret_cast<std::uint32_t*>(file.data() + 8);
    for (auto _ : state) {
        *sequence += 2;  // a new complete block each time, without timing a publication
        benchmark::DoNotOptimize(copyNewerRuntimePayload(view, last, *scratch));
    }
}
BENCHMARK(objectCopiesChangedBlock);

void channelReadsGains(benchmark::State& state) {
    std::vector<std::uint8_t> bytes(kPreparedAudioChannelBytes, 0);
    PreparedAudioChannel channel(bytes.data());
    channel.init();
    auto gains = std::make_unique<PreparedAudioGainsRecord>();
    gains->graphId[0] = 1;
    gains->count = 64;
    for (auto& entry : gains->entries) entry.sourceKey[0] = 1;
    channel.writeGains(*gains);
    auto copy = std::make_unique<PreparedAudioGainsRecord>();
    for (auto _ : state) benchmark::DoNotOptimize(channel.readGains(0, *copy));
}
BENCHMARK(channelReadsGains);

}  // namespace

BENCHMARK_MAIN();
