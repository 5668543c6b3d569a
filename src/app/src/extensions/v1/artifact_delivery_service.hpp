#pragma once
// The artifact-delivery capability: a module declares a prepared-audio artifact, delivers it by
// naming a file sealed in storage (checked against its declared size and SHA-256), and asks for
// it to be activated on the program's output endpoint with a generation that only grows; the
// program's callbacks carry the requests to the endpoint runtime service, and the module polls
// the outcome.
//
// Threads: any module thread. One mutex serialises everything, held across the program's
// callbacks (which therefore must not call back into this capability).
#include "extensions/v1/artifact_types.hpp"
#include "extensions/v1/capability_registry.hpp"
#include "extensions/v1/extension_interface.hpp"
#include "extensions/v1/storage_service.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zemb::extensions::v1 {

enum class ArtifactState : std::int32_t {
    Declared = 1,
    ActivationPending = 2,
    Delivered = 3,
    Active = 4,
    Failed = 5,
    Staged = 6,
};

struct ArtifactCallbacks {
    std::function<bool(PreparedAudioArtifactHandle)> activate;
    std::function<ActivationState(const std::array<std::uint8_t, 32>&, std::uint64_t)> activationState;
    std::function<bool(PreparedAudioArtifactHandle)> prewarm;
    std::function<PreparedAudioPrewarmStatus(const std::array<std::uint8_t, 32>&)> prewarmStatus;
    std::function<bool(PreparedAudioArtifactHandle)> releasePrewarm;
};

class ArtifactDeliveryService {
public:
    ArtifactDeliveryService(ExtensionStorageService& storage, ArtifactCallbacks callbacks)
        : storage_(storage), callbacks_(std::move(callbacks)) {}

    // --- host side (provider and release) ---
    const ZEMBHostArtifactDeliveryV1* tableFor(ModuleHandle module);
    void release(ModuleHandle module);

    // --- the table's operations, for one module ---
    ZEMBResult declareArtifact(ModuleHandle module, const ZEMBPreparedAudioArtifactV1* artifact, std::uint64_t* handleOut);
    ZEMBResult deliverArtifact(ModuleHandle module, std::uint64_t handle, const ZEMBArtifactDeliveryV1* delivery);
    ZEMBResult activateArtifact(ModuleHandle module, std::uint64_t handle, std::uint64_t generation);
    ZEMBResult queryActivation(ModuleHandle module, ZEMBArtifactActivationStatusV1* status);
    ZEMBResult prewarmArtifact(ModuleHandle module, std::uint64_t handle);
    ZEMBResult queryPrewarm(ModuleHandle module, std::uint64_t handle, ZEMBArtifactPrewarmStatusV1* status);
    ZEMBResult releasePrewarm(ModuleHandle module, std::uint64_t handle);

private:
    struct Artifact {
        ModuleHandle module = nullptr;
        std::uint64_t handle = 0;
        std::array<std::uint8_t, 32> artifactId{};
        std::array<std::uint8_t, 32> secondaryId{};
        std::uint64_t byteSize = 0;
        ArtifactState state = ArtifactState::Declared;
        std::uint64_t generation = 0;
        PrewarmState prewarmState = PrewarmState::None;
        bool prewarmRequested = false;
        std::filesystem::path path;
        std::uint64_t deliveredSize = 0;
        std::array<std::uint8_t, 32> deliveredSha256{};
        bool delivered = false;
    };
    struct TableRecord {
        ArtifactDeliveryService* service = nullptr;
        ModuleHandle module = nullptr;
        ZEMBHostArtifactDeliveryV1 table{};
    };

    Artifact* findLocked(ModuleHandle module, std::uint64_t handle);
    void refreshActivationLocked(Artifact& artifact);
    PreparedAudioArtifactHandle handleFor(const Artifact& artifact, std::uint64_t generation) const;

    ExtensionStorageService& storage_;
    ArtifactCallbacks callbacks_;
    std::mutex mutex_;
    std::vector<Artifact> artifacts_;
    std::vector<std::unique_ptr<TableRecord>> tables_;
    std::uint64_t nextHandle_ = 1;
};

}  // namespace zemb::extensions::v1
