// The "CHANNEL CORRECTION" dialog of a dropped left/right pair: shown while it is open, with the
// two measurements' names on their (possibly swapped) sides; "Generate" stores the correction.
#include "tabs/system_eq/model/correction_pairs.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "ui/theme_state.hpp"

namespace zemb::system_eq {

void drawChannelCorrectionPanel(SystemEQTab& tab) {
    ChannelCorrectionPairs::ChannelCorrectionDialog& dialog = tab.correctionPairs().dialog();
    if (!dialog.fields.open || !dialog.first || !dialog.second) return;
    const bool swapped = dialog.fields.swapChannels;
    const std::string leftName = (swapped ? dialog.second : dialog.first)->name;
    const std::string rightName = (swapped ? dialog.first : dialog.second)->name;
    const int answer = widgets::drawChannelCorrectionDialog(currentTheme().theme(), "##system_channel_correction",
                                                            dialog.fields, leftName, rightName);
    if (answer == 1) tab.correctionPairs().generateChannelCorrection();
    // Cancel, Escape or the close box: the measurement copies go with the dialog.
    if (!dialog.fields.open) tab.correctionPairs().closeChannelCorrectionDialog();
}

}  // namespace zemb::system_eq
