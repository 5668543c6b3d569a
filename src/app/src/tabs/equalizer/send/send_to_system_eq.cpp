/*
 * Joins the equalizer tab to its send object: these functions gather what a send needs from the
 * tab, such as the active preset, the attached measurement or a status line, and pass it on. The
 * popup state itself stays behind `tab.send()`.
 */
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/send/send_to_system_eq.hpp"

namespace zemb {

void equalizer::openSendPopup(EqualizerTab& tab) { tab.send().openSendPopup(tab.profile.activePreset()); }

void equalizer::selectSendProfile(EqualizerTab& tab, std::int32_t index) { tab.send().selectSendProfile(index); }

bool equalizer::canSendPreset(const EqualizerTab& tab) { return tab.send().canSendPreset(tab.profile.activePreset()); }

bool equalizer::sendActivePreset(EqualizerTab& tab) {
    if (!equalizer::canSendPreset(tab)) return false;
    // The index counts only when it is non-negative, below the number of rows and its row holds a
    // measurement; otherwise the preset is sent with a null measurement.
    const bool attached =
        tab.rowList().attachedMeasIdx() >= 0 &&
        static_cast<std::size_t>(tab.rowList().attachedMeasIdx()) < tab.rowList().measurements().size() &&
        tab.rowList().measurements()[tab.rowList().attachedMeasIdx()].measurement;
    const bool ok = tab.send().sendActivePreset(
        *tab.profile.activePreset(),
        attached ? tab.rowList().measurements()[tab.rowList().attachedMeasIdx()].measurement.get() : nullptr,
        tab.status);
    // A send can change the remembered measurement choice, which the state document keeps.
    tab.markDirty();
    return ok;
}

void equalizer::offerCorrection(EqualizerTab& tab, const ChannelCorrection& correction,
                                std::vector<SendProfileChoice> choices) {
    tab.send().offerCorrection(correction, std::move(choices));
}

bool equalizer::sendPendingCorrection(EqualizerTab& tab) {
    return tab.send().sendPendingCorrection(tab.channelCorrectionStatus);
}

}  // namespace zemb
