#pragma once
// A profile's own operations, each writing the profile at once: the profile editor popup, rename,
// thumbnail colour, measurement rig, clearing the measurement, deleting and duplicating the profile,
// and exporting its measurement as a text file. It works on the tab's profiles. UI thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native_ui/drag_drop/drag_items.hpp"
#include "system_eq_presets/profile.hpp"

namespace zemb {
class SystemEQTab;
}

namespace zemb::system_eq {

class ProfileEditing {
public:
    // A profile's measurement as an exported text file, or why it cannot be.
    struct MeasurementExport {
        std::string fileName;  // proposed, ".txt"
        std::string text;
        std::string failure;
    };

    explicit ProfileEditing(SystemEQTab& tab) : tab(tab) {}
    ProfileEditing(const ProfileEditing&) = delete;
    ProfileEditing& operator=(const ProfileEditing&) = delete;

    void openProfileEditor(std::int32_t index, float anchorX, float anchorY);
    void drawProfileEditor();
    // An empty name or the same name changes nothing.
    void renameProfile(std::int32_t index, const std::string& name);
    // The thumbnail colour (RRGGBBAA) and its darker companion; the profile is not marked edited.
    void setProfileColor(std::int32_t index, std::uint32_t rgba);
    bool setProfileMeasurementRig(std::int32_t index, RigFamily rig);
    // Reads the profile's measurement file again, gives it the source at `url` (its rig as the
    // registry knows it) and stores it as the profile's measurement; the profile takes the
    // source's rig. False for a bad index, no measurement file or one that cannot be read.
    bool setProfileMeasurementSource(std::int32_t index, std::string_view url);
    void clearProfileMeasurement(std::int32_t index);
    // Removes the profile and its folder (no confirmation) and selects its neighbour.
    void deleteProfile(std::int32_t index);
    // A copy named "<name> Copy" with new ids, selected and written.
    void duplicateProfile(std::int32_t index);
    MeasurementExport profileMeasurementExport(std::int32_t index) const;
    // Asks where to save the profile's measurement; the answer is written by the poll, which
    // puts the outcome on the status line.
    bool startProfileMeasurementExport(std::int32_t index);

private:
    SystemEQTab& tab;
};

}  // namespace zemb::system_eq
