/*
 * Lets extension modules announce prepared audio artifacts, deliver them as sealed files, and have
 * them activated or prewarmed through the program's callbacks. A module receives a table of
 * functions from tableFor; each working entry finds the service and the module through the table's
 * context, and onModule turns exceptions into a result code. An artifact is declared first, then
 * delivered and checked against storage, and only then may it be activated or prewarmed. Artifacts
 * and tables share one mutex and are dropped per module by release.
 */
#include "extensions/v1/artifact_delivery_service.hpp"

#include "extensions/v1/record_checks.hpp"

#include <algorithm>
#include <cstring>

namespace zemb::extensions::v1 {

namespace {

constexpr std::string_view kFirMatrixContentType = ZEMB_PREPARED_AUDIO_FIR_MATRIX_V1;
// Applies to declaration and delivery alike: 127 bytes are refused, 128 accepted.
constexpr std::uint64_t kMinimumArtifactBytes = 128;

std::array<std::uint8_t, 32> copy32(const std::uint8_t* bytes) {
    std::array<std::uint8_t, 32> out{};
    std::memcpy(out.data(), bytes, out.size());
    return out;
}

// The data pointer is tested before the content type is read as text. User data may be null only
// when its size is 0, both ids must be non-zero, and the reserved fields must be 0.
bool declarationAccepted(const ZEMBPreparedAudioArtifactV1* artifact) {
    if (!headerAccepts(artifact)) return false;
    if (artifact->contentType.data == nullptr || viewText(artifact->contentType) != kFirMatrixContentType) return false;
    if (allZero(artifact->artifactId, 32) || allZero(artifact->secondaryId, 32)) return false;
    if (artifact->byteSize < kMinimumArtifactBytes) return false;
    if (artifact->userDataSize != 0 && artifact->userData == nullptr) return false;
    return artifact->reserved0 == 0 && artifact->reserved1[0] == 0 && artifact->reserved1[1] == 0;
}

// Delivered and verified, and not yet handed to the program (or staged there): may be activated
// or prewarmed.
bool readyForEndpoint(const auto& artifact) {
    // ActivationPending, Active and Failed are left out, so an artifact that is already active can
    // be neither activated again nor newly prewarmed.
    return artifact.delivered && (artifact.state == ArtifactState::Delivered || artifact.state == ArtifactState::Staged);
}

// Checks only the form of the request. Whether size and hash match the sealed file is settled in
// deliverArtifact, which has access to storage.
bool deliveryAccepted(const ZEMBArtifactDeliveryV1* delivery) {
    return headerAccepts(delivery) && delivery->reserved0 == 0 && delivery->reserved1[0] == 0 &&
           delivery->reserved1[1] == 0 && delivery->sealedFile != 0 && delivery->byteSize >= kMinimumArtifactBytes &&
           !allZero(delivery->sha256, 32);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Provider, release and the table
// ---------------------------------------------------------------------------------------------

namespace {

// The table's functions are called by modules, so no exception may leave them: whatever is thrown
// becomes ZEMB_RESULT_INTERNAL_ERROR. A null context is refused before it can be used as a
// TableRecord.
template <typename Call>
ZEMBResult onModule(void* context, Call&& call) {
    if (context == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    try {
        return call(context);
    } catch (...) {
        return ZEMB_RESULT_INTERNAL_ERROR;
    }
}

}  // namespace

// Repeated calls for one module return the same table. The pointer stays valid until release is
// called for that module.
const ZEMBHostArtifactDeliveryV1* ArtifactDeliveryService::tableFor(ModuleHandle module) {
    if (module == nullptr) return nullptr;
    std::lock_guard lock(mutex_);
    for (const auto& record : tables_)
        if (record->module == module) return &record->table;
    // The record is allocated on its own, so the context and the returned table keep their
    // addresses when the pointer to it moves into tables_ and when tables_ grows.
    auto record = std::make_unique<TableRecord>();
    record->service = this;
    record->module = module;
    ZEMBHostArtifactDeliveryV1& t = record->table;
    t.size = sizeof(ZEMBHostArtifactDeliveryV1);
    t.version = 1;
    t.context = record.get();
// The table holds plain function pointers, so its lambdas cannot capture anything and must reach
// the service through the context. The macro relies on their first parameter being called c, and
// its expression may use self.
#define ZEMB_ARTIFACT_CALL(expression)                                                  \
    onModule(c, [&](void* context) {                                                    \
        auto* self = static_cast<TableRecord*>(context);                                \
        return self->service->expression;                                               \
    })
    t.declareArtifact = [](void* c, const ZEMBPreparedAudioArtifactV1* a, std::uint64_t* out) -> ZEMBResult {
        return ZEMB_ARTIFACT_CALL(declareArtifact(self->module, a, out));
    };
    t.deliverArtifact = [](void* c, std::uint64_t h, const ZEMBArtifactDeliveryV1* d) -> ZEMBResult {
        return ZEMB_ARTIFACT_CALL(deliverArtifact(self->module, h, d));
    };
    // This slot and unavailable4 still get a function, so a module calling them receives a result
    // code and does not jump through a null pointer.
    t.unavailable2 = [](void*) -> ZEMBResult { return ZEMB_RESULT_UNAVAILABLE; };
    t.activateArtifact = [](void* c, std::uint64_t h, std::uint64_t g) -> ZEMBResult {
        return ZEMB_ARTIFACT_CALL(activateArtifact(self->module, h, g));
    };
    t.unavailable4 = [](void*) -> ZEMBResult { return ZEMB_RESULT_UNAVAILABLE; };
    t.queryActivation = [](void* c, ZEMBArtifactActivationStatusV1* s) -> ZEMBResult {
        return ZEMB_ARTIFACT_CALL(queryActivation(self->module, s));
    };
    t.prewarmArtifact = [](void* c, std::uint64_t h) -> ZEMBResult {
        return ZEMB_ARTIFACT_CALL(prewarmArtifact(self->module, h));
    };
    t.queryPrewarm = [](void* c, std::uint64_t h, ZEMBArtifactPrewarmStatusV1* s) -> ZEMBResult {
        return ZEMB_ARTIFACT_CALL(queryPrewarm(self->module, h, s));
    };
    t.releasePrewarm = [](void* c, std::uint64_t h) -> ZEMBResult {
        return ZEMB_ARTIFACT_CALL(releasePrewarm(self->module, h));
    };
#undef ZEMB_ARTIFACT_CALL
    tables_.push_back(std::move(record));
    return &tables_.back()->table;
}

// Handles and the table pointer given to this module are invalid afterwards, so the module must
// make no more calls through them.
void ArtifactDeliveryService::release(ModuleHandle module) {
    std::lock_guard lock(mutex_);
    std::erase_if(artifacts_, [&](const Artifact& artifact) { return artifact.module == module; });
    std::erase_if(tables_, [&](const auto& record) { return record->module == module; });
}

// ---------------------------------------------------------------------------------------------
// Operations (all under the mutex, callbacks included)
// ---------------------------------------------------------------------------------------------

ArtifactDeliveryService::Artifact* ArtifactDeliveryService::findLocked(ModuleHandle module, std::uint64_t handle) {
    // The module is compared as well as the handle, so one module cannot reach another's artifact
    // by its number; it gets the same NOT_FOUND as for an unknown handle. The pointer holds only
    // under the lock and while artifacts_ is not changed.
    for (Artifact& artifact : artifacts_)
        if (artifact.module == module && artifact.handle == handle) return &artifact;
    return nullptr;
}

void ArtifactDeliveryService::refreshActivationLocked(Artifact& artifact) {
    if (!callbacks_.activationState) return;
    // Only unsettled activations are polled. Staged is among them because it can still become
    // Active or Failed, whereas Active and Failed are final here. An older artifact therefore
    // stays Active after a newer one takes over, and queryActivation has to compare generations.
    if (artifact.state != ArtifactState::ActivationPending && artifact.state != ArtifactState::Staged) return;
    switch (callbacks_.activationState(artifact.artifactId, artifact.generation)) {
        case ActivationState::Staged: artifact.state = ArtifactState::Staged; break;
        case ActivationState::Active: artifact.state = ArtifactState::Active; break;
        case ActivationState::Failed: artifact.state = ArtifactState::Failed; break;
        default: break;
    }
}

// Path and size are filled in only after a verified delivery. The prewarm calls pass generation 0,
// which activateArtifact refuses, so 0 cannot be mistaken for a real activation.
PreparedAudioArtifactHandle ArtifactDeliveryService::handleFor(const Artifact& artifact, std::uint64_t generation) const {
    PreparedAudioArtifactHandle handle;
    handle.artifactId = artifact.artifactId;
    if (artifact.delivered) {
        handle.path = artifact.path.string();
        handle.byteSize = artifact.deliveredSize;
    }
    handle.generation = generation;
    return handle;
}

ZEMBResult ArtifactDeliveryService::declareArtifact(ModuleHandle module, const ZEMBPreparedAudioArtifactV1* artifact,
                                                    std::uint64_t* handleOut) {
    if (artifact == nullptr || handleOut == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    *handleOut = 0;
    // The output handle has been set to 0 by now, so a refused declaration leaves 0 there, which
    // the other operations reject.
    if (module == nullptr || !declarationAccepted(artifact)) return ZEMB_RESULT_INVALID_ARGUMENT;
    std::lock_guard lock(mutex_);
    // At most one artifact in flight besides the active, staged and prewarmed ones.
    std::erase_if(artifacts_, [&](const Artifact& a) {
        // Drops this module's Declared, Delivered, ActivationPending and Failed artifacts unless a
        // prewarm was requested for them. Their handles give NOT_FOUND from then on, so a module
        // should finish with one artifact before it declares the next.
        return a.module == module && a.state != ArtifactState::Active && a.state != ArtifactState::Staged &&
               !a.prewarmRequested;
    });
    Artifact added;
    added.module = module;
    // Handles are drawn from one counter for all modules, so a dropped artifact's number is not
    // given to the next one.
    added.handle = nextHandle_++;
    added.artifactId = copy32(artifact->artifactId);
    added.secondaryId = copy32(artifact->secondaryId);
    added.byteSize = artifact->byteSize;
    artifacts_.push_back(std::move(added));
    *handleOut = artifacts_.back().handle;
    return ZEMB_RESULT_OK;
}

ZEMBResult ArtifactDeliveryService::deliverArtifact(ModuleHandle module, std::uint64_t handle,
                                                    const ZEMBArtifactDeliveryV1* delivery) {
    if (handle == 0 || !deliveryAccepted(delivery)) return ZEMB_RESULT_INVALID_ARGUMENT;
    std::lock_guard lock(mutex_);
    Artifact* artifact = findLocked(module, handle);
    if (artifact == nullptr) return ZEMB_RESULT_NOT_FOUND;
    // A wrong size is refused without changing the state, so the module can try again: after
    // declaring 4096 bytes, a delivery of 4000 fails but one of 4096 is still accepted. The
    // failures below are final, because they leave the Declared state.
    if (artifact->state != ArtifactState::Declared || delivery->byteSize != artifact->byteSize)
        return ZEMB_RESULT_INVALID_ARGUMENT;
    SealedFile sealed;
    if (const ZEMBResult found = storage_.findSealedFile(delivery->sealedFile, sealed); found != ZEMB_RESULT_OK) {
        artifact->state = ArtifactState::Failed;
        return found;
    }
    // The size and hash recorded by storage are compared with the module's claims, and path and
    // state are set only once both agree.
    if (sealed.size != delivery->byteSize || std::memcmp(sealed.sha256.data(), delivery->sha256, 32) != 0) {
        artifact->state = ArtifactState::Failed;
        return ZEMB_RESULT_VERIFICATION_FAILED;
    }
    artifact->path = sealed.path;
    artifact->deliveredSize = sealed.size;
    artifact->deliveredSha256 = sealed.sha256;
    artifact->delivered = true;
    artifact->state = ArtifactState::Delivered;
    return ZEMB_RESULT_OK;
}

ZEMBResult ArtifactDeliveryService::activateArtifact(ModuleHandle module, std::uint64_t handle, std::uint64_t generation) {
    if (handle == 0 || generation == 0) return ZEMB_RESULT_INVALID_ARGUMENT;
    std::lock_guard lock(mutex_);
    Artifact* artifact = findLocked(module, handle);
    if (artifact == nullptr) return ZEMB_RESULT_NOT_FOUND;
    if (!readyForEndpoint(*artifact)) return ZEMB_RESULT_INVALID_ARGUMENT;
    for (Artifact& other : artifacts_) {
        if (other.module != module) continue;
        refreshActivationLocked(other);
        // Generations must rise strictly across the module's listed artifacts, this one included.
        // If the highest is 7, a request for 7 or less is stale and 8 goes on. Artifacts never
        // activated hold 0 and block nothing.
        if (other.generation >= generation) return ZEMB_RESULT_STALE;
    }
    // Generation and state change only after the callback accepts. After a refusal the artifact is
    // still ready, and the same generation may be tried again.
    if (!callbacks_.activate || !callbacks_.activate(handleFor(*artifact, generation))) return ZEMB_RESULT_FAILED;
    artifact->generation = generation;
    artifact->state = ArtifactState::ActivationPending;
    return ZEMB_RESULT_OK;
}

ZEMBResult ArtifactDeliveryService::queryActivation(ModuleHandle module, ZEMBArtifactActivationStatusV1* status) {
    if (!headerAccepts(status)) return ZEMB_RESULT_INVALID_ARGUMENT;
    std::lock_guard lock(mutex_);
    // Clears all but the first eight bytes, so the handles, states and id read as 0 when the
    // module has no matching artifact.
    std::memset(reinterpret_cast<std::uint8_t*>(status) + 8, 0, sizeof *status - 8);
    status->size = sizeof *status;
    status->version = 1;
    status->activationAvailable = callbacks_.activate ? 1 : 0;
    const Artifact* latest = nullptr;
    const Artifact* active = nullptr;
    for (Artifact& artifact : artifacts_) {
        if (artifact.module != module) continue;
        refreshActivationLocked(artifact);
        // The latest activation and the active one are tracked apart. With generation 3 Active and
        // generation 4 pending, latest reports 4's handle and state while active still reports 3.
        // A failed activation can be the latest too.
        if (artifact.generation != 0 && (latest == nullptr || artifact.generation > latest->generation)) latest = &artifact;
        if (artifact.state == ArtifactState::Active && (active == nullptr || artifact.generation > active->generation))
            active = &artifact;
    }
    if (latest != nullptr) {
        status->latestHandle = latest->handle;
        // The enumeration's numbers go straight to the module, so renumbering ArtifactState would
        // change what modules read.
        status->latestState = static_cast<std::uint32_t>(latest->state);
    }
    if (active != nullptr) {
        status->activeHandle = active->handle;
        status->activeGeneration = active->generation;
        std::memcpy(status->activeArtifactId, active->artifactId.data(), 32);
    }
    return ZEMB_RESULT_OK;
}

ZEMBResult ArtifactDeliveryService::prewarmArtifact(ModuleHandle module, std::uint64_t handle) {
    if (handle == 0) return ZEMB_RESULT_INVALID_ARGUMENT;
    std::lock_guard lock(mutex_);
    Artifact* artifact = findLocked(module, handle);
    if (artifact == nullptr) return ZEMB_RESULT_NOT_FOUND;
    if (!readyForEndpoint(*artifact)) return ZEMB_RESULT_INVALID_ARGUMENT;
    // A finished prewarm is not requested again. One that is pending or has failed goes to the
    // callback once more.
    if (artifact->prewarmState == PrewarmState::Ready) return ZEMB_RESULT_OK;
    if (!callbacks_.prewarm || !callbacks_.prewarm(handleFor(*artifact, 0))) return ZEMB_RESULT_FAILED;
    artifact->prewarmState = PrewarmState::Pending;
    // Set only after the callback accepts. It also keeps the artifact through later declarations,
    // until releasePrewarm clears it.
    artifact->prewarmRequested = true;
    return ZEMB_RESULT_OK;
}

ZEMBResult ArtifactDeliveryService::queryPrewarm(ModuleHandle module, std::uint64_t handle,
                                                 ZEMBArtifactPrewarmStatusV1* status) {
    if (handle == 0 || !headerAccepts(status)) return ZEMB_RESULT_INVALID_ARGUMENT;
    std::lock_guard lock(mutex_);
    Artifact* artifact = findLocked(module, handle);
    if (artifact == nullptr) return ZEMB_RESULT_NOT_FOUND;
    // Asks for news only while the prewarm is Pending or Ready; another state is kept as last
    // seen. The callback's number is cast directly, so its states must be numbered like
    // PrewarmState.
    if (artifact->prewarmRequested && callbacks_.prewarmStatus &&
        (artifact->prewarmState == PrewarmState::Pending || artifact->prewarmState == PrewarmState::Ready))
        artifact->prewarmState = static_cast<PrewarmState>(callbacks_.prewarmStatus(artifact->artifactId).state);
    *status = ZEMBArtifactPrewarmStatusV1{};
    status->size = sizeof *status;
    status->version = 1;
    status->artifactHandle = handle;
    if (artifact->prewarmRequested) {
        const auto state = static_cast<std::uint32_t>(artifact->prewarmState);
        // Only 1 to 3 are passed on. Any other number leaves the field as cleared above, while the
        // value below is still reported.
        if (state >= 1 && state <= 3) status->prewarmState = state;
        if (callbacks_.prewarmStatus) status->prewarmValue = callbacks_.prewarmStatus(artifact->artifactId).value;
    }
    return ZEMB_RESULT_OK;
}

ZEMBResult ArtifactDeliveryService::releasePrewarm(ModuleHandle module, std::uint64_t handle) {
    if (handle == 0) return ZEMB_RESULT_INVALID_ARGUMENT;
    std::lock_guard lock(mutex_);
    Artifact* artifact = findLocked(module, handle);
    if (artifact == nullptr) return ZEMB_RESULT_NOT_FOUND;
    // Releasing twice, or without a prewarm, succeeds and does not reach the callback.
    if (!artifact->prewarmRequested) return ZEMB_RESULT_OK;
    // If the callback refuses, the request stays recorded and the release can be repeated. Once it
    // succeeds, the next declaration may drop the artifact unless it is Active or Staged.
    if (!callbacks_.releasePrewarm || !callbacks_.releasePrewarm(handleFor(*artifact, 0))) return ZEMB_RESULT_FAILED;
    artifact->prewarmState = PrewarmState::None;
    artifact->prewarmRequested = false;
    return ZEMB_RESULT_OK;
}

}  // namespace zemb::extensions::v1
