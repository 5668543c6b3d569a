// Whole configurator runs on a sandbox machine with audiodg.exe and the real processing object,
// timed from the start of the process to its exit: the first Apply on an endpoint (staging,
// registration, attach, audio-service restart, proof), a repeated Apply (the remembered placement
// first), and the direct slot configuration. Each iteration starts from a fresh machine; the
// audio service has the sandbox's short pending times.
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/sandbox.hpp"
#include "platform/services.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A fresh machine with the configurator and the object installed side by side.
class Machine {
public:
    Machine() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("bench-configurator-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
        platform::setEnvironmentVariable("ProgramData", std::nullopt);
        sandbox_.emplace(platform::PlatformSandbox::create(folder_, std::filesystem::path(AUDIODG_PROGRAM)).value());
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        install_ = sandbox_->root() / "Program Files" / "Tallomir";
        std::filesystem::create_directories(install_);
        std::filesystem::copy_file(CONFIGURATOR_PROGRAM, install_ / "TallomirEndpointConfigurator.exe");
        std::filesystem::copy_file(TALLOMIR_APO_LIBRARY, install_ / "TallomirAPO.dll");
        (void)platform::startService("Audiosrv");
    }
    ~Machine() {
        sandbox_.reset();
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
    std::string renderId() const { return sandbox_->endpoints()[0].id; }

    // Milliseconds from the start of the configurator to its exit; nothing when it failed.
    std::optional<double> run(const std::vector<std::string>& arguments) const {
        platform::SpawnOptions options;
        options.program = install_ / "TallomirEndpointConfigurator.exe";
        options.arguments = arguments;
        const auto start = std::chrono::steady_clock::now();
        auto child = platform::spawnProcess(options);
        if (!child) return std::nullopt;
        const auto status = child->waitForExit();
        const auto end = std::chrono::steady_clock::now();
        if (!status || !status->exitedNormally() || status->exitCode != 0) return std::nullopt;
        return std::chrono::duration<double, std::milli>(end - start).count();
    }
    std::optional<double> apply(const std::string& operation) const {
        const auto result = folder_ / "result.json";
        const auto progress = folder_ / "progress.json";
        std::ofstream(result) << "";
        std::ofstream(progress) << "";
        const auto elapsed =
            run({"--auto-configure", "--direction", "render", "--endpoint", renderId(), "--operation", operation,
                 "--result-file", result.string(), "--progress-file", progress.string(), "--json"});
        const auto text = platform::readFile(result);
        const auto document = nlohmann::json::parse(text ? *text : std::string(), nullptr, false);
        if (!elapsed || !document.is_object() || document.value("outcome", "") != "verified") {
            std::fprintf(stderr, "Apply did not verify: %s\n", text ? text->c_str() : "(no result)");
            return std::nullopt;
        }
        return elapsed;
    }

private:
    static inline int count_ = 0;
    std::filesystem::path folder_;
    std::filesystem::path install_;
    std::optional<platform::PlatformSandbox> sandbox_;
};

void report(benchmark::State& state, std::optional<double> milliseconds) {
    if (!milliseconds) {
        state.SkipWithError("the configurator run failed");
        return;
    }
    state.SetIterationTime(*milliseconds / 1000.0);
}

void BM_FirstApply(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Machine machine;
        state.ResumeTiming();
        report(state, machine.apply("first"));
        if (state.error_occurred()) break;
    }
}
BENCHMARK(BM_FirstApply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RepeatedApply(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Machine machine;
        const bool attached = machine.apply("first").has_value();
        state.ResumeTiming();
        report(state, attached ? machine.apply("again") : std::nullopt);
        if (state.error_occurred()) break;
    }
}
BENCHMARK(BM_RepeatedApply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DirectConfiguration(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Machine machine;
        state.ResumeTiming();
        report(state, machine.run({"--configure-render", machine.renderId()}));
        if (state.error_occurred()) break;
    }
}
BENCHMARK(BM_DirectConfiguration)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
