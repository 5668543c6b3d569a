/*
 * Holds the capabilities offered to modules and settles one minor version for each request. Both
 * registration paths go through accepts, so an id and major pair is held once and acquire can stop
 * at its first match. The table handed out is the entry's own or the one its provider returns for
 * the asking module, and releaseModule later passes that module to the release functions.
 */
#include "extensions/v1/capability_registry.hpp"

#include <algorithm>

namespace zemb::extensions::v1 {

bool CapabilityRegistry::accepts(const std::string& id, std::int32_t major, std::uint32_t minMinor,
                                 std::uint32_t maxMinor) const {
    if (id.empty() || maxMinor < minMinor) return false;
    return std::none_of(entries_.begin(), entries_.end(),
                        [&](const Entry& entry) { return entry.id == id && entry.major == major; });
}

bool CapabilityRegistry::registerTable(std::string id, std::int32_t major, std::uint32_t minMinor,
                                       std::uint32_t maxMinor, const void* table) {
    if (table == nullptr || !accepts(id, major, minMinor, maxMinor)) return false;
    entries_.push_back(Entry{std::move(id), major, minMinor, maxMinor, table, {}, {}});
    return true;
}

bool CapabilityRegistry::registerProvider(std::string id, std::int32_t major, std::uint32_t minMinor,
                                          std::uint32_t maxMinor, Provider provider, Release release) {
    if (!provider || !accepts(id, major, minMinor, maxMinor)) return false;
    entries_.push_back(Entry{std::move(id), major, minMinor, maxMinor, nullptr, std::move(provider), std::move(release)});
    return true;
}

const void* CapabilityRegistry::acquire(ModuleHandle module, std::string_view id, std::uint32_t major,
                                        std::uint32_t minMinor, std::uint32_t maxMinor,
                                        std::uint32_t& grantedMinor) const {
    grantedMinor = 0;
    if (module == nullptr || id.empty() || maxMinor < minMinor) return nullptr;
    for (const Entry& entry : entries_) {
        // A negative major is skipped before the cast, since -1 would turn into 4294967295 and
        // match a request for that number.
        if (entry.id != id || entry.major < 0 || static_cast<std::uint32_t>(entry.major) != major) continue;
        const std::uint32_t agreed = std::min(entry.maxMinor, maxMinor);
        // Offered 3 to 6 and asked 0 to 4 agree on 4; asked 0 to 2, the agreed 2 lies below 3 and
        // the request fails.
        if (agreed < std::max(entry.minMinor, minMinor)) return nullptr;
        const void* table = entry.table != nullptr ? entry.table : entry.provider(module);
        if (table == nullptr) return nullptr;
        grantedMinor = agreed;
        return table;
    }
    return nullptr;
}

void CapabilityRegistry::releaseModule(ModuleHandle module) const {
    if (module == nullptr) return;
    // Runs even if the module never acquired the capability, so a release function must cope with
    // a module it does not know.
    for (const Entry& entry : entries_)
        if (entry.release) entry.release(module);
}

}  // namespace zemb::extensions::v1
