#pragma once
// What a source row shows of the registry: the rig and device kind of the registered source (or
// its address), whether it is a reference, whether an imported calibration covers it and its
// state in the universal fit. Computed once per address and registry revision. UI thread.
#include "sources/source_registry_state_fwd.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zemb {

struct SourceRowInfo {
    std::string subtitle;
    bool isReference = false;
    bool hasImportedCalibration = false;
    std::int32_t universalStatus = 0;  // 0 none, 1 compensated, 2 universal reference, 3 not in the fit
};

// `importedSources`: the addresses of the imported calibrations.
SourceRowInfo computeSourceRowInfo(const SourceRegistryState& state, const std::vector<std::string>& importedSources,
                                   const std::string& url);

// The rows' information by source address, dropped whole when the registry's revision moves.
class SourceRowCache {
public:
    // The cached record, or null when the cache was built for another revision (it is then
    // emptied) or does not hold the address.
    const SourceRowInfo* find(std::uint64_t revision, const std::string& url);
    const SourceRowInfo& store(const std::string& url, SourceRowInfo info);
    void clear() { rows_.clear(); }

private:
    std::map<std::string, SourceRowInfo> rows_;
    std::uint64_t revision_ = 0;
};

}  // namespace zemb
