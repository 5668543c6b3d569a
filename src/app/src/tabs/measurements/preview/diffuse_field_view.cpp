/*
 * Finds the reference curve for a measurement and caches it per rig and device kind.
 * diffuseFieldCurveFor settles the two keys, and curveFor looks them up or resamples the
 * registry's reference. The returned reference points into the cache, so it is good only until a
 * call with another registry or grid.
 */
#include "tabs/measurements/preview/diffuse_field_view.hpp"

#include <algorithm>

#include "autoeq/curve_math.hpp"
#include "measurements/measurement.hpp"
#include "measurements/registry_rig_services.hpp"
#include "sources/source_registry_state.hpp"

namespace zemb {

const std::vector<float>& DiffuseFieldView::curveFor(std::shared_ptr<const SourceRegistryState> registry,
                                                     std::span<const float> grid, RigFamily rig, DeviceKind kind) {
    // Exact float equality on purpose: a NaN or any moved point makes a new grid.
    const bool sameGrid = grid.size() == grid_.size() && std::equal(grid.begin(), grid.end(), grid_.begin());
    // Snapshots are compared by pointer; holding the old one keeps its address from being reused
    // by a new one.
    if (registry != registry_ || !sameGrid) {
        registry_ = std::move(registry);
        grid_.assign(grid.begin(), grid.end());
        entries_.clear();
    }
    const auto key = std::make_pair(rig, kind);
    auto found = entries_.find(key);
    if (found != entries_.end()) return found->second;
    // The empty curve is stored before the checks, so a pair without a reference is remembered and
    // not looked up again.
    auto& curve = entries_[key];
    if (registry_ && rig != RigFamily::Unknown && kind != DeviceKind::Unknown) {
        const ConvertedTarget reference = diffuseFieldReferenceFor(*registry_, rig, kind);
        if (!reference.freqsHz.empty() && reference.freqsHz.size() == reference.spl.size())
            curve = resampleCurve(reference.freqsHz, reference.spl, grid_);
    }
    return curve;
}

const std::vector<float>& diffuseFieldCurveFor(DiffuseFieldView& view,
                                               std::shared_ptr<const SourceRegistryState> registry,
                                               std::span<const float> grid, const Measurement& measurement) {
    const RigFamily rig = registry ? resolveRig(measurement, *registry) : RigFamily::Unknown;
    DeviceKind kind = deviceKindFromText(measurement.category);
    // The category wins; the source is consulted only when it names no known kind.
    if (kind == DeviceKind::Unknown && registry) {
        const std::string canonical = canonicalSourceUrl(measurement.sourceUrl);
        for (const auto& source : registry->sources)
            if (source.url == canonical) {
                kind = source.category;
                break;
            }
    }
    return view.curveFor(std::move(registry), grid, rig, kind);
}

}  // namespace zemb
