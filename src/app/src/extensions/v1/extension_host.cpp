/*
 * Builds the capability services, registers them and passes module loads on to the loader.
 * Readiness is decided once, in the constructor, and both loadModule and offerHeadPose refuse
 * without it. The registry keeps lambdas that reach the services through this host, and pointers
 * to its two table members, so the services must outlive the modules that acquire and release
 * capabilities. Head pose joins later, when the program hands over its hub.
 */
#include "extensions/v1/extension_host.hpp"

namespace zemb::extensions::v1 {

// Members are built in the order the class declares them, whatever the order of this list: storage
// before the artifact service that takes it, immediate UI before UI, and the registry before the
// loader. Three of the artifact callbacks share one type, so the compiler would not notice them
// swapped in the positional ArtifactCallbacks initialiser.
ExtensionHostV1::ExtensionHostV1(ExtensionHostV1Config config)
    : registry_(std::make_unique<CapabilityRegistry>()),
      storage_(std::make_unique<ExtensionStorageService>(std::move(config.storageAreas))),
      workers_(std::make_unique<WorkerProcessManager>(std::move(config.workerRoot),
                                                      std::move(config.allowedWorkerExecutables))),
      status_(std::make_unique<ExtensionStatusService>()),
      artifacts_(std::make_unique<ArtifactDeliveryService>(
          *storage_, ArtifactCallbacks{std::move(config.artifactActivate), std::move(config.artifactActivationState),
                                       std::move(config.artifactPrewarm), std::move(config.artifactPrewarmStatus),
                                       std::move(config.artifactReleasePrewarm)})),
      immediateUi_(std::make_unique<ExtensionImmediateUiService>(std::move(config.immediateUiCommand))),
      ui_(std::make_unique<ExtensionUiService>(std::move(config.uiCallbacks), *immediateUi_)),
      endpoint_(std::make_unique<EndpointService>(std::move(config.endpointCallbacks))),
      headPose_(std::make_unique<HeadPoseService>()),
      storageTable_(storage_->buildTable()),
      workerTable_(workers_->buildTable()),
      loader_(std::make_unique<ModuleLoader>(*registry_)) {
    // Returning here leaves ready_ false and the registry empty, but the host stays a valid object
    // that can be asked and destroyed.
    if (!storage_->isUsable() || !workers_->isReady()) return;
    CapabilityRegistry& r = *registry_;
    // && stops at the first refusal, which leaves ready_ false while the earlier entries remain
    // registered.
    ready_ = r.registerTable("zemb.host.storage", 1, 0, 1, &storageTable_) &&
             r.registerTable("zemb.host.worker", 1, 0, 0, &workerTable_) &&
             r.registerProvider(
                 "zemb.host.status", 1, 0, 0, [this](ModuleHandle m) -> const void* { return status_->tableFor(m); },
                 [this](ModuleHandle m) { status_->release(m); }) &&
             r.registerProvider(
                 "zemb.host.artifact-delivery", 1, 0, 4,
                 [this](ModuleHandle m) -> const void* { return artifacts_->tableFor(m); },
                 [this](ModuleHandle m) { artifacts_->release(m); }) &&
             r.registerProvider(
                 "zemb.host.ui", 1, 3, 6, [this](ModuleHandle m) -> const void* { return ui_->tableFor(m); },
                 [this](ModuleHandle m) { ui_->release(m); }) &&
             r.registerProvider(
                 "zemb.host.immediate-ui", 1, 0, 4,
                 [this](ModuleHandle m) -> const void* { return immediateUi_->tableFor(m); },
                 [this](ModuleHandle m) { immediateUi_->release(m); }) &&
             r.registerProvider(
                 "zemb.host.endpoint", 1, 0, 5, [this](ModuleHandle m) -> const void* { return endpoint_->tableFor(m); },
                 [this](ModuleHandle m) { endpoint_->release(m); });
}

ExtensionHostV1::~ExtensionHostV1() {
    // Every module is closed and released before any service goes; the worker manager outlives
    // the modules.
    loader_->unloadAll();
    loader_.reset();
    headPose_.reset();
    endpoint_.reset();
    ui_.reset();
    immediateUi_.reset();
    artifacts_.reset();
    status_.reset();
    workers_.reset();
    storage_.reset();
    registry_.reset();
}

ExtensionLoadResult ExtensionHostV1::loadModule(const std::filesystem::path& modulePath) {
    if (!ready_) {
        ExtensionLoadResult refused;
        refused.status = ExtensionLoadStatus::CapabilityUnavailable;
        refused.result = ZEMB_RESULT_UNAVAILABLE;
        refused.message = "host-capability-registration-failed";
        return refused;
    }
    return loader_->load(modulePath);
}

bool ExtensionHostV1::offerHeadPose(head_tracking::HeadPoseHub& hub) {
    if (!ready_ || headPoseOffered_) return false;
    // Set before registering, so an offer whose registration fails cannot be repeated.
    headPoseOffered_ = true;
    // The hub goes in before the provider can be reached, so no module gets a head-pose table from
    // a service still waiting for it.
    headPose_->setHub(hub);
    return registry_->registerProvider(
        "zemb.host.head-pose", 1, 0, 0, [this](ModuleHandle m) -> const void* { return headPose_->tableFor(m); },
        [this](ModuleHandle m) { headPose_->release(m); });
}

std::string spatialRendererName(const ExtensionHostV1* host) {
    return host != nullptr && host->moduleCount() >= 1 ? std::string("ZIRK") : std::string();
}

}  // namespace zemb::extensions::v1
