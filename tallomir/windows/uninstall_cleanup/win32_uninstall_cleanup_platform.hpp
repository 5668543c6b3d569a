#pragma once
// This machine's uninstall cleanup platform and elevation: the endpoint survey over the audio
// endpoint list and the registry, the journaled detach of one endpoint on the endpoint
// auto-configure platform, the object's registration keys, the machine data folder, the cleanup
// log; and the elevated start of the configurator.
//
// A detach runs on this machine's endpoint auto-configure platform and the reload is the audio
// engine's light restart; tests may hand in their own.
//
// Threads: the command's single thread.

#include "tallomir/windows/endpoint_autoconfig/endpoint_auto_configure_platform.hpp"
#include "tallomir/windows/uninstall_cleanup/uninstall_cleanup_platform.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tallomir::windows {

struct UninstallCleanupSettings {
    std::filesystem::path dataRoot;
    std::array<std::string, 3> classIds;  // endpoint-effect, mode-effect, stream-effect class
    std::uint64_t moduleToken = 0;
    std::vector<std::filesystem::path> keptPaths;
    std::filesystem::path logPath;  // empty: the console only
};

// Builds the endpoint platform one detach runs on.
using EndpointPlatformFactory =
    std::function<std::unique_ptr<IEndpointAutoConfigurePlatform>(Win32AutoConfigureSettings settings)>;
// One light restart of the audio engine for an endpoint; true when the engine came back.
using AudioEngineRestart = std::function<bool(const std::string& endpointId)>;

// The six registration keys below HKEY_LOCAL_MACHINE, per class: its CLSID key, then its
// AudioEngine\AudioProcessingObjects key.
std::vector<std::string> componentRegistrationKeyPaths();
// 1 exists, 0 absent, 2 unreadable.
int probeMachineKey(const std::string& path);
// The default cleanup log: the temporary folder's Zembroline-uninstall-cleanup.log.
std::filesystem::path uninstallCleanupLogPath();
// Whether one of the slots names one of the object's classes (more entries than foreign ones).
bool endpointHoldsObjectClass(const EndpointInspection& inspection);

// This machine's endpoint auto-configure platform for a detach.
std::unique_ptr<IEndpointAutoConfigurePlatform> makeWin32EndpointPlatform(Win32AutoConfigureSettings settings);
// The light restart of the audio engine (15 s to stop and to start, 5 s for the endpoint to come
// back); an empty id is refused.
bool restartAudioEngineForEndpoint(const std::string& endpointId);

class Win32UninstallCleanupPlatform final : public IUninstallCleanupPlatform {
public:
    // On this machine's endpoint platform and audio-engine restart.
    explicit Win32UninstallCleanupPlatform(UninstallCleanupSettings settings);
    Win32UninstallCleanupPlatform(UninstallCleanupSettings settings, EndpointPlatformFactory makePlatform,
                                  AudioEngineRestart restartAudioEngine);

    UninstallSurvey surveyEndpoints() override;
    DetachResult detachEndpoint(const AttachedEndpoint& endpoint) override;
    bool reloadAudioEngine(const AttachedEndpoint& endpoint) override;
    bool unregisterComponent() override;
    MachineFolderCleanup removeMachineFolder() override;
    void writeLogLine(const std::string& text) override;

private:
    UninstallCleanupSettings settings_;
    EndpointPlatformFactory makePlatform_;
    AudioEngineRestart restartAudioEngine_;
};

class Win32UninstallElevation final : public IUninstallElevation {
public:
    Win32UninstallElevation(std::filesystem::path program, std::vector<std::string> arguments);
    bool isElevated() override;
    ElevatedRunResult relaunchElevated() override;

private:
    std::filesystem::path program_;
    std::vector<std::string> arguments_;
};

}  // namespace tallomir::windows
