#include "platform/machine_setup.hpp"

#include "platform/audio_endpoints.hpp"
#include "platform/audio_pipewire_devices.hpp"
#include "platform/folders.hpp"
#include "platform/other_processes.hpp"
#include "platform/process.hpp"
#include "platform/process_facts.hpp"
#include "platform/sandbox.hpp"
#include "platform/security.hpp"
#include "platform/services.hpp"
#include "platform/services_systemd.hpp"
#include "platform/state_file.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>

#include <functional>

namespace platform {
namespace {

using nlohmann::json;

// The machine's keys and services belong to SYSTEM, as the programs that set a machine up run.
template <typename Body>
auto asLocalSystem(Body body) {
    const auto saved = environmentVariable("ZEMB_PLATFORM_TOKEN");
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::string(kSystemToken));
    auto result = body();
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", saved);
    return result;
}

json servicesFor(const MachineSetup& setup) {
    auto services = defaultServices();
    for (auto& service : services) {
        const auto name = service["name"].get<std::string>();
        if (name == "Audiosrv" && setup.engineProgram) {
            service["program"] = setup.engineProgram->string();
            service["arguments"] = setup.engineArguments;
            service["state"] = "stopped";  // started below, so that its process is the machine's
            if (setup.endpointBuilderProgram) service["watcher"] = setup.endpointBuilderProgram->string();
        } else if (name == "AudioEndpointBuilder" && setup.endpointBuilderProgram) {
            service["program"] = setup.endpointBuilderProgram->string();
            service["arguments"] = json::array({"dev", "follow"});
            service["account"] = "LocalSystem";  // it writes the machine's endpoint keys
            service["state"] = "stopped";
            service["watcher"] = setup.endpointBuilderProgram->string();
        }
    }
    return services;
}

// The audio service's record, or null when the machine has none yet.
json audioServiceRecord() {
    auto root = platformRoot();
    if (!root) return nullptr;
    auto database = readStateFile(*root / "scm" / "services.json", json(nullptr));
    if (!database || !database->is_object() || !database->contains("services")) return nullptr;
    for (const auto& service : (*database)["services"])
        if (service.is_object() && service.value("name", std::string()) == "Audiosrv") return service;
    return nullptr;
}

// The processes of the services a setup replaces end first: their records go with the setup, and
// nothing would know or stop them afterwards.
void endRunningServices() {
    auto root = platformRoot();
    if (!root) return;
    auto database = readStateFile(*root / "scm" / "services.json", json::object());
    if (!database || !database->is_object() || !database->contains("services")) return;
    for (const auto& service : (*database)["services"]) {
        if (!service.is_object() || service.contains("systemdUnit")) continue;  // systemd stops its own
        const auto pid = service.value("pid", std::uint32_t{0});
        if (pid == 0) continue;
        auto process = ProcessWaiter::open(pid);
        auto created = processCreationTime(pid);
        if (!process || !created || *created != service.value("processCreationTime", std::uint64_t{0})) continue;
        process->signal(SIGTERM);
        if (!process->waitForExit(static_cast<std::uint32_t>(kServiceKillGraceMs))) {
            process->signal(SIGKILL);
            process->waitForExit(static_cast<std::uint32_t>(kServiceKillGraceMs));
        }
    }
}

Status setSandboxEndpointsState(std::uint32_t state) {
    for (const auto& endpoint : sandboxEndpoints()) {
        auto current = AudioEndpoint::find(endpoint.id);
        if (!current) continue;
        auto now = current->state();
        if (now && *now == state) continue;
        if (auto status = setAudioEndpointState(endpoint.id, state); !status) return status;
    }
    return Status::success();
}

Status startAudioService(MachineSetupReport& report) {
    auto status = asLocalSystem([] { return startService("Audiosrv"); });
    if (!status && status.code != ERROR_SERVICE_ALREADY_RUNNING) return status;
    report.audioServiceStarted = status.ok();
    return Status::success();
}

}  // namespace

Result<bool> startMachineIfNew(const std::filesystem::path& zplat, const std::filesystem::path& engine) {
    auto root = platformRoot();
    if (!root) return root.status();
    std::error_code error;
    if (std::filesystem::exists(*root / "scm" / "services.json", error)) return false;
    if (!std::filesystem::is_regular_file(zplat, error) || !std::filesystem::is_regular_file(engine, error)) return false;
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    auto child = spawnProcess({.program = zplat,
                               .arguments = {"start", engine.string()},
                               .descriptors = {{0, nothing}, {1, nothing}, {2, nothing}}});
    if (nothing >= 0) ::close(nothing);
    if (!child) return child.status();
    auto ended = child->waitForExit();
    if (!ended) return ended.status();
    if (ended->signal != 0 || ended->exitCode != 0)
        return Status{ERROR_SERVICE_NOT_ACTIVE,
                      "Setting the machine up failed (zplat start ended with " + std::to_string(ended->exitCode) + ")."};
    return true;
}

Result<MachineSetupReport> registerMachineDevices() {
    MachineSetupReport report;
    auto devices = readPipeWireDevices();
    Status status = asLocalSystem([&]() -> Status {
        if (!devices) {
            report.pipeWireReason = devices.status().message;
            // PipeWire's devices are not there without it; the sandbox's stand in.
            if (auto synced = syncPipeWireEndpoints({}); !synced) return synced.status();
            return setSandboxEndpointsState(DEVICE_STATE_ACTIVE);
        }
        report.pipeWire = true;
        auto synced = syncPipeWireEndpoints(*devices);
        if (!synced) return synced.status();
        // The sandbox's pretend devices would stand beside the real ones: they are not present.
        return setSandboxEndpointsState(DEVICE_STATE_NOTPRESENT);
    });
    if (!status) return status;
    if (auto active = enumerateAudioEndpoints(eAll, DEVICE_STATE_ACTIVE))
        for (const auto& endpoint : *active) report.endpoints.push_back(endpoint.id());
    return report;
}

// Where the user has a systemd session, it runs the services' programs: it starts them with the
// session, restarts them on failure and keeps them apart from every program and terminal. Units
// of services that no longer have a program are removed.
Status handServicesToSystemd(json& services) {
    if (!systemdUserSessionAvailable()) return Status::success();
    for (auto& service : services) {
        const auto name = service["name"].get<std::string>();
        if (!service.contains("program")) {
            if (auto status = removeSystemdUnit(name); !status) return status;
            continue;
        }
        std::vector<std::string> after;
        for (const auto& dependency : service.value("dependencies", json::array()))
            for (const auto& other : services)
                if (other.value("name", std::string()) == dependency && other.contains("program"))
                    after.push_back(systemdUnitName(dependency.get<std::string>()));
        if (auto status = installSystemdUnit(service, after); !status) return status;
        service["systemdUnit"] = systemdUnitName(name);
    }
    return Status::success();
}

Result<MachineSetupReport> setUpMachine(const MachineSetup& setup) {
    endRunningServices();
    if (auto status = initializeSandboxMachine(); !status) return status;
    auto services = servicesFor(setup);
    if (auto status = handServicesToSystemd(services); !status) return status;
    if (auto status = installServices(services); !status) return status;
    auto report = registerMachineDevices();
    if (!report) return report;
    if (setup.engineProgram)
        if (auto status = startAudioService(*report); !status) return status;
    return report;
}

Result<MachineSetupReport> startMachine(const MachineSetup& setup) {
    const json audio = audioServiceRecord();
    // Set up again when the audio service has no program to run, or one that is gone (a moved build).
    std::error_code error;
    const bool programGone = audio.is_object() && audio.contains("program") && audio["program"].is_string() &&
                             !std::filesystem::is_regular_file(audio["program"].get<std::string>(), error);
    if (audio.is_null() || (setup.engineProgram && (!audio.contains("program") || programGone)))
        return setUpMachine(setup);
    auto report = registerMachineDevices();
    if (!report) return report;
    if (audio.contains("program"))
        if (auto status = startAudioService(*report); !status) return status;
    return report;
}

}  // namespace platform
