#pragma once
// Files dropped on the Equalizer's lists: reading one as a measurement with the reason it fails,
// and the name under which a refused item is reported.
#include <filesystem>
#include <memory>
#include <string>

#include "measurements/measurement.hpp"
#include "native_ui/drag_drop/drag_items.hpp"

namespace zemb::equalizer {

// The measurement of a file, or null with the reader's sentence in `failure`. Any thread.
std::shared_ptr<Measurement> loadDroppedMeasurement(const std::filesystem::path& path, std::string& failure);

// The last path component of a dropped file (its whole value for anything else).
std::string dropItemFileName(const DragDrop::DragItem& item);

}  // namespace zemb::equalizer
