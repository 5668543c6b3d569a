#pragma once
// Recognising one device across graph databases: two lower-case keys that are equal for the same
// device (its identity) and the same variant of it (its normalised variant name), whatever the
// databases' habits of case, punctuation, brand prefixes and file naming. Pure; any thread.

#include "graph_databases/graph_indexing.hpp"

#include <string>
#include <string_view>

namespace zemb {

// Lower-case ASCII letters, digits, "+", "-", non-ASCII bytes and single inner spaces.
std::string normalizeNameText(std::string_view text);

// Brand and model, the brand left out when the model already begins with it.
std::string deviceIdentityOf(const CatalogEntry& entry);

// The variant the entry shows (declared, else taken from the file name), without channel,
// sample, unit or set words; empty for the plain device.
std::string normalizeDeviceName(const CatalogEntry& entry);

}  // namespace zemb
