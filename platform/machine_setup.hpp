#pragma once
// Setting up and starting the machine a user runs the programs on, as a desktop has it: the
// audio service runs the audio-engine stand-in, the audio endpoint builder follows the machine's
// PipeWire devices, and the endpoints are the machine's sinks and sources. Without PipeWire the
// four sandbox endpoints stand in for them (as tests always have them, through PlatformSandbox).
//
// `zplat init` sets a machine up; `zplat start` (the first `./zemb run`, and every later one)
// sets it up when it has not been, registers the devices again and starts the audio service,
// as a machine's start does. Nobody edits a state file for any of it.
#include "platform/errors.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct MachineSetup {
    // The audio service's program (audiodg.exe) and its arguments; without it the services
    // have no processes, as in the sandbox.
    std::optional<std::filesystem::path> engineProgram;
    std::vector<std::string> engineArguments;
    // The endpoint builder's program (zplat, run as "zplat dev follow" under LocalSystem); without
    // it the devices are registered once and not followed.
    std::optional<std::filesystem::path> endpointBuilderProgram;
};

// What a setup found and did, for the person who ran it.
struct MachineSetupReport {
    bool pipeWire = false;       // the endpoints are the machine's PipeWire devices
    std::string pipeWireReason;  // why not, when not
    std::vector<std::string> endpoints;  // the active endpoints' ids
    bool audioServiceStarted = false;
};

// Sets the machine up in the current root (token profiles, services, endpoints), replacing the
// services' records and keeping the endpoints there are, then registers the devices. Where the
// user has a systemd session, the services' programs become systemd user units of this root
// (services_systemd.hpp); a setup without programs removes them again.
Result<MachineSetupReport> setUpMachine(const MachineSetup& setup);

// What starting the machine does: setUpMachine when the root has no services yet or the audio
// service has no program (or one that no longer exists) while `setup` gives one; then the devices are registered again (those
// plugged in while nothing followed them) and the audio service is started when it is not
// running.
Result<MachineSetupReport> startMachine(const MachineSetup& setup);

// A program's first start on a machine that was never set up: runs `<zplat> start <engine>` (in
// a process of its own, so that the machine's services are not the program's children) and
// answers true; false, doing nothing, when the root has its services already or either program
// is missing.
Result<bool> startMachineIfNew(const std::filesystem::path& zplat, const std::filesystem::path& engine);

// Registers the machine's devices: with PipeWire reachable, its sinks and sources (and the
// sandbox endpoints are marked not present); else the sandbox endpoints are active again.
Result<MachineSetupReport> registerMachineDevices();

}  // namespace platform
