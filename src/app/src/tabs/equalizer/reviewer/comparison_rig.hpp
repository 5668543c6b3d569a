#pragma once
// The comparison rig the reviewer targets are converted to: saved into the source registry in the
// background; the rows follow once the save is collected.
#include "sources/source_identity.hpp"

namespace zemb {
class EqualizerTab;
}

namespace zemb::equalizer {

// Shows the rig at once and starts saving it; while an earlier save runs, the newest choice waits
// for it.
void requestComparisonRig(EqualizerTab& tab, RigFamily rig);
// Collects a finished save: the curves are refreshed, or the error is told in the status line; a
// choice that waited is saved next.
void pumpComparisonRig(EqualizerTab& tab);

}  // namespace zemb::equalizer
