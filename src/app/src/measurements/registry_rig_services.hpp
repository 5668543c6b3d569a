#pragma once
// What the trained registry tells about single measurements and rigs: the rig a
// measurement resolves to, the Diffuse Field reference target of a rig and category,
// and the mark of a result the user authored. Pure over an immutable registry
// snapshot; any thread.

#include "measurements/comparison_targets.hpp"

namespace zemb {

// Unknown for a measurement that takes no calibration; else the rig its compensation
// landed in, its own rig text, its source's registered rig, or its source's universal rig.
RigFamily resolveRig(const Measurement& measurement, const SourceRegistryState& registry);

// The best indexed Diffuse Field target converted into the rig; statusText says why
// when there is none.
ConvertedTarget diffuseFieldReferenceFor(const SourceRegistryState& registry, RigFamily rig, DeviceKind category);

// A curve derived from others (baked, adjusted, generated) is the user's own: no
// calibration applies to it any more.
void markAuthored(Measurement& measurement);

}  // namespace zemb
