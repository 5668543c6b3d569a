#include "measurements/viewing_compensation.hpp"

#include "measurements/source_conversion.hpp"
#include "platform/crypto.hpp"
#include "storage/timestamped_id.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace zemb {

RigFamily compensationTargetRig(RigFamily rig, bool compensate) {
    const RigFamily b = baseRigFamily(rig);
    if (compensate && b == RigFamily::Iec711) return RigFamily::Bk5128;
    if (compensate && b == RigFamily::Bk5128) return RigFamily::Iec711;
    return b;
}

std::string viewingCompensationLabel(RigFamily rig) {
    const RigFamily b = baseRigFamily(rig);
    if (b == RigFamily::Iec711) return "5128 Comp.";
    if (b == RigFamily::Bk5128) return "711 Comp.";
    return {};
}

std::string rigShortName(RigFamily rig) {
    if (rig == RigFamily::Iec711) return "711";
    if (rig == RigFamily::Bk5128) return "5128";
    return {};
}

RigFamily Measurement::sourceRig(const SourceRegistryState& registry) const {
    if (canonicalSourceUrl(sourceUrl).empty() && !ownCoupler) return RigFamily::Unknown;
    return baseRigFamily(measurementRigFamily(*this, registry));
}

std::uint64_t Measurement::viewKey(RigFamily rig, bool compensate, const SourceRegistryState& registry) const {
    const std::string text = "profile-view:2|" + std::to_string(preparationKey(registry)) + "|" + rigName(rig) +
                             (compensate ? "|compensated" : "|native");
    return fnv1a64(text);
}

bool applyViewingCompensation(ViewingCompensationCache& cache, std::shared_ptr<Measurement>& measurement, RigFamily rig,
                              bool compensate, const std::shared_ptr<const SourceRegistryState>& registry,
                              bool assignRig) {
    if (!measurement) return false;
    const RigFamily b = baseRigFamily(rig);
    const bool noRig = b == RigFamily::Unknown;
    const bool comp = compensate && !noRig;
    if (registry != cache.registry) {
        cache.registry = registry;
        cache.view = registry ? *registry : SourceRegistryState{};
    }
    cache.view.comparisonRig = compensationTargetRig(b, comp);
    if (assignRig && !noRig && baseRigFamily(measurementRigFamily(*measurement, cache.view)) != b) {
        auto copy = makeMeasurement(*measurement);
        copy->rig = rigName(b);
        copy->ownCoupler = true;
        measurement = std::move(copy);
    }
    if (measurement->viewKey(b, comp, cache.view) == measurement->preparationKeyHash) return false;

    auto copy = makeMeasurement(*measurement);
    const bool bypass = copy->calibrationBypass;
    if (noRig) copy->calibrationBypass = true;
    copy->prepareForRegistry(cache.view);
    copy->calibrationBypass = bypass;
    copy->preparationKeyHash = copy->viewKey(b, comp, cache.view);
    if (noRig) copy->conversionNote = "Unspecified rig; viewing compensation not applied";
    measurement = std::move(copy);
    return true;
}

// ============================================================================
// Temporary targets
// ============================================================================

TemporaryTargetSet::TemporaryTargetSet() {
    idPrefix = makeTimestampedId("temporary") + ":";
    for (int i = 0; i < 4; ++i) {
        std::uint8_t bytes[4];
        platform::fillRandomBytes(bytes);
        const std::uint32_t number =
            bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
        idPrefix += std::to_string(number) + ":";
    }
}

std::int64_t TemporaryTargetSet::add(const std::string& key, const ComparisonTarget& target) {
    const Measurement& m = target.measurement;
    const std::size_t n = m.frequencies.size();
    if (key.empty() || n < 2 || m.levelsDb.size() != n) return 0;
    const bool bounds = !target.lowerDb.empty() || !target.upperDb.empty();
    if (bounds && (target.lowerDb.size() != n || target.upperDb.size() != n)) return 0;
    if (!hasValidFrequencyAxis(m.frequencies, m.levelsDb)) return 0;
    if (bounds)
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isfinite(target.lowerDb[i]) || !std::isfinite(target.upperDb[i]) ||
                target.lowerDb[i] > target.upperDb[i])
                return 0;
    TemporaryTargetEntry entry;
    entry.handle = nextHandle++;
    entry.id = idPrefix + std::to_string(entry.handle);
    entry.target = target;
    entry.viewed = makeMeasurement(target.measurement);
    entry.viewed->preparationKeyHash = 0;
    targets[key].push_back(std::move(entry));
    return targets[key].back().handle;
}

bool TemporaryTargetSet::remove(const std::string& key, std::int64_t handle) {
    const auto it = targets.find(key);
    if (it == targets.end()) return false;
    return std::erase_if(it->second, [&](const TemporaryTargetEntry& e) { return e.handle == handle; }) > 0;
}

void TemporaryTargetSet::removeAll(const std::string& key) { targets.erase(key); }

std::vector<TemporaryTargetEntry>& TemporaryTargetSet::refreshViews(
    const std::string& key, RigFamily rig, bool compensate,
    const std::shared_ptr<const SourceRegistryState>& registry) {
    auto& entries = targets[key];
    for (TemporaryTargetEntry& entry : entries) {
        if (!applyViewingCompensation(viewing, entry.viewed, rig, compensate, registry, false)) continue;
        entry.viewedLowerDb = entry.target.lowerDb;
        entry.viewedUpperDb = entry.target.upperDb;
        const auto& viewedLevels = entry.viewed->levelsDb;
        const auto& original = entry.target.measurement.levelsDb;
        for (auto* bound : {&entry.viewedLowerDb, &entry.viewedUpperDb})
            for (std::size_t j = 0; j < bound->size() && j < viewedLevels.size() && j < original.size(); ++j)
                (*bound)[j] += viewedLevels[j] - original[j];
    }
    return entries;
}

}  // namespace zemb
