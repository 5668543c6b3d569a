/*
 * Gives each module its own endpoint function table and stands between the module's records and
 * the program's callbacks. A call enters through a captureless lambda, which recovers the module's
 * TableRecord from the context pointer, has the argument checked in full, and only then lets
 * forward run the callback and turn its answer or exception into a result code. The snapshot query
 * runs the other way: it copies the program's answer into the TableRecord and points the module at
 * that copy. tableFor and release both change tables_ without a lock.
 */
#include "extensions/v1/endpoint_service.hpp"

#include "extensions/v1/record_checks.hpp"

#include <algorithm>
#include <cstring>

namespace zemb::extensions::v1 {

namespace {

constexpr std::uint32_t kMaxEntries = 4096;
constexpr std::uint32_t kMaxCoefficients = 64;
constexpr std::uint32_t kMaxPoints = 512;
constexpr std::uint32_t kMaxTaps = 4194304;
constexpr float kLevelLimitDb = 240.0f;

bool allFinite(const float* values, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i)
        if (!isFiniteFloat(values[i])) return false;
    return true;
}

// Entries must carry distinct 16-byte ids (each compared with every earlier one).
template <typename Entry>
bool idUniqueSoFar(const Entry* entries, std::uint32_t index) {
    // A full record of 4096 entries costs 8386560 comparisons over all its calls, so the entry
    // limit also bounds this work.
    for (std::uint32_t k = 0; k < index; ++k)
        if (std::memcmp(entries[k].entryId, entries[index].entryId, 16) == 0) return false;
    return true;
}

bool coefficientsAccepted(const float* coefficients, std::uint32_t count) {
    // A zero count passes with a null pointer, while a nonzero count needs a pointer; the limit is
    // tested before allFinite reads a value.
    if (count > kMaxCoefficients || (count != 0 && coefficients == nullptr)) return false;
    return allFinite(coefficients, count);
}

bool pointsAccepted(const ZEMBPreparedAudioPointV1* points, std::uint32_t count) {
    if (count > kMaxPoints || (count != 0 && points == nullptr)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const ZEMBPreparedAudioPointV1& p = points[i];
        if (!isFiniteFloat(p.x) || !isFiniteFloat(p.y) || !isFiniteFloat(p.z) || p.x < 0.0f) return false;
        // NaN compares false against both limits, so the finite check above has to come first.
        if (p.y < -kLevelLimitDb || p.y > kLevelLimitDb) return false;
        // x must rise strictly: 0, 20, 40 passes and 0, 20, 20 does not.
        if (i > 0 && !(p.x > points[i - 1].x)) return false;
    }
    return true;
}

template <typename Record>
bool presentationHeaderAccepted(const Record* record) {
    // The size is tested first and && stops at the first mismatch, so a shorter record is not read
    // beyond its size field. Unlike records that may grow, this one must match exactly.
    return record != nullptr && record->size == sizeof(Record) && record->version == 1 && record->reserved == 0 &&
           record->entryCount <= kMaxEntries && (record->entryCount == 0 || record->entries != nullptr) &&
           !allZero(record->artifactId, 32) && record->valueA != 0 && record->valueB != 0;
}

// The program's answer: 3 without a callback, 5 when it declines or fails.
template <typename Callback, typename Argument>
ZEMBResult forward(const Callback& callback, const Argument& argument) {
    // Tested apart from the call, because an empty std::function throws when called and the catch
    // below would then report 5 instead of 3.
    if (!callback) return ZEMB_RESULT_UNAVAILABLE;
    try {
        return callback(argument) ? ZEMB_RESULT_OK : ZEMB_RESULT_FAILED;
    } catch (...) {
        return ZEMB_RESULT_FAILED;  // nothing of the program's may reach the module
    }
}

}  // namespace

bool gainsAccepted(const ZEMBPreparedAudioGainsV1* gains) {
    if (gains == nullptr || gains->size != sizeof(ZEMBPreparedAudioGainsV1) || gains->version != 1 || gains->reserved != 0)
        return false;
    if (gains->gainCount > kMaxEntries || (gains->gainCount != 0 && gains->gains == nullptr)) return false;
    if (allZero(gains->artifactId, 32)) return false;
    for (std::uint32_t i = 0; i < gains->gainCount; ++i) {
        const ZEMBPreparedAudioGainEntryV1& entry = gains->gains[i];
        // The uniqueness test comes last, so its scan over the earlier entries runs only for an
        // entry that passed the cheaper tests.
        if (!isFiniteFloat(entry.gain) || allZero(entry.entryId, 16) || !idUniqueSoFar(gains->gains, i)) return false;
    }
    return true;
}

bool presentationAccepted(const ZEMBPreparedAudioPresentationV1* presentation) {
    if (!presentationHeaderAccepted(presentation)) return false;
    for (std::uint32_t i = 0; i < presentation->entryCount; ++i) {
        const ZEMBPreparedAudioPresentationEntryV1& e = presentation->entries[i];
        if (allZero(e.entryId, 16) || !coefficientsAccepted(e.coefficients, e.coefficientCount) ||
            !pointsAccepted(e.points, e.pointCount))
            return false;
        if (!isFiniteFloat(e.levelDb) || e.levelDb < -kLevelLimitDb || e.levelDb > kLevelLimitDb) return false;
        if (e.mask < 1 || e.mask > 3 || e.reserved != 0 || !idUniqueSoFar(presentation->entries, i)) return false;
    }
    return true;
}

bool causalPresentationAccepted(const ZEMBPreparedAudioCausalPresentationV1* presentation) {
    if (!presentationHeaderAccepted(presentation)) return false;
    for (std::uint32_t i = 0; i < presentation->entryCount; ++i) {
        const ZEMBPreparedAudioCausalEntryV1& e = presentation->entries[i];
        if (allZero(e.entryId, 16) || !coefficientsAccepted(e.coefficients, e.coefficientCount)) return false;
        if (e.taps == nullptr || e.tapCount < 1 || e.tapCount > kMaxTaps || !allFinite(e.taps, e.tapCount)) return false;
        // tapIndex counts from zero: with 4 taps it may be 0 to 3. The finite test on valueD also
        // refuses negative infinity, which the upper limit alone would let through.
        if (e.valueB == 0 || !isFiniteFloat(e.valueD) || e.valueD > 0.0f || e.tapIndex >= e.tapCount) return false;
        if (!idUniqueSoFar(presentation->entries, i)) return false;
    }
    return true;
}

const ZEMBHostEndpointV1* EndpointService::tableFor(ModuleHandle module) {
    if (module == nullptr) return nullptr;
    // A repeated request gets the same table, so pointers the module already holds stay current.
    for (const auto& record : tables_)
        if (record->module == module) return &record->table;
    auto record = std::make_unique<TableRecord>();
    record->service = this;
    record->module = module;
    ZEMBHostEndpointV1& t = record->table;
    t.size = sizeof(ZEMBHostEndpointV1);
    t.version = 1;
    // The raw pointer survives growth of tables_, because the vector moves only the unique_ptr and
    // not the record it owns. It ends with release.
    t.context = record.get();
    t.querySnapshot = [](void* c, ZEMBEndpointSnapshotV1* snapshot) -> ZEMBResult {
        if (c == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
        auto* self = static_cast<TableRecord*>(c);
        try {
            return self->service->querySnapshot(*self, snapshot);
        } catch (...) {
            return ZEMB_RESULT_INTERNAL_ERROR;
        }
    };
    t.setPreparedAudioSwitch = [](void* c, std::uint32_t on) -> ZEMBResult {
        // Checked before forward, so a value of 2 is a bad argument even when no callback is set.
        // The record operations below keep the same order.
        if (c == nullptr || on > 1) return ZEMB_RESULT_INVALID_ARGUMENT;
        return forward(static_cast<TableRecord*>(c)->service->callbacks_.setPreparedAudioSwitch, on != 0);
    };
    t.publishGains = [](void* c, const ZEMBPreparedAudioGainsV1* gains) -> ZEMBResult {
        if (c == nullptr || !gainsAccepted(gains)) return ZEMB_RESULT_INVALID_ARGUMENT;
        return forward(static_cast<TableRecord*>(c)->service->callbacks_.publishGains, *gains);
    };
    t.publishPresentation = [](void* c, const ZEMBPreparedAudioPresentationV1* presentation) -> ZEMBResult {
        if (c == nullptr || !presentationAccepted(presentation)) return ZEMB_RESULT_INVALID_ARGUMENT;
        return forward(static_cast<TableRecord*>(c)->service->callbacks_.publishPresentation, *presentation);
    };
    t.publishCausalPresentation = [](void* c, const ZEMBPreparedAudioCausalPresentationV1* presentation) -> ZEMBResult {
        if (c == nullptr || !causalPresentationAccepted(presentation)) return ZEMB_RESULT_INVALID_ARGUMENT;
        return forward(static_cast<TableRecord*>(c)->service->callbacks_.publishCausalPresentation, *presentation);
    };
    tables_.push_back(std::move(record));
    return &tables_.back()->table;
}

// Frees the table, its context and the values the last snapshot pointed at, so the module must use
// none of them afterwards. A module without a table changes nothing.
void EndpointService::release(ModuleHandle module) {
    std::erase_if(tables_, [&](const auto& record) { return record->module == module; });
}

ZEMBResult EndpointService::querySnapshot(TableRecord& record, ZEMBEndpointSnapshotV1* snapshot) {
    if (!headerAccepts(snapshot)) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!callbacks_.endpointSnapshot) return ZEMB_RESULT_UNAVAILABLE;
    const auto current = callbacks_.endpointSnapshot();
    // Refused before anything is written, so a failed query leaves the caller's record and the
    // values of an earlier snapshot as they were.
    if (!current || current->endpointId.empty() || current->sampleRate == 0) return ZEMB_RESULT_FAILED;
    // current is a local, so its values are copied into the module's record, where the snapshot's
    // pointers can reach them after the return. The next successful query overwrites them.
    record.endpointId = current->endpointId;
    record.sampleRate = current->sampleRate;
    // Clears the 128 bytes after size and version. The caller's size survives, and the tail of a
    // larger record is left untouched.
    std::memset(reinterpret_cast<std::uint8_t*>(snapshot) + 8, 0, sizeof *snapshot - 8);
    snapshot->version = 1;
    snapshot->endpointId = {record.endpointId.data(), static_cast<std::uint32_t>(record.endpointId.size()), 0};
    snapshot->one0 = 1;
    snapshot->sampleRate = &record.sampleRate;
    snapshot->one1 = 1;
    return ZEMB_RESULT_OK;
}

}  // namespace zemb::extensions::v1
