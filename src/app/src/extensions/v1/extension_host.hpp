#pragma once
// `ExtensionHostV1`: the object through which the main program hosts extension modules. It
// owns the capability registry, one service per capability and the module loader; the
// program builds one from a config, keeps it only when it is ready, loads the extension's
// module from the frame loop, offers it the head-pose hub, and destroys it at shutdown or
// after a failed load.
//
// Thread: the UI thread (construction, loading, head-pose offer, destruction). Capability
// services reached from other threads guard themselves.
#include "audio_services/head_pose_hub.hpp"
#include "extensions/v1/artifact_delivery_service.hpp"
#include "extensions/v1/capability_registry.hpp"
#include "extensions/v1/endpoint_service.hpp"
#include "extensions/v1/head_pose_service.hpp"
#include "extensions/v1/immediate_ui_service.hpp"
#include "extensions/v1/module_loader.hpp"
#include "extensions/v1/status_service.hpp"
#include "extensions/v1/storage_service.hpp"
#include "extensions/v1/ui_callbacks.hpp"
#include "extensions/v1/ui_service.hpp"
#include "extensions/v1/worker_process_manager.hpp"

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zemb::extensions::v1 {

struct ExtensionHostV1Config {
    std::filesystem::path workerRoot;                     // the extension package folder
    std::set<std::string> allowedWorkerExecutables;       // relative to workerRoot, forward slashes
    std::vector<ExtensionStorageArea> storageAreas;
    std::function<bool(PreparedAudioArtifactHandle)> artifactActivate;
    std::function<ActivationState(const std::array<std::uint8_t, 32>&, std::uint64_t)> artifactActivationState;
    UiCallbacks uiCallbacks;
    EndpointCallbacks endpointCallbacks;
    ImmediateUiCommandCallback immediateUiCommand;
    std::function<bool(PreparedAudioArtifactHandle)> artifactPrewarm;
    std::function<PreparedAudioPrewarmStatus(const std::array<std::uint8_t, 32>&)> artifactPrewarmStatus;
    std::function<bool(PreparedAudioArtifactHandle)> artifactReleasePrewarm;
};

class ExtensionHostV1 {
public:
    // Builds the services and registers the capabilities; never loads a module. May raise the
    // file-system error of an unreadable package folder.
    explicit ExtensionHostV1(ExtensionHostV1Config config);
    // Unloads every module (last first), then the services in reverse order.
    ~ExtensionHostV1();
    ExtensionHostV1(const ExtensionHostV1&) = delete;
    ExtensionHostV1& operator=(const ExtensionHostV1&) = delete;

    // --- state ---
    // All seven capabilities registered; only a ready host loads modules.
    bool isReady() const { return ready_; }
    std::size_t moduleCount() const { return loader_->moduleCount(); }

    // --- modules ---
    ExtensionLoadResult loadModule(const std::filesystem::path& modulePath);
    // Once per host, only when ready: registers the head-pose capability on the hub.
    bool offerHeadPose(head_tracking::HeadPoseHub& hub);

    // --- services the program reaches ---
    ExtensionUiService& ui() { return *ui_; }
    ExtensionImmediateUiService& immediateUi() { return *immediateUi_; }
    ExtensionStatusService& status() { return *status_; }
    const CapabilityRegistry& registry() const { return *registry_; }
    const ModuleLoader& loader() const { return *loader_; }

private:
    std::unique_ptr<CapabilityRegistry> registry_;
    std::unique_ptr<ExtensionStorageService> storage_;
    std::unique_ptr<WorkerProcessManager> workers_;
    std::unique_ptr<ExtensionStatusService> status_;
    std::unique_ptr<ArtifactDeliveryService> artifacts_;
    std::unique_ptr<ExtensionImmediateUiService> immediateUi_;
    std::unique_ptr<ExtensionUiService> ui_;
    std::unique_ptr<EndpointService> endpoint_;
    std::unique_ptr<HeadPoseService> headPose_;
    ZEMBHostStorageV1 storageTable_{};
    ZEMBHostWorkerV1 workerTable_{};
    std::unique_ptr<ModuleLoader> loader_;
    bool ready_ = false;
    bool headPoseOffered_ = false;
};

// The name of the spatial rendering the host's extension adds to the output: "ZIRK" once the
// host has a loaded module, empty without a host or module. The System EQ's latency line for
// that stage carries this name.
std::string spatialRendererName(const ExtensionHostV1* host);

}  // namespace zemb::extensions::v1
