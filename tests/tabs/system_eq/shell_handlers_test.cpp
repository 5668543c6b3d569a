// What the application hands over for the System EQ page: the "Add temporary target" menu of the
// other tabs lands a target on the chosen profile and says so, and a response's "Open File
// Location" goes to the desktop's opener through the page's openings, which bring a refusal back
// to the page.
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <imgui.h>
#include <imgui_internal.h>

#include "app.hpp"
#include "frame_wake_scheduler.hpp"
#include "headless_ui_context.hpp"
#include "native_ui/popup_menu.hpp"
#include "page_frames.hpp"
#include "platform/file_manager.hpp"
#include "storage/json_files.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"
#include "without_role_fonts.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/shell/shell_handlers.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/model/preset_list.hpp"
#include "tabs/equalizer/model/other_tabs.hpp"
#include "measurements/channel_correction.hpp"

namespace zemb {
namespace shell_handlers_test_cases {

using test::presetNamed;

ComparisonTarget harmanTarget() {
    ComparisonTarget target;
    target.measurement.name = "Harman";
    target.measurement.frequencies = {20.0f, 1000.0f, 20000.0f};
    target.measurement.levelsDb = {4.0f, 0.0f, -6.0f};
    return target;
}

class SystemEqShellHandlers : public ::testing::Test {
protected:
    std::string readText(const std::filesystem::path& file) const {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test::TemporaryFolder folder{"system-eq-shell"};
    std::filesystem::path section = folder.path() / "System EQ";
    test::SystemEqTabFixture fixture{section};
};

// The Equalizer's curve editor and the Measurements' row menu both show the menu, let the user
// pick a profile and hand the target to `addTarget`: the same steps are taken here.
TEST_F(SystemEqShellHandlers, ATargetSentThroughTheMenuLandsOnTheChosenProfileAndIsTold) {
    test::writeProfile(section, "Desk", {presetNamed("Main")});
    const std::string phones = test::writeProfile(section, "Phones", {presetNamed("Main")});
    std::shared_ptr<SystemEQTab> tab = fixture.make();
    std::vector<std::pair<bool, std::string>> told;
    int shown = 0;
    widgets::TemporaryTargetMenu menu;
    system_eq::installTemporaryTargetMenu(menu, tab, [&](const std::string& id, const ComparisonTarget& target) {
        return system_eq::addTemporaryTargetFromShell(
            tab.get(), id, target, [&](bool failed, const std::string& text) { told.emplace_back(failed, text); },
            [&] { ++shown; });
    });

    std::vector<native_ui::NativeMenuItem> items;
    menu.appendItems(items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].enabled);
    ASSERT_EQ(items[0].children.size(), 2u);
    EXPECT_EQ(items[0].children[1].label, "Phones");
    std::string chosen;
    menu.chooseProfile([&](const std::string& id) {
        chosen = id;
        if (!id.empty()) menu.addTarget(id, harmanTarget());
    });
    native_ui::menuService().finish(items[0].children[1].id);
    EXPECT_EQ(chosen, phones);
    ASSERT_EQ(tab->library().temporaryTargets().targets.count(phones), 1u);
    ASSERT_EQ(tab->library().temporaryTargets().targets.at(phones).size(), 1u);
    EXPECT_EQ(tab->library().temporaryTargets().targets.at(phones)[0].target.measurement.name, "Harman");
    EXPECT_EQ(told, (std::vector<std::pair<bool, std::string>>{{false, "Temporary target added to Phones"}}));
    EXPECT_EQ(shown, 1);

    // A profile gone meanwhile, or a target the page refuses: told, and the page stays where it is.
    told.clear();
    ComparisonTarget single = harmanTarget();
    single.measurement.frequencies.resize(1);
    single.measurement.levelsDb.resize(1);
    EXPECT_FALSE(menu.addTarget("profile_gone", harmanTarget()));
    EXPECT_FALSE(menu.addTarget(phones, single));
    EXPECT_EQ(told, (std::vector<std::pair<bool, std::string>>(2, {true, system_eq::kTemporaryTargetRefused})));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(tab->library().temporaryTargets().targets.at(phones).size(), 1u);

    // A menu that outlives the page lists no profile.
    tab.reset();
    items.clear();
    menu.appendItems(items);
    ASSERT_EQ(items[0].children.size(), 1u);
    EXPECT_FALSE(items[0].children[0].enabled);
    EXPECT_EQ(items[0].children[0].label, "No System EQ profiles");
}

// The profile editor's "Add temporary target" lists the profiles, the edited one among them; the
// chosen one gets a copy of the measurement, and a dismissed menu adds nothing.
TEST_F(SystemEqShellHandlers, TheProfileEditorSendsItsMeasurementToTheChosenProfile) {
    const std::string desk = test::writeProfile(section, "Desk", {presetNamed("Main")});
    const std::string phones = test::writeProfile(section, "Phones", {presetNamed("Main")});
    auto tab = fixture.make();
    auto measurement = std::make_shared<Measurement>(harmanTarget().measurement);
    measurement->name = "Desk measured";
    tab->offerTemporaryTarget(measurement);
    native_ui::menuService().finish(0);
    EXPECT_TRUE(tab->library().temporaryTargets().targets.empty());
    const auto choices = tab->presetList().targetProfileChoices();
    ASSERT_EQ(choices.size(), 2u);
    for (std::size_t i = 0; i < choices.size(); ++i) {
        tab->offerTemporaryTarget(measurement);
        native_ui::menuService().finish(widgets::TemporaryTargetMenu::kFirstCommand + static_cast<std::uint32_t>(i));
        ASSERT_EQ(tab->library().temporaryTargets().targets.count(choices[i].first), 1u);
        EXPECT_EQ(tab->library().temporaryTargets().targets.at(choices[i].first)[0].target.measurement.name,
                  "Desk measured");
    }
    EXPECT_EQ(
        tab->library().temporaryTargets().targets.count(desk) + tab->library().temporaryTargets().targets.count(phones),
        2u);
}

// "Open File Location" on a listed response hands its folder to the opener; a refusal comes back
// on a later frame as the page's own notice, and an opened folder says nothing.
TEST_F(SystemEqShellHandlers, OpenFileLocationHandsTheResponsesFolderToTheDesktopOpener) {
    const std::filesystem::path response = folder.path() / "Convolution responses" / "room.wav";
    std::filesystem::create_directories(response.parent_path());
    std::ofstream(response) << "RIFF";
    const std::filesystem::path record = folder.path() / "opened.txt";
    struct Case {
        const char* name;
        const char* exitCode;
        bool refused;
    };
    for (const Case& c : {Case{"opened", "0", false}, Case{"refused", "3", true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(record);
        const std::filesystem::path opener = folder.path() / (std::string("xdg-open-") + c.name);
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << "'\nexit " << c.exitCode
                              << "\n";
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        std::mutex mutex;
        std::condition_variable answered;
        bool answer = false;
        auto openings = std::make_shared<platform::DesktopOpenings>(
            [&] {
                std::lock_guard lock(mutex);
                answer = true;
                answered.notify_all();
            },
            opener, std::chrono::milliseconds(60000));
        auto tab = fixture.make();
        std::vector<system_eq::ImportFeedback> told;
        tab->hooks().importFeedbackHandler = [&](const system_eq::ImportFeedback& f) { told.push_back(f); };
        system_eq::installFileLocationOpenings(tab->hooks(), openings);
        tab->showConvolutionFileMenu(response);
        native_ui::menuService().finish(1);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(60), [&] { return answer; }));
        lock.unlock();
        EXPECT_EQ(readText(record), response.parent_path().string());
        EXPECT_TRUE(told.empty()) << "nothing before the frame the answer wakes";
        tab->updateRuntime();
        ASSERT_EQ(told.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(told[0].kind, 2);
            EXPECT_EQ(told[0].text, "Could not open the file location.");
        }
        tab->updateRuntime();
        EXPECT_EQ(told.size(), c.refused ? 1u : 0u) << "told once";
    }
}

// The user right-clicks a response in the CONVOLUTION tile's list and picks "Open File Location"
// for a folder that is gone (a drive unplugged): the desktop's opener answers with a failure, and
// the page tells it in its own words, once, while the shell's update pass adds no notice of its own.
TEST_F(SystemEqShellHandlers, AFolderTheDesktopCannotOpenIsToldInThePagesWordsAlone) {
    HeadlessUiContext ui;
    test::WithoutRoleFonts plainFonts;
    setCurrentTheme(currentTheme(), Theme{});
    test::writeProfile(section, "Phones", {presetNamed("Main")});
    std::unique_ptr<SystemEQTab> tab = fixture.make();
    const std::filesystem::path gone = folder.path() / "Unplugged drive";
    tab->library().config().importedConvolutions = {pathToUtf8(gone / "room.wav")};
    App app;
    app.systemEqTab = std::shared_ptr<SystemEQTab>(tab.get(), [](SystemEQTab*) {});  // the test owns the page
    app.installSystemEqHandlers();
    std::vector<system_eq::ImportFeedback> told;
    tab->hooks().importFeedbackHandler = [&](const system_eq::ImportFeedback& f) { told.push_back(f); };
    std::mutex mutex;
    std::condition_variable woken;
    bool wake = false;
    FrameWakeScheduler::instance().setWakeHook([&] {
        std::lock_guard lock(mutex);
        wake = true;
        woken.notify_all();
    });
    struct WakeHookReset {
        ~WakeHookReset() { FrameWakeScheduler::instance().setWakeHook({}); }
    } resetWakeHook;
    test::PageFrames page{tab};
    page.afterFrame = [&] { app.update(0.05f); };
    page.frame();
    page.frame();

    // The tile strip scrolls sideways: a sideways wheel over it brings the CONVOLUTION tile in.
    const ImGuiWindow* strip = test::PageFrames::window("##system_eq_tile_strip");
    ASSERT_NE(strip, nullptr);
    page.pointer(ImVec2(strip->Pos.x + 60.0f, strip->Pos.y + 12.0f), false);
    for (int turn = 0; turn < 4; ++turn) {
        ImGui::GetIO().MouseWheelH = -10.0f;
        page.frame();
    }
    ImGui::GetIO().MouseWheelH = 0.0f;
    page.frame();

    // The list of responses opens from the tile's first row.
    ImGuiWindow* tile = const_cast<ImGuiWindow*>(test::PageFrames::window("##convolution_scroll"));
    ASSERT_NE(tile, nullptr);
    const ImVec2 combo = page.findAlong(tile, tile->Pos.y + 14.0f, tile->GetID("##convolution_source"));
    ASSERT_GE(combo.x, 0.0f) << "the list of responses is not in view";
    page.click(combo);
    page.frame();
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_FALSE(g.OpenPopupStack.empty());
    const ImGuiWindow* list = g.OpenPopupStack.back().Window;
    ASSERT_NE(list, nullptr);

    // A right click on the response opens its menu; the user picks "Open File Location".
    const ImVec2 row(list->Pos.x + list->Size.x * 0.5f, list->DC.CursorStartPos.y + ImGui::GetTextLineHeight() * 0.5f);
    page.pointer(row, false);
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = true;
    page.frame();
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = false;
    page.frame();
    ASSERT_TRUE(native_ui::menuService().isOpen());
    native_ui::menuService().finish(1);

    // Each wake of the frame loop draws a frame, until the opener's answer has been told.
    while (told.empty() && !app.transientStatus) {
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(woken.wait_for(lock, std::chrono::seconds(60), [&] { return wake; }));
            wake = false;
        }
        page.frame();
    }
    page.frame();
    EXPECT_FALSE(app.transientStatus) << app.transientStatus->text;
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, 2);
    EXPECT_EQ(told[0].text, "Could not open the file location.");
}

// A preset or a channel correction the Equalizer sends to a profile is told by the Equalizer's
// own status line: the program adds no notice, whether the profile takes it, is gone, or there
// is no System EQ page at all.
TEST_F(SystemEqShellHandlers, SendsFromTheEqualizerAddNoNoticeOfTheirOwn) {
    const std::string phones = test::writeProfile(section, "Phones", {presetNamed("Main")});
    std::unique_ptr<SystemEQTab> tab = fixture.make();
    ChannelCorrection correction;
    correction.name = "L / R Correction";
    const struct {
        bool withPage;
        std::string profileId;
        bool stored;
    } cases[] = {{true, phones, true}, {true, "profile_gone", false}, {false, phones, false}};
    for (const auto& c : cases) {
        App app;
        if (c.withPage) app.systemEqTab = std::shared_ptr<SystemEQTab>(tab.get(), [](SystemEQTab*) {});
        const equalizer::OtherTabs other = app.equalizerOtherTabs();
        EXPECT_EQ(other.sendPreset(c.profileId, presetNamed("Sent"), "Sent", nullptr), c.stored) << c.profileId;
        EXPECT_EQ(other.sendCorrection(c.profileId, correction), c.stored) << c.profileId;
        EXPECT_FALSE(app.transientStatus) << app.transientStatus->text;
    }
}

}  // namespace shell_handlers_test_cases
}  // namespace zemb
