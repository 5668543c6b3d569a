/*
 * Runs the two send popups. Opening one takes a snapshot of the profile choices and preselects the
 * existing profile last sent to; sending hands the chosen id to an installed callback, reports the
 * result and closes the popup. Both share `lastSendProfileId_`, so a successful send in one moves
 * the preselection of the other. The preset popup counts profiles from 1 because 0 means a new
 * one, while the correction popup indexes its choices directly.
 */
#include "tabs/equalizer/send/system_eq_send.hpp"

#include <algorithm>

namespace zemb::equalizer {

namespace {

// 1 + the position of the last choice with this id, or 0.
std::int32_t lastChoiceWithId(const std::vector<SendProfileChoice>& choices, const std::string& id) {
    // The test comes before the decrement, so the unsigned counter ends at 0 without wrapping:
    // three choices are visited as 2, 1, 0, and a match at 2 returns 3.
    for (std::size_t i = choices.size(); i-- > 0;)
        if (choices[i].id == id) return static_cast<std::int32_t>(i) + 1;
    return 0;
}

}  // namespace

void SystemEqSend::openSendPopup(const Preset* preset) {
    if (!preset || !sendProfileChoices_) return;
    sendChoices_ = sendProfileChoices_();
    sendName_ = preset->name.empty() ? "EQ Preset" : preset->name.substr(0, 127);
    // Must follow the assignment of `sendChoices_`, which the index is clamped against. A last id
    // that is not among the choices gives 0, a new profile.
    selectSendProfile(lastChoiceWithId(sendChoices_, lastSendProfileId_));
    sendPopupOpen_ = true;
}

void SystemEqSend::selectSendProfile(std::int32_t index) {
    sendChoiceIdx_ = std::clamp(index, 0, static_cast<std::int32_t>(sendChoices_.size()));
    if (sendChoiceIdx_ == 0)
        sendIncludeMeasurement_ = true;
    else
        sendIncludeMeasurement_ = !sendChoices_[sendChoiceIdx_ - 1].hasMeasurement && sendMeasurement_;
}

bool SystemEqSend::canSendPreset(const Preset* preset) const { return preset && sendPreset_ && !sendName_.empty(); }

bool SystemEqSend::sendActivePreset(const Preset& preset, const Measurement* attachedMeasurement,
                                    LoggedStatus& status) {
    const bool existing = sendChoiceIdx_ > 0 && static_cast<std::size_t>(sendChoiceIdx_) <= sendChoices_.size();
    const std::string profileId = existing ? sendChoices_[sendChoiceIdx_ - 1].id : std::string();
    const bool attached = attachedMeasurement != nullptr;
    std::shared_ptr<Measurement> measurement;
    // The attached measurement is only borrowed, so the callback gets its own copy to share.
    if (sendIncludeMeasurement_ && attached) measurement = makeMeasurement(*attachedMeasurement);
    const bool ok = sendPreset_(profileId, preset, sendName_, measurement);
    if (ok && existing) {
        // The preference is updated only where the user had a real choice: a measurement was
        // attached and the existing profile had none.
        if (attached && !sendChoices_[sendChoiceIdx_ - 1].hasMeasurement) sendMeasurement_ = sendIncludeMeasurement_;
        lastSendProfileId_ = profileId;
    }
    if (ok)
        status.set("Sent \"" + sendName_ + "\" to System EQ" + (measurement ? " with its measurement." : "."));
    else
        status.set("Send failed: the System EQ profile is gone.");
    sendPopupOpen_ = false;
    return ok;
}

void SystemEqSend::offerCorrection(const ChannelCorrection& correction, std::vector<SendProfileChoice> choices) {
    if (!sendCorrection_ || choices.empty()) return;
    sendCorrectionChoices_ = std::move(choices);
    pendingCorrection_ = correction;
    // Turns the position counted from 1 into an index: 3 becomes 2, and no match gives -1, raised
    // to 0, the first choice.
    sendCorrectionChoiceIdx_ = std::max(0, lastChoiceWithId(sendCorrectionChoices_, lastSendProfileId_) - 1);
    sendCorrectionOpen_ = true;
}

bool SystemEqSend::sendPendingCorrection(LoggedStatus& status) {
    if (!sendCorrection_ || sendCorrectionChoices_.empty()) return false;
    // The setter stores any index unchecked, so it is brought into range here; the empty check
    // above keeps the upper bound from being -1.
    sendCorrectionChoiceIdx_ =
        std::clamp(sendCorrectionChoiceIdx_, 0, static_cast<std::int32_t>(sendCorrectionChoices_.size()) - 1);
    const SendProfileChoice& choice = sendCorrectionChoices_[sendCorrectionChoiceIdx_];
    const bool ok = sendCorrection_(choice.id, pendingCorrection_);
    status.set(ok ? "Sent " + pendingCorrection_.name + " to " + choice.name
                  : "Could not send the correction to " + choice.name);
    if (ok) lastSendProfileId_ = choice.id;
    sendCorrectionOpen_ = false;
    return ok;
}

}  // namespace zemb::equalizer
