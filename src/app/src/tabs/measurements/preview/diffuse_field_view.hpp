#pragma once
// The Diffuse Field reference curves the preview subtracts when the graph shows curves relative
// to the Diffuse Field: one curve per (rig, device kind), resampled onto the previewed curve's
// grid, kept while the registry snapshot and the grid stay the same. UI thread.
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "sources/source_identity.hpp"

namespace zemb {

struct Measurement;
struct SourceRegistryState;

class DiffuseFieldView {
public:
    // The reference on `grid` for the domain in `registry`; empty when none applies.
    const std::vector<float>& curveFor(std::shared_ptr<const SourceRegistryState> registry, std::span<const float> grid,
                                       RigFamily rig, DeviceKind kind);

private:
    std::shared_ptr<const SourceRegistryState> registry_;
    std::vector<float> grid_;
    std::map<std::pair<RigFamily, DeviceKind>, std::vector<float>> entries_;
};

// The reference curve for the measurement on `grid`: its rig as the registry resolves it, its
// device kind from its category or else from its registered source.
const std::vector<float>& diffuseFieldCurveFor(DiffuseFieldView& view,
                                               std::shared_ptr<const SourceRegistryState> registry,
                                               std::span<const float> grid, const Measurement& measurement);

}  // namespace zemb
