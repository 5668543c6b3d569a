/*
 * Hands each module a table whose submitCommand entry leads back, through the entry kept in its
 * context, to one shared command callback. A command gets through only between beginOwnerDraw and
 * endOwnerDraw for the same module, since submitCommand compares the entry with currentOwner_.
 * Release only marks entries inactive and never erases them.
 */
#include "extensions/v1/immediate_ui_service.hpp"

#include "audio_services/extension_records.hpp"

namespace zemb::extensions::v1 {

const ZEMBHostImmediateUiV1* ExtensionImmediateUiService::tableFor(ModuleHandle module) {
    if (module == nullptr) return nullptr;
    for (const auto& entry : entries_)
        if (entry->module == module && entry->active) return &entry->table;
    // Each entry has its own heap allocation, so the table and context pointers stay valid when
    // the vector grows.
    auto entry = std::make_unique<Entry>();
    entry->service = this;
    entry->module = module;
    entry->table.size = sizeof(ZEMBHostImmediateUiV1);
    entry->table.version = 1;
    entry->table.context = entry.get();
    entry->table.submitCommand = [](void* c, ZEMBImmediateUiCommandV1* command) -> ZEMBResult {
        if (c == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
        try {
            return static_cast<Entry*>(c)->service->submitCommand(c, command);
        } catch (...) {
            return ZEMB_RESULT_INTERNAL_ERROR;
        }
    };
    entries_.push_back(std::move(entry));
    return &entries_.back()->table;
}

void ExtensionImmediateUiService::release(ModuleHandle module) {
    if (currentOwner_ == module) currentOwner_ = nullptr;
    for (const auto& entry : entries_)
        if (entry->module == module) entry->active = false;
}

std::size_t ExtensionImmediateUiService::ownerKey(ModuleHandle module) const {
    // Entries are never erased, so a key keeps its meaning: the module in slot 2 has key 3 until
    // release.
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i]->module == module && entries_[i]->active) return i + 1;
    return 0;
}

ZEMBResult ExtensionImmediateUiService::submitCommand(void* context, ZEMBImmediateUiCommandV1* command) {
    const auto* entry = static_cast<const Entry*>(context);
    // Ownership is checked before the record is read.
    if (!entry->active || entry->module != currentOwner_) return ZEMB_RESULT_NOT_FOUND;
    if (validateImmediateUiRequest(command) != kExtensionRecordValid) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!command_) return ZEMB_RESULT_UNAVAILABLE;
    return command_(*command);
}

}  // namespace zemb::extensions::v1
