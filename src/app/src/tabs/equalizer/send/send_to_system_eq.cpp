#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"
#include "tabs/equalizer/rows/row_list.hpp"

namespace zemb {

void EqualizerTab::openSendPopup() { systemEqSend->openSendPopup(profile.activePreset(), hooks.waker()); }

void EqualizerTab::pumpSendChoices(bool wait) { systemEqSend->pumpSendChoices(wait, status); }

void EqualizerTab::selectSendProfile(std::int32_t index) { systemEqSend->selectSendProfile(index); }

bool EqualizerTab::sendChoicesLoading() const { return systemEqSend->sendChoicesLoading(); }

bool EqualizerTab::canSendPreset() const { return systemEqSend->canSendPreset(profile.activePreset()); }

bool EqualizerTab::sendActivePreset() {
    if (!canSendPreset()) return false;
    const bool attached = rowList().attachedMeasIdx() >= 0 &&
                          static_cast<std::size_t>(rowList().attachedMeasIdx()) < rowList().measurements().size() &&
                          rowList().measurements()[rowList().attachedMeasIdx()].measurement;
    const bool ok = systemEqSend->sendActivePreset(
        *profile.activePreset(),
        attached ? rowList().measurements()[rowList().attachedMeasIdx()].measurement.get() : nullptr, status);
    markDirty();
    return ok;
}

void EqualizerTab::offerCorrection(const ChannelCorrection& correction, std::vector<SendProfileChoice> choices) {
    systemEqSend->offerCorrection(correction, std::move(choices));
}

bool EqualizerTab::sendPendingCorrection() { return systemEqSend->sendPendingCorrection(channelCorrectionStatus); }

}  // namespace zemb
