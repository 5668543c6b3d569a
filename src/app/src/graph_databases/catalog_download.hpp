#pragma once
// Downloading one measured device of an indexed graph database: its combined file, else its
// channel and sample files averaged into one curve, with the provenance of its source and the
// source's own calibration applied.

#include "graph_databases/graph_indexing.hpp"
#include "measurements/measurement.hpp"

#include <memory>
#include <string>

namespace zemb {

// The measurement, or null with `error` set; exceptions of the fetcher pass through.
std::shared_ptr<Measurement> downloadCatalogMeasurement(const SourceRecord& source, const CatalogEntry& entry,
                                                        std::string& error, TextFetcher fetcher);

}  // namespace zemb
