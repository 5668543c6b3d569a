/*
 * Keeps the latest status each module has published under each key and drops them when the module
 * is released. Calls arrive through a per-module table whose context names the module, so a module
 * can reach only its own entries. Sequence numbers decide between competing calls: a publish or a
 * clear must carry a higher number than the stored entry, or it is answered as stale.
 */
#include "extensions/v1/status_service.hpp"

#include "extensions/v1/record_checks.hpp"

#include <algorithm>

namespace zemb::extensions::v1 {

namespace {

constexpr std::uint32_t kMaxKeyBytes = 256;
constexpr std::uint32_t kMaxTextBytes = 512;

// A key is 1 to 256 bytes long and contains no NUL.
bool keyAccepted(const ZEMBStringViewV1* key) { return isIdentifier(key) && key->size <= kMaxKeyBytes; }

}  // namespace

const ZEMBHostStatusV1* ExtensionStatusService::tableFor(ModuleHandle module) {
    if (module == nullptr) return nullptr;
    // Asking again returns the same table. Records are held by pointer, so growing the vector does
    // not move a table already handed out.
    for (const auto& record : modules_)
        if (record->module == module) return &record->table;
    auto record = std::make_unique<StatusModule>();
    record->service = this;
    record->module = module;
    record->table.size = sizeof(ZEMBHostStatusV1);
    record->table.version = 1;
    record->table.context = record.get();
    record->table.publishStatus = [](void* c, const ZEMBStringViewV1* key, std::uint64_t sequence,
                                     const ZEMBStatusV1* status) -> ZEMBResult {
        if (c == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
        auto* self = static_cast<StatusModule*>(c);
        try {
            return self->service->publishStatus(self->module, key, sequence, status);
        } catch (...) {
            return ZEMB_RESULT_INTERNAL_ERROR;
        }
    };
    record->table.clearStatus = [](void* c, const ZEMBStringViewV1* key, std::uint64_t sequence) -> ZEMBResult {
        if (c == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
        auto* self = static_cast<StatusModule*>(c);
        return self->service->clearStatus(self->module, key, sequence);
    };
    modules_.push_back(std::move(record));
    return &modules_.back()->table;
}

void ExtensionStatusService::release(ModuleHandle module) {
    std::erase_if(entries_, [&](const StatusEntry& entry) { return entry.owner == module; });
    // This destroys the table itself, so the pointer from tableFor is valid only until release.
    std::erase_if(modules_, [&](const auto& record) { return record->module == module; });
}

ZEMBResult ExtensionStatusService::publishStatus(ModuleHandle module, const ZEMBStringViewV1* key,
                                                 std::uint64_t sequence, const ZEMBStatusV1* status) {
    if (!headerAccepts(status) || !keyAccepted(key)) return ZEMB_RESULT_INVALID_ARGUMENT;
    // Kinds 0 to 7 and levels 0 to 2 are accepted, and reserved fields must be zero.
    if (status->kind > 7 || status->level > 2 || status->reserved0 != 0 || status->reserved1[0] != 0 ||
        status->reserved1[1] != 0)
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!isIdentifier(&status->text) || status->text.size > kMaxTextBytes) return ZEMB_RESULT_INVALID_ARGUMENT;
    // Built before the list is touched, so a failed text allocation leaves the stored entries as
    // they were.
    ExtensionStatus copy{status->kind, status->level, {}, status->flag != 0, std::string(viewText(status->text))};
    std::copy(std::begin(status->values), std::end(status->values), copy.values.begin());
    if (sequence == 0) return ZEMB_RESULT_INVALID_ARGUMENT;
    const std::string_view wanted = viewText(*key);
    for (StatusEntry& entry : entries_) {
        if (entry.owner != module || entry.key != wanted) continue;
        // With 5 stored, a publish numbered 5 is stale and one numbered 6 replaces the status in
        // place.
        if (sequence <= entry.sequence) return ZEMB_RESULT_STALE;
        entry.sequence = sequence;
        entry.status = std::move(copy);
        return ZEMB_RESULT_OK;
    }
    entries_.push_back(StatusEntry{module, std::string(wanted), sequence, std::move(copy)});
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionStatusService::clearStatus(ModuleHandle module, const ZEMBStringViewV1* key, std::uint64_t sequence) {
    if (!keyAccepted(key) || sequence == 0) return ZEMB_RESULT_INVALID_ARGUMENT;
    const std::string_view wanted = viewText(*key);
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const StatusEntry& entry) {
        return entry.owner == module && entry.key == wanted;
    });
    // Clearing a key that has no entry succeeds, so a module need not track what it has published.
    if (found == entries_.end()) return ZEMB_RESULT_OK;
    // The clear must be newer than the status it removes: with 5 stored, 5 is refused and 6
    // erases.
    if (found->sequence >= sequence) return ZEMB_RESULT_STALE;
    entries_.erase(found);
    return ZEMB_RESULT_OK;
}

}  // namespace zemb::extensions::v1
