#pragma once
// The acceptance test of a graph display settings document used as a default: what the graph
// module's loader asks before it replaces the settings with a document. The settings record
// itself and its reader belong to the graph module, which sits above storage.
#include <nlohmann/json_fwd.hpp>

namespace zemb {

// True when the document is an object whose "version" is at least 1 and which yields at least one
// frequency-axis entry (an object in "frequencyAxis"."labels") and at least one region (an object
// in "labels"."regions" with a non-empty text "label"). Never throws.
bool isUsableGraphDisplayDocument(const nlohmann::json& document);

}  // namespace zemb
