#pragma once
// A profile's measurement: dropped items, files and measurements assigned to a profile (stored in
// its folder, the selected profile's graph following), and the measurement behind a dragged item or
// profile for the other tabs. It works on the tab's profiles and the application's resolvers. UI thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native_ui/drag_drop/drag_items.hpp"
#include "system_eq_presets/profile.hpp"
#include "measurements/measurement.hpp"

namespace zemb {
class SystemEQTab;
}

namespace zemb::system_eq {

class ProfileMeasurements {
public:
    explicit ProfileMeasurements(SystemEQTab& tab) : tab(tab) {}
    ProfileMeasurements(const ProfileMeasurements&) = delete;
    ProfileMeasurements& operator=(const ProfileMeasurements&) = delete;

    // The drop handler of a profile: one measurement item, or a matching left/right pair.
    bool assignMeasurementDropsToProfile(std::int32_t index, const std::vector<DragDrop::DragItem>& items);
    bool assignMeasurementDropToProfile(std::int32_t index, const DragDrop::DragItem& item);
    bool assignMeasurementFileToProfile(std::int32_t index, const std::filesystem::path& file);
    // Stores the measurement in the profile's folder; the selected profile's graph follows.
    bool assignMeasurementToProfile(std::int32_t index, const std::shared_ptr<Measurement>& measurement);
    std::shared_ptr<Measurement> measurementForDragItem(const DragDrop::DragItem& item) const;
    // A copy of the profile's measurement named after the profile, converted for viewing.
    std::shared_ptr<Measurement> compensatedProfileMeasurement(std::int32_t index) const;
    // The application's resolver for a System EQ profile dragged onto another tab.
    std::shared_ptr<Measurement> measurementForProfileDrag(const DragDrop::DragItem& item) const;

private:
    SystemEQTab& tab;
};

}  // namespace zemb::system_eq
