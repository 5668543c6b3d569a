#include "audio_backend/endpoint_runtime_service.hpp"
#include "audio_backend/endpoint_state.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"
#include "platform/security.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/runtime_control_file.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

namespace {

// A sandbox machine with the configurator installed and the object attached to one endpoint.
struct Machine {
    std::filesystem::path folder;
    std::optional<platform::PlatformSandbox> sandbox;
    std::string id;

    Machine() {
        folder = std::filesystem::temp_directory_path() / ("bench-backend-" + std::to_string(::getpid()));
        platform::setEnvironmentVariable("ProgramData", std::nullopt);
        auto created = platform::PlatformSandbox::create(folder);
        sandbox.emplace(std::move(created.value()));
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");
        id = sandbox->endpoints()[0].id;
        const auto data = tallomir::windows::machineDataDirectory();
        std::filesystem::create_directories(data / "bin");
        std::ofstream(data / "bin" / "TallomirEndpointConfigurator.exe") << "configurator";
        std::ofstream(data / "bin" / "TallomirAPO.dll") << "library";
        for (const auto& path : {data / "bin", data / "bin" / "TallomirEndpointConfigurator.exe"}) {
            platform::setFileSecurity(path, *platform::parseSddl("O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GRGX;;;BU)"));
        }
        auto slots = platform::createRegistryKey(platform::RegistryHive::LocalMachine,
                                                 zemb::fxPropertiesKeyPath(id, false), platform::KEY_SET_VALUE);
        platform::setRegistryValue(slots->key, "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},15", platform::REG_SZ,
                                   platform::registryStringBytes(zemb::kEndpointClassId));
        auto server = platform::createRegistryKey(
            platform::RegistryHive::LocalMachine,
            std::string("SOFTWARE\\Classes\\CLSID\\") + zemb::kEndpointClassId + "\\InprocServer32",
            platform::KEY_SET_VALUE);
        platform::setRegistryValue(server->key, "", platform::REG_SZ,
                                   platform::registryStringBytes((data / "bin" / "TallomirAPO.dll").string()));
        std::filesystem::create_directories(data / "endpoints");
        std::ofstream(tallomir::windows::endpointStateFilePath(id))
            << nlohmann::json{{"endpointId", id}, {"verifiedApoLoaded", true}, {"processingTransactionVerified", true},
                              {"runtimeVersion", 50}}
                   .dump();
        tallomir::windows::prepareEndpointRuntimeFile(tallomir::windows::runtimeControlFilePath(id), data / "runtime");
    }
    ~Machine() {
        sandbox.reset();
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
};

Machine& machine() {
    static Machine instance;
    return instance;
}

void BM_ReadEndpointStateWarm(benchmark::State& state) {
    const std::string id = machine().id;
    zemb::readEndpointState(id, false);
    for (auto _ : state) benchmark::DoNotOptimize(zemb::readEndpointState(id, false));
}
BENCHMARK(BM_ReadEndpointStateWarm)->Unit(benchmark::kMicrosecond);

void BM_IsOutputActive(benchmark::State& state) {
    zemb::WindowsAPOBackend backend;
    const std::string id = machine().id;
    for (auto _ : state) benchmark::DoNotOptimize(backend.isOutputActive(id));
}
BENCHMARK(BM_IsOutputActive)->Unit(benchmark::kMicrosecond);

void BM_LatencyReportCached(benchmark::State& state) {
    zemb::WindowsAPOBackend backend;
    const std::string id = machine().id;
    backend.queryLatencyReport(id);
    for (auto _ : state) benchmark::DoNotOptimize(backend.queryLatencyReport(id));
}
BENCHMARK(BM_LatencyReportCached)->Unit(benchmark::kMicrosecond);

// The runtime service's frame step with nothing in flight, pending or due.
void BM_RuntimeServicePollIdle(benchmark::State& state) {
    zemb::EndpointRuntimeService service(std::make_shared<zemb::WindowsAPOBackend>());
    service.setEndpoint(machine().id);
    for (auto _ : state) service.poll();
}
BENCHMARK(BM_RuntimeServicePollIdle)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
