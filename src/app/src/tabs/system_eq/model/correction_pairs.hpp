#pragma once
// A channel correction made from a measured left/right pair dropped on the page: the pair is
// recognised by its file names (or comes as one Equalizer folder row), the dialog asks for the
// name and the fit's settings, and "Generate" fits, stores and writes the correction into the
// destination profile. The dialog with its private copies of the two measurements belongs to it;
// it asks the tab for the profiles, the application's resolvers and the profile operations. UI
// thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "autoeq/autoeq_settings.hpp"
#include "measurements/measurement.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "widgets/channel_correction_dialog.hpp"

namespace zemb {
class SystemEQTab;
}

namespace zemb::system_eq {

class ChannelCorrectionPairs {
public:
    // What a file name says about its channel: the side, and the name without it (lower-case
    // letters and digits) that both files of one pair share.
    struct ChannelNameMatch {
        bool matched = false;
        bool isLeft = false;
        std::string key;
    };
    // The dialog's fields, where the correction goes and private copies of the two measurements.
    struct ChannelCorrectionDialog {
        widgets::ChannelCorrectionDialogState fields;
        std::string destinationProfileId;
        std::shared_ptr<Measurement> first, second;
        AutoEQSettings autoEQSettings;
        bool createProfileMeasurement = false;  // the pair was dropped on a profile
    };

    explicit ChannelCorrectionPairs(SystemEQTab& tab);

    static ChannelNameMatch channelSideFromFileName(const std::filesystem::path& path);
    // Opens the dialog for a dropped pair (two files, or one Equalizer folder row); false, with
    // the reason reported as a failed import, for anything else.
    bool createCorrectionFromPair(std::int32_t profile, const std::vector<DragDrop::DragItem>& items,
                                  bool fromProfileDrop);
    void openChannelCorrectionDialog(std::int32_t profile, const Measurement& left, const Measurement& right,
                                     bool createProfileMeasurement);
    // The dialog's "Generate": fits, stores and writes the correction; the dialog stays open on failure.
    bool generateChannelCorrection();
    // Closes the dialog and lets the measurements go.
    void closeChannelCorrectionDialog();
    // The open dialog, whose fields the page edits.
    ChannelCorrectionDialog& dialog() { return correctionDialog; }

private:
    SystemEQTab& tab;
    ChannelCorrectionDialog correctionDialog;
};

}  // namespace zemb::system_eq
