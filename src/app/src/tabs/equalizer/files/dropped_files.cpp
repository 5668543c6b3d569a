/*
 * Reads a dropped file as a measurement with default options, and finds the name by which a
 * dropped item is reported.
 */
#include "tabs/equalizer/files/dropped_files.hpp"

#include "measurements/measurement_text.hpp"

namespace zemb::equalizer {

std::shared_ptr<Measurement> loadDroppedMeasurement(const std::filesystem::path& path, std::string& failure) {
    return loadMeasurementFile(path, MeasurementReadOptions{}, &failure);
}

std::string dropItemFileName(const DragDrop::DragItem& item) {
    if (item.isText) return item.value;
    const std::u8string value(item.value.begin(), item.value.end());
    const std::u8string name = std::filesystem::path(value).filename().u8string();
    // A path that ends in a separator has an empty last component, so its whole value is reported.
    return name.empty() ? item.value : std::string(name.begin(), name.end());
}

}  // namespace zemb::equalizer
