#include "graph_databases/catalog_pairing.hpp"

#include "graph_databases/device_pairing.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

namespace zemb {

namespace {

std::map<std::string, std::vector<CatalogEntry>> groupByIdentity(const SourceCatalog& catalog) {
    std::map<std::string, std::vector<CatalogEntry>> groups;
    for (const CatalogEntry& entry : catalog.entries) groups[deviceIdentityOf(entry)].push_back(entry);
    return groups;
}

// A source declaration that only one side makes, or that the two make differently.
bool declarationsDiffer(const std::string& first, const std::string& second) {
    return (!first.empty() || !second.empty()) && normalizeNameText(first) != normalizeNameText(second);
}

}  // namespace

DevicePairing pairCatalogDevices(const SourceCatalog& first, const SourceCatalog& second) {
    DevicePairing result;
    const SourceRecord& a = first.source;
    const SourceRecord& b = second.source;
    if (a.category != b.category || a.category == DeviceKind::Unknown) {
        result.notes.emplace_back("Confirm matching IEM/headphone categories before pairing");
        return result;
    }
    const auto groupsA = groupByIdentity(first);
    const auto groupsB = groupByIdentity(second);
    for (const auto& [key, entriesA] : groupsA) {
        const auto found = groupsB.find(key);
        if (found == groupsB.end()) continue;
        struct Candidate {
            DevicePair pair;
            bool namedVariant;
        };
        std::vector<Candidate> candidates;
        for (const CatalogEntry& x : entriesA) {
            for (const CatalogEntry& y : found->second) {
                const std::string va = normalizeDeviceName(x);
                const std::string vb = normalizeDeviceName(y);
                if (va != vb) {
                    result.notes.push_back(key + ": variant mismatch (" + va + " / " + vb + ")");
                } else if (va.empty() && declarationsDiffer(a.defaultTips, b.defaultTips)) {
                    result.notes.push_back(key + ": source-declared default tips differ or are unknown");
                } else if (va.empty() && declarationsDiffer(a.defaultPads, b.defaultPads)) {
                    result.notes.push_back(key + ": source-declared default pads differ or are unknown");
                } else if (x.driverType != DriverType::Unknown && y.driverType != DriverType::Unknown &&
                           x.driverType != y.driverType) {
                    result.notes.push_back(key + ": incompatible driver declarations");
                } else {
                    candidates.push_back({DevicePair{x, y, va.empty() ? 0.65f : 1.0f, key}, !va.empty()});
                }
            }
        }
        if (candidates.empty()) continue;
        // std::string compares as unsigned bytes, a text that begins another first.
        std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& p, const Candidate& q) {
            if (p.namedVariant != q.namedVariant) return !p.namedVariant;
            if (p.pair.firstEntry.fileStem != q.pair.firstEntry.fileStem) {
                return p.pair.firstEntry.fileStem < q.pair.firstEntry.fileStem;
            }
            return p.pair.secondEntry.fileStem < q.pair.secondEntry.fileStem;
        });
        result.pairs.push_back(candidates.front().pair);
        if (candidates.size() > 1) {
            result.notes.push_back(key + ": collapsed " + std::to_string(candidates.size()) +
                                   " repeated/variant candidates");
        }
    }
    return result;
}

}  // namespace zemb
