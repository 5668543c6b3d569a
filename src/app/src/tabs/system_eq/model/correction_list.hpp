#pragma once
// The channel corrections of the selected profile: choosing one and the side whose bands are edited,
// making, copying, deleting and swapping them, their preamp and inline rename, and their text export.
// It works on the tab's profile and selection and writes the profile through the tab. UI thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native_ui/drag_drop/drag_items.hpp"
#include "system_eq_presets/profile.hpp"

namespace zemb {
class SystemEQTab;
}

namespace zemb::system_eq {

class CorrectionList {
public:
    explicit CorrectionList(SystemEQTab& tab) : tab(tab) {}
    CorrectionList(const CorrectionList&) = delete;
    CorrectionList& operator=(const CorrectionList&) = delete;

    ChannelCorrection* correctionAt(std::int32_t index);
    // Makes it the active correction (written with the profile on the next frame).
    void selectCorrection(std::int32_t index);
    // Edits one side's bands, or the preset again when that side was being edited.
    void editCorrectionSide(std::int32_t index, std::int32_t side);
    void createCorrection();
    void duplicateCorrection(std::int32_t index, bool rename);
    void deleteCorrection(std::int32_t index);
    void swapCorrectionChannels(std::int32_t index);
    // The preamp that keeps the louder side at or below 0 dB.
    void optimizeCorrectionPreamp(std::int32_t index);
    void startCorrectionRename(std::int32_t index);
    void commitCorrectionRename();
    std::string correctionExportText(std::int32_t index);
    bool startCorrectionExport(std::int32_t index);
    // After a correction operation: band selection and drag reset, curves, publication, saved.
    void correctionChanged();

private:
    SystemEQTab& tab;
};

}  // namespace zemb::system_eq
