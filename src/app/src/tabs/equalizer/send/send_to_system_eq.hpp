#pragma once
// Sending the active preset, or a channel correction, to System EQ through the callbacks the
// application installs (SystemEqSend keeps the popups' state). UI thread only.
#include <cstdint>
#include <vector>

#include "measurements/channel_correction.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"

namespace zemb {
class EqualizerTab;
}  // namespace zemb

namespace zemb::equalizer {

// Opens the popup with the System EQ profiles as they are now.
void openSendPopup(EqualizerTab& tab);
void selectSendProfile(EqualizerTab& tab, std::int32_t index);  // 0 = a new profile
bool canSendPreset(const EqualizerTab& tab);
bool sendActivePreset(EqualizerTab& tab);  // the popup's Send
// Opens the send-correction popup with the profiles read for it; none: nothing opens.
void offerCorrection(EqualizerTab& tab, const ChannelCorrection& correction, std::vector<SendProfileChoice> choices);
bool sendPendingCorrection(EqualizerTab& tab);  // the correction popup's Send

}  // namespace zemb::equalizer
