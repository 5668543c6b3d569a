#pragma once
// Left and right channel rows of one device, kept as a folder, and the channel corrections made
// from two rows: both sides toward their mean, or one side toward the other.
#include <cstdint>
#include <string>
#include <vector>

namespace zemb {
class EqualizerTab;
}

namespace zemb::equalizer {

// The first other row of the row's folder with the opposite channel role; -1 for none.
std::int32_t siblingChannelRow(const EqualizerTab& tab, std::int32_t row);
// Opens the dialog for two rows (both sides toward their mean); nothing unless both have a curve.
void openChannelCorrectionDialog(EqualizerTab& tab, const std::vector<std::int32_t>& rows);
// Opens the dialog to correct a channel row toward its sibling.
void openChannelEqDialog(EqualizerTab& tab, std::int32_t row);
// Starts the fit of the correction the dialog's state describes on a worker; false (nothing
// started) when a row is missing or a fit is still running.
bool createChannelCorrection(EqualizerTab& tab);
// Every frame: a fit that has ended (waited for with `wait`) is stored in the profile, offered for
// sending and applied to its rows wherever they are now. True when one was applied.
bool pumpChannelCorrection(EqualizerTab& tab, bool wait);
// Draws the dialog while it is open; "Generate" starts the correction and closes the dialog.
void drawChannelCorrectionPopup(EqualizerTab& tab);

bool swapChannels(EqualizerTab& tab, const std::string& folderId);
bool saveChannel(EqualizerTab& tab, std::int32_t row);   // clears the changed mark
bool clearChannel(EqualizerTab& tab, std::int32_t row);  // takes the row out of its folder

}  // namespace zemb::equalizer
