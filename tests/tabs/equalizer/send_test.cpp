/*
 * Checks how the equalizer tab hands its active preset, and separately a channel correction, to
 * the System EQ page. The fixture fills a tab with one measurement and a named preset and installs
 * two callbacks, one that lists the profiles and one that records what is sent. The tests then
 * open the popup, pick a profile, send, and read the outcome from the popup state, the recorded
 * entries and the status text. Both callbacks read fixture members when called, so a test can
 * change the list or the answer after setup.
 */
#include "equalizer_test_support.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"
#include "tabs/equalizer/state/state_file.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/send/send_to_system_eq.hpp"

#include <thread>
#include <vector>

namespace zemb::test {
namespace {

class SendToSystemEq : public EqualizerTabTest {
protected:
    void SetUp() override {
        EqualizerTabTest::SetUp();
        tab = makeTab();
        equalizer::addMeasurement(*tab, testMeasurement("gen:phone", "Phone", {20.0f, 20000.0f}, {0.0f, 0.0f}), true);
        tab->profile.activePreset()->name = "Fitted";
        tab->send().setSendProfileChoices([this] { return choices; });
        tab->send().setSendPreset([this](const std::string& id, const Preset& preset, const std::string& name,
                                         std::shared_ptr<Measurement> measurement) {
            // A null measurement is recorded as an empty name, so the tests can tell a send
            // without one. The entry is stored before the answer is returned, so refused sends are
            // recorded too.
            sent.push_back({id, preset.name, name, measurement ? measurement->name : ""});
            return answer;
        });
    }
    struct Sent {
        std::string profileId, presetName, name, measurement;
    };
    std::vector<EqualizerTab::SendProfileChoice> choices{{"p1", "One", true}, {"p2", "Two", false}};
    std::vector<Sent> sent;
    bool answer = true;
    std::unique_ptr<EqualizerTab> tab;
};

TEST_F(SendToSystemEq, PillDefaultsFollowTheChosenProfile) {
    equalizer::openSendPopup(*tab);
    ASSERT_TRUE(tab->send().sendPopupOpen());
    EXPECT_EQ(tab->send().sendName(), "Fitted");
    EXPECT_EQ(tab->send().sendChoiceIdx(), 0);
    EXPECT_TRUE(tab->send().sendIncludeMeasurement());  // a new profile
    // Index 0 stands for a new profile and the listed profiles start at 1, so 1 is "p1", whose
    // third field is true.
    equalizer::selectSendProfile(*tab, 1);
    EXPECT_FALSE(tab->send().sendIncludeMeasurement());  // it has a measurement
    // There are two profiles, so the highest index is 2 and 9 is brought down to it.
    equalizer::selectSendProfile(*tab, 9);
    EXPECT_EQ(tab->send().sendChoiceIdx(), 2);
    EXPECT_TRUE(tab->send().sendIncludeMeasurement());  // the remembered choice
}

TEST_F(SendToSystemEq, SendReportsAndRemembersTheProfile) {
    equalizer::openSendPopup(*tab);
    equalizer::selectSendProfile(*tab, 2);
    tab->send().setSendIncludeMeasurement(false);
    ASSERT_TRUE(equalizer::sendActivePreset(*tab));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].profileId, "p2");
    EXPECT_EQ(sent[0].measurement, "");
    EXPECT_EQ(tab->status.text(), "Sent \"Fitted\" to System EQ.");
    EXPECT_FALSE(tab->send().sendMeasurement());  // remembered for profiles without a measurement
    EXPECT_FALSE(tab->send().sendPopupOpen());

    equalizer::openSendPopup(*tab);
    EXPECT_EQ(tab->send().sendChoiceIdx(), 2);  // the profile sent to last time
    // Index 0 is a new profile, which gets the measurement although the remembered choice is now
    // off.
    equalizer::selectSendProfile(*tab, 0);
    answer = false;
    EXPECT_FALSE(equalizer::sendActivePreset(*tab));
    EXPECT_EQ(sent.back().measurement, "Phone");
    EXPECT_EQ(tab->status.text(), "Send failed: the System EQ profile is gone.");
    EXPECT_TRUE(tab->stateFile().dirty());
}

TEST_F(SendToSystemEq, ThePopupOffersTheProfilesAsTheyAreWhenItOpens) {
    // The System EQ tab's own list, asked on the UI thread each time the popup opens.
    const std::thread::id uiThread = std::this_thread::get_id();
    std::vector<std::thread::id> askedOn;
    tab->send().setSendProfileChoices([this, &askedOn] {
        askedOn.push_back(std::this_thread::get_id());
        return choices;
    });
    tab->send().setLastSendProfileId("p2");
    equalizer::openSendPopup(*tab);
    ASSERT_TRUE(tab->send().sendPopupOpen());
    EXPECT_EQ(tab->send().sendChoices().size(), 2u);
    EXPECT_EQ(tab->send().sendChoiceIdx(), 2);  // the profile sent to last time
    EXPECT_TRUE(equalizer::canSendPreset(*tab));

    // A profile made on the System EQ page since is offered the next time.
    tab->send().closeSendPopup();
    choices.push_back({"p3", "Three", false});
    equalizer::openSendPopup(*tab);
    EXPECT_EQ(tab->send().sendChoices().size(), 3u);
    // The exact list holds one entry per opening, so reading the choices or calling canSendPreset
    // must not ask again.
    EXPECT_EQ(askedOn, (std::vector<std::thread::id>{uiThread, uiThread}));
}

TEST_F(SendToSystemEq, CorrectionIsOfferedOnlyWithProfiles) {
    std::string sentTo;
    tab->send().setSendCorrection([&](const std::string& id, const ChannelCorrection&) {
        sentTo = id;
        return true;
    });
    equalizer::offerCorrection(*tab, {"Balance", -1.0f, {}, {}}, {});
    EXPECT_FALSE(tab->send().sendCorrectionOpen());
    equalizer::offerCorrection(*tab, {"Balance", -1.0f, {}, {}}, {{"p1", "One", true}});
    ASSERT_TRUE(tab->send().sendCorrectionOpen());
    // Here the index counts the offered profiles from 0, with no entry for a new one, so -4 is
    // raised to 0 and selects "p1".
    tab->send().setSendCorrectionChoiceIdx(-4);
    EXPECT_TRUE(equalizer::sendPendingCorrection(*tab));
    EXPECT_EQ(sentTo, "p1");
    EXPECT_EQ(tab->channelCorrectionStatus.text(), "Sent Balance to One");
}

}  // namespace
}  // namespace zemb::test
