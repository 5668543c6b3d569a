#pragma once
// The registry snapshot by name only, for headers that pass it by reference: its complete type
// carries the JSON library, which most of their includers never use.

#include "sources/calibration_model.hpp"
#include "sources/source_records.hpp"

namespace zemb {

struct ReferenceSlot;
struct SourceRegistryState;

}  // namespace zemb
