/*
 * Hands each extension module its own table of head pose functions and forwards the calls to one
 * shared hub. The table's context points back to its record, from which a call finds the service,
 * and hubFor then decides whether the hub may still be used. Releasing a module clears the handle
 * in its record but keeps the record, so later calls through an old table get
 * ZEMB_RESULT_UNAVAILABLE. The mutex guards the list of tables and the single claimant; reading,
 * configuring, recentering and submitting run without it.
 */
#include "extensions/v1/head_pose_service.hpp"

#include "extensions/v1/record_checks.hpp"

#include <cstring>

namespace zemb::extensions::v1 {

namespace {

// Inclusive upper limit: 1000 ms is accepted, as is 0.
constexpr float kMaxSmoothingMs = 1000.0f;

}  // namespace

// Gate for the table functions: null means the module was released or there is no hub. The handle
// is read with load because some callers do not hold the mutex.
head_tracking::HeadPoseHub* HeadPoseService::hubFor(const TableRecord& record) const {
    return record.module.load() == nullptr ? nullptr : hub_;
}

// Returns the same table each time a module asks. A released record holds a null handle and cannot
// match, so a handle that comes back after release gets a new table.
const ZEMBHostHeadPoseV1* HeadPoseService::tableFor(ModuleHandle module) {
    std::lock_guard lock(mutex_);
    if (module == nullptr || hub_ == nullptr) return nullptr;
    for (const auto& record : tables_)
        if (record->module.load() == module) return &record->table;
    // Each record has its own heap allocation, so its address, used as context and inside the
    // returned pointer, stays valid when the list grows.
    auto record = std::make_unique<TableRecord>();
    record->service = this;
    record->module.store(module);
    ZEMBHostHeadPoseV1& t = record->table;
    t.size = sizeof(ZEMBHostHeadPoseV1);
    t.version = 1;
    t.context = record.get();
    t.readHeadPose = [](void* c, ZEMBHeadPoseStateV1* state) -> ZEMBResult {
        if (c == nullptr || state == nullptr || state->size < sizeof(ZEMBHeadPoseStateV1)) return ZEMB_RESULT_INVALID_ARGUMENT;
        auto* self = static_cast<TableRecord*>(c);
        head_tracking::HeadPoseHub* hub = self->service->hubFor(*self);
        if (hub == nullptr) return ZEMB_RESULT_UNAVAILABLE;
        // One sample feeds all the fields below, so they describe the same moment.
        const head_tracking::HeadPoseSample sample = hub->latestSample();
        // Clears everything after the first 4 bytes, which hold the size set by the caller. If the
        // caller's size is larger than this struct, the bytes beyond it stay untouched.
        std::memset(reinterpret_cast<std::uint8_t*>(state) + 4, 0, sizeof *state - 4);
        state->version = 1;
        state->orientation[0] = sample.w;
        state->orientation[1] = sample.x;
        state->orientation[2] = sample.y;
        state->orientation[3] = sample.z;
        state->lastSampleTime = static_cast<std::uint64_t>(sample.timestampNs);
        state->sampleCount = sample.sampleCount;
        state->recenterCount = sample.recenterCount;
        state->status = static_cast<std::uint32_t>(sample.state);
        state->source = static_cast<std::uint32_t>(sample.sourceKind);
        state->claimed = sample.consumerActive ? 1 : 0;
        return ZEMB_RESULT_OK;
    };
    t.configureHeadPose = [](void* c, const ZEMBHeadPoseConfigV1* config) -> ZEMBResult {
        if (c == nullptr || config == nullptr || config->size < sizeof(ZEMBHeadPoseConfigV1)) return ZEMB_RESULT_INVALID_ARGUMENT;
        auto* self = static_cast<TableRecord*>(c);
        head_tracking::HeadPoseHub* hub = self->service->hubFor(*self);
        if (hub == nullptr) return ZEMB_RESULT_UNAVAILABLE;
        // The finite check is needed because NaN compares false with both limits and would pass
        // them. The port limit keeps the later 16-bit cast exact: 65536 would turn into 0.
        if (config->source > 2 || config->port > 65535 || config->axisFlags > 7 || !isFiniteFloat(config->smoothingMs) ||
            config->smoothingMs < 0.0f || config->smoothingMs > kMaxSmoothingMs)
            return ZEMB_RESULT_INVALID_ARGUMENT;
        head_tracking::HeadPoseSourceConfig source;
        source.kind = config->source;
        source.port = static_cast<std::uint16_t>(config->port);
        source.axisFlags = static_cast<std::int32_t>(config->axisFlags);
        source.smoothingMs = static_cast<double>(config->smoothingMs);
        // An exception must not escape through the C function pointer into the module, so a throw
        // and a false result both become ZEMB_RESULT_FAILED.
        try {
            return hub->configure(source) ? ZEMB_RESULT_OK : ZEMB_RESULT_FAILED;
        } catch (...) {
            return ZEMB_RESULT_FAILED;  // the receive thread could not be started
        }
    };
    t.recenterHeadPose = [](void* c) -> ZEMBResult {
        if (c == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
        auto* self = static_cast<TableRecord*>(c);
        head_tracking::HeadPoseHub* hub = self->service->hubFor(*self);
        if (hub == nullptr) return ZEMB_RESULT_UNAVAILABLE;
        hub->recenter();
        return ZEMB_RESULT_OK;
    };
    t.submitHeadPose = [](void* c, double w, double x, double y, double z) -> ZEMBResult {
        if (c == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
        auto* self = static_cast<TableRecord*>(c);
        head_tracking::HeadPoseHub* hub = self->service->hubFor(*self);
        if (hub == nullptr) return ZEMB_RESULT_UNAVAILABLE;
        return hub->submitPose(w, x, y, z) ? ZEMB_RESULT_OK : ZEMB_RESULT_INVALID_ARGUMENT;
    };
    t.setHeadPoseClaim = [](void* c, std::uint32_t claim) -> ZEMBResult {
        if (c == nullptr || claim > 1) return ZEMB_RESULT_INVALID_ARGUMENT;
        auto* self = static_cast<TableRecord*>(c);
        return self->service->setClaim(*self, claim);
    };
    tables_.push_back(std::move(record));
    return &tables_.back()->table;
}

// There is one claimant, and the latest claim wins. If A claims and then B does, releasing A
// leaves the claim in place, but A passing 0 clears it. Checking the handle under the mutex keeps
// release from slipping in between the check and the claim, which would leave a claim held by a
// released module.
ZEMBResult HeadPoseService::setClaim(TableRecord& record, std::uint32_t claim) {
    std::lock_guard lock(mutex_);
    head_tracking::HeadPoseHub* hub = hubFor(record);
    if (hub == nullptr) return ZEMB_RESULT_UNAVAILABLE;
    // Clearing works whoever made the claim.
    claimant_ = claim != 0 ? record.module.load() : nullptr;
    hub->setConsumerActive(claim != 0);
    return ZEMB_RESULT_OK;
}

void HeadPoseService::release(ModuleHandle module) {
    std::lock_guard lock(mutex_);
    // The null test matters because claimant_ is null when nobody holds a claim, and a null module
    // would otherwise match it.
    if (module != nullptr && claimant_ == module) {
        claimant_ = nullptr;
        if (hub_ != nullptr) hub_->setConsumerActive(false);
    }
    // Only the handle is cleared; erasing the record would leave the module's table pointer
    // dangling.
    for (const auto& record : tables_)
        if (record->module.load() == module) record->module.store(nullptr);
}

}  // namespace zemb::extensions::v1
