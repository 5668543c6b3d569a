#pragma once
// The comparison rig the reviewer targets are converted to: saved into the source registry in the
// background; the rows follow once the save is collected.
#include "sources/source_identity.hpp"

namespace zemb {
class EqualizerTab;
}

namespace zemb::equalizer {

// Starts saving the rig; false while an earlier request is still being saved.
bool requestComparisonRig(EqualizerTab& tab, RigFamily rig);
// Collects a finished save: the curves are refreshed, or the error is told in the status line.
void pumpComparisonRig(EqualizerTab& tab);

}  // namespace zemb::equalizer
