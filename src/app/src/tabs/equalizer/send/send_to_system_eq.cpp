#include <algorithm>
#include <exception>
#include <optional>

#include "tabs/equalizer/equalizer_tab.hpp"

namespace zemb {

namespace {

// 1 + the position of the last choice with this id, or 0.
std::int32_t lastChoiceWithId(const std::vector<EqualizerTab::SendProfileChoice>& choices, const std::string& id) {
    for (std::size_t i = choices.size(); i-- > 0;)
        if (choices[i].id == id) return static_cast<std::int32_t>(i) + 1;
    return 0;
}

}  // namespace

void EqualizerTab::openSendPopup() {
    const Preset* preset = profile.activePreset();
    if (!preset || !sendProfileChoices) return;
    // Reading every profile takes a while on a full library: the popup shows at once and offers
    // the profiles when they have been read.
    sendChoices.clear();
    if (!sendChoicesLoad.running()) sendChoicesLoad.start(sendProfileChoices, wake);
    sendName = preset->name.empty() ? "EQ Preset" : preset->name.substr(0, 127);
    selectSendProfile(0);
    sendPopupOpen = true;
}

void EqualizerTab::pumpSendChoices(bool wait) {
    std::optional<std::vector<SendProfileChoice>> choices;
    try {
        choices = sendChoicesLoad.take(wait);
    } catch (const std::exception& e) {
        status.set(std::string("The System EQ profiles could not be read: ") + e.what());
        choices.emplace();
    }
    if (!choices || !sendPopupOpen) return;
    sendChoices = std::move(*choices);
    selectSendProfile(lastChoiceWithId(sendChoices, lastSendProfileId));
}

void EqualizerTab::selectSendProfile(std::int32_t index) {
    sendChoiceIdx = std::clamp(index, 0, static_cast<std::int32_t>(sendChoices.size()));
    if (sendChoiceIdx == 0)
        sendIncludeMeasurement = true;
    else
        sendIncludeMeasurement = !sendChoices[sendChoiceIdx - 1].hasMeasurement && sendMeasurement;
}

bool EqualizerTab::canSendPreset() const {
    return profile.activePreset() && sendPreset && !sendName.empty() && !sendChoicesLoading();
}

bool EqualizerTab::sendActivePreset() {
    if (!canSendPreset()) return false;
    const bool existing = sendChoiceIdx > 0 && static_cast<std::size_t>(sendChoiceIdx) <= sendChoices.size();
    const std::string profileId = existing ? sendChoices[sendChoiceIdx - 1].id : std::string();
    const bool attached = attachedMeasIdx >= 0 && static_cast<std::size_t>(attachedMeasIdx) < measurements.size() &&
                          measurements[attachedMeasIdx].measurement;
    std::shared_ptr<Measurement> measurement;
    if (sendIncludeMeasurement && attached) measurement = makeMeasurement(*measurements[attachedMeasIdx].measurement);
    const bool ok = sendPreset(profileId, *profile.activePreset(), sendName, measurement);
    if (ok && existing) {
        if (attached && !sendChoices[sendChoiceIdx - 1].hasMeasurement) sendMeasurement = sendIncludeMeasurement;
        lastSendProfileId = profileId;
    }
    if (ok)
        status.set("Sent \"" + sendName + "\" to System EQ" + (measurement ? " with its measurement." : "."));
    else
        status.set("Send failed: the System EQ profile is gone.");
    markDirty();
    sendPopupOpen = false;
    return ok;
}

void EqualizerTab::offerCorrection(const ChannelCorrection& correction, std::vector<SendProfileChoice> choices) {
    if (!sendCorrection || choices.empty()) return;
    sendCorrectionChoices = std::move(choices);
    pendingCorrection = correction;
    sendCorrectionChoiceIdx = std::max(0, lastChoiceWithId(sendCorrectionChoices, lastSendProfileId) - 1);
    sendCorrectionOpen = true;
}

bool EqualizerTab::sendPendingCorrection() {
    if (!sendCorrection || sendCorrectionChoices.empty()) return false;
    sendCorrectionChoiceIdx =
        std::clamp(sendCorrectionChoiceIdx, 0, static_cast<std::int32_t>(sendCorrectionChoices.size()) - 1);
    const SendProfileChoice& choice = sendCorrectionChoices[sendCorrectionChoiceIdx];
    const bool ok = sendCorrection(choice.id, pendingCorrection);
    channelCorrectionStatus.set(ok ? "Sent " + pendingCorrection.name + " to " + choice.name
                                   : "Could not send the correction to " + choice.name);
    if (ok) lastSendProfileId = choice.id;
    sendCorrectionOpen = false;
    return ok;
}

}  // namespace zemb
