/*
 * Gathers what one source row displays from a registry state and the list of imported
 * calibrations, and keeps the results by address. Callers ask the cache first with the registry's
 * current revision and, on null, compute the record and store it. Since find is what records the
 * revision, it has to run before store, or the new record is dropped at the next find.
 */
#include "tabs/measurements/sources_panel/source_row_info.hpp"

#include "measurements/source_conversion.hpp"
#include "sources/source_identity.hpp"
#include "sources/source_registry_state.hpp"

#include <algorithm>

namespace zemb {

SourceRowInfo computeSourceRowInfo(const SourceRegistryState& state, const std::vector<std::string>& importedSources,
                                   const std::string& url) {
    const std::string canonical = canonicalSourceUrl(url);
    SourceRowInfo info;
    const auto record = std::find_if(state.sources.begin(), state.sources.end(), [&](const SourceRecord& r) {
        // An empty canonical address matches nothing here; otherwise it would pair with a record
        // whose own address also comes out empty.
        return !canonical.empty() && canonicalSourceUrl(r.url) == canonical;
    });
    info.subtitle =
        record != state.sources.end() ? rigName(record->rig) + " / " + deviceKindName(record->category) : url;
    info.isReference = !canonical.empty() &&
                       std::any_of(state.references.begin(), state.references.end(), [&](const ReferenceSlot& slot) {
                           return canonicalSourceUrl(slot.sourceUrl) == canonical;
                       });
    // The imported addresses are compared as they stand, so the caller has to pass them in
    // canonical form.
    info.hasImportedCalibration = !canonical.empty() && std::find(importedSources.begin(), importedSources.end(),
                                                                  canonical) != importedSources.end();
    if (info.hasImportedCalibration) info.subtitle += " / Imported calibration";
    info.universalStatus = static_cast<std::int32_t>(universalFitStatus(state, canonical));
    return info;
}

const SourceRowInfo* SourceRowCache::find(std::uint64_t revision, const std::string& url) {
    if (revision != revision_) {
        // Clearing destroys the records, so pointers and references handed out for the former
        // revision end here.
        rows_.clear();
        revision_ = revision;
        return nullptr;
    }
    const auto it = rows_.find(url);
    return it == rows_.end() ? nullptr : &it->second;
}

const SourceRowInfo& SourceRowCache::store(const std::string& url, SourceRowInfo info) {
    return rows_[url] = std::move(info);
}

}  // namespace zemb
