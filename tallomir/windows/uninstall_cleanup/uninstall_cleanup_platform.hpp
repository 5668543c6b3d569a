#pragma once
// What the uninstall cleanup needs of the machine, behind two small interfaces so that its order
// of steps runs against scripted ones: surveying the endpoints and the object's registration,
// detaching one endpoint, restarting the audio engine, removing the registration and the machine
// data folder, and the cleanup log; and whether the process is elevated, and an elevated start.
//
// Threads: the command's single thread.

#include "tallomir/windows/endpoint_autoconfig/journaled_detach.hpp"
#include "tallomir/windows/uninstall_cleanup/machine_folder_removal.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tallomir::windows {

struct AttachedEndpoint {
    std::string endpointId;
    EndpointDirection direction = EndpointDirection::Render;
};

struct UninstallSurvey {
    bool complete = true;  // false when an endpoint list or a registration key was unreadable
    std::uint64_t unreadableEndpoints = 0;
    std::vector<AttachedEndpoint> attached;  // render endpoints first, then capture
    bool registered = false;                 // any of the six registration keys exists
};

struct ElevatedRunResult {
    std::uint32_t status = 2;  // 0 the elevated run ended, 1 approval declined, 2 it did not start
    std::uint32_t exitCode = 61;
};

class IUninstallCleanupPlatform {
public:
    virtual ~IUninstallCleanupPlatform() = default;
    virtual UninstallSurvey surveyEndpoints() = 0;
    virtual DetachResult detachEndpoint(const AttachedEndpoint& endpoint) = 0;
    // True when the audio engine came back.
    virtual bool reloadAudioEngine(const AttachedEndpoint& endpoint) = 0;
    // True when every registration key is gone.
    virtual bool unregisterComponent() = 0;
    virtual MachineFolderCleanup removeMachineFolder() = 0;
    virtual void writeLogLine(const std::string& text) = 0;
};

class IUninstallElevation {
public:
    virtual ~IUninstallElevation() = default;
    virtual bool isElevated() = 0;
    virtual ElevatedRunResult relaunchElevated() = 0;
};

}  // namespace tallomir::windows
