#pragma once
// Sending to System EQ: the "Send to System EQ" popup for the active preset (the System EQ tab's
// profiles, the chosen one, the preset's name, whether the attached measurement goes too) and
// the popup that offers a fitted channel correction. The popups' state and the sending callbacks
// the application installs are private to it; the tab passes what it sends. UI thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logging/logged_status.hpp"
#include "measurements/channel_correction.hpp"
#include "measurements/measurement.hpp"
#include "system_eq_presets/profile.hpp"

namespace zemb::equalizer {

// A System EQ profile the send popups offer.
struct SendProfileChoice {
    std::string id;
    std::string name;
    bool hasMeasurement = false;
};

class SystemEqSend {
public:
    // The System EQ tab's profiles, in its order; asked on the UI thread.
    using ProfileChoices = std::function<std::vector<SendProfileChoice>()>;
    using SendPreset = std::function<bool(const std::string& profileId, const Preset&, const std::string& name,
                                          std::shared_ptr<Measurement>)>;
    using SendCorrection = std::function<bool(const std::string& profileId, const ChannelCorrection&)>;

    // Set by the tab from what the program gives it.
    void setSendProfileChoices(ProfileChoices choices) { sendProfileChoices_ = std::move(choices); }
    void setSendPreset(SendPreset send) { sendPreset_ = std::move(send); }
    void setSendCorrection(SendCorrection send) { sendCorrection_ = std::move(send); }
    bool canSendPresets() const { return sendPreset_ && sendProfileChoices_; }
    bool canSendCorrections() const { return static_cast<bool>(sendCorrection_); }
    // The profiles a fitted correction may be offered to; empty when corrections cannot be sent.
    ProfileChoices correctionProfileChoices() const { return sendCorrection_ ? sendProfileChoices_ : ProfileChoices{}; }

    // --- The preset popup ---
    // Opens the popup for `preset` with the profiles as they are now.
    void openSendPopup(const Preset* preset);
    void selectSendProfile(std::int32_t index);  // 0 = a new profile
    bool canSendPreset(const Preset* preset) const;
    // Sends `preset` (with a copy of `attached` when chosen); reports on `status` and closes the popup.
    bool sendActivePreset(const Preset& preset, const Measurement* attached, LoggedStatus& status);
    bool sendPopupOpen() const { return sendPopupOpen_; }
    void closeSendPopup() { sendPopupOpen_ = false; }
    const std::vector<SendProfileChoice>& sendChoices() const { return sendChoices_; }
    std::int32_t sendChoiceIdx() const { return sendChoiceIdx_; }
    const std::string& sendName() const { return sendName_; }
    void setSendName(std::string name) { sendName_ = std::move(name); }
    bool sendIncludeMeasurement() const { return sendIncludeMeasurement_; }
    void setSendIncludeMeasurement(bool include) { sendIncludeMeasurement_ = include; }
    // Whether a measurement goes along to profiles without one; kept in the state document.
    bool sendMeasurement() const { return sendMeasurement_; }
    void setSendMeasurement(bool send) { sendMeasurement_ = send; }
    void setLastSendProfileId(std::string id) { lastSendProfileId_ = std::move(id); }  // for tests

    // --- The correction popup ---
    // Opens it with the profiles read for it; none: nothing opens.
    void offerCorrection(const ChannelCorrection& correction, std::vector<SendProfileChoice> choices);
    bool sendPendingCorrection(LoggedStatus& status);
    bool sendCorrectionOpen() const { return sendCorrectionOpen_; }
    void closeSendCorrection() { sendCorrectionOpen_ = false; }
    const std::vector<SendProfileChoice>& sendCorrectionChoices() const { return sendCorrectionChoices_; }
    std::int32_t sendCorrectionChoiceIdx() const { return sendCorrectionChoiceIdx_; }
    void setSendCorrectionChoiceIdx(std::int32_t index) { sendCorrectionChoiceIdx_ = index; }
    const ChannelCorrection& pendingCorrection() const { return pendingCorrection_; }

private:
    ProfileChoices sendProfileChoices_;
    SendPreset sendPreset_;
    SendCorrection sendCorrection_;

    bool sendMeasurement_ = true;
    bool sendPopupOpen_ = false;
    std::vector<SendProfileChoice> sendChoices_;
    std::int32_t sendChoiceIdx_ = 0;
    std::string sendName_;
    bool sendIncludeMeasurement_ = false;
    std::string lastSendProfileId_;
    bool sendCorrectionOpen_ = false;
    std::vector<SendProfileChoice> sendCorrectionChoices_;
    std::int32_t sendCorrectionChoiceIdx_ = 0;
    ChannelCorrection pendingCorrection_;
};

}  // namespace zemb::equalizer
