// Ctrl+S: which key states save, and which tab answers.
#include "app.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/model/other_tabs.hpp"
#include "tabs/equalizer/state/state_file.hpp"

#include <gtest/gtest.h>

#include "temporary_folder.hpp"
#include "test_files.hpp"

#include <cstdlib>

namespace zemb {
namespace {

TEST(SaveShortcut, OnlyPlainCtrlSWithoutTextInputSaves) {
    // The first row is the only one that saves; each later row flips exactly one of its inputs, so
    // a failure points at the condition that was ignored.
    struct Case {
        bool ctrl, shift, alt, s, text, item, saves;
    } cases[] = {
        {true, false, false, true, false, false, true},   {true, true, false, true, false, false, false},
        {true, false, true, true, false, false, false},   {false, false, false, true, false, false, false},
        {true, false, false, false, false, false, false}, {true, false, false, true, true, false, false},
        {true, false, false, true, false, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(saveShortcutPressed(c.ctrl, c.shift, c.alt, c.s, c.text, c.item), c.saves)
            << c.ctrl << c.shift << c.alt << c.s << c.text << c.item;
}

TEST(SaveShortcut, TheActiveEqualizerSavesAndReportsItsOutcome) {
    test::TemporaryFolder folder("shell");
    ::setenv("ZEMB_PLATFORM_ROOT", (folder.path() / "machine").c_str(), 1);
    // Each tab gets its own section folder and a clock fixed at 0, so no time passes for it during
    // the test.
    const auto makeTab = [](std::filesystem::path section) {
        EqualizerTab::Environment environment;
        environment.sectionFolder = std::move(section);
        environment.clock = [] { return 0.0; };
        return std::make_unique<EqualizerTab>(std::move(environment), equalizer::OtherTabs{});
    };
    auto tab = makeTab(folder.path() / "Equalizer");
    EXPECT_EQ(saveTabForShortcut("measurements", tab.get()).state, 0) << "other tabs save nothing";
    // A null tab is accepted and gives the same 0 as a page that has nothing to save.
    EXPECT_EQ(saveTabForShortcut("equalizer", nullptr).state, 0);
    tab->markDirty();
    EXPECT_EQ(saveOutcomeToast(saveTabForShortcut("equalizer", tab.get())).text, "Saved.");
    EXPECT_FALSE(tab->stateFile().dirty());
    // The save before left the file clean, yet saving again reports 2, not the 0 of a tab that
    // does not answer.
    EXPECT_EQ(saveTabForShortcut("equalizer", tab.get()).state, 2);

    // A regular file stands where the section's parent folder would be, so no folder can be
    // created below it and the write has to fail, whatever the user's permissions.
    test::writeFile(folder.path() / "blocked", "a file where a folder should be");
    auto failing = makeTab(folder.path() / "blocked" / "Equalizer");
    failing->markDirty();
    const SaveToast toast = saveOutcomeToast(saveTabForShortcut("equalizer", failing.get()));
    EXPECT_EQ(toast.text, "Could not save the Equalizer.");
    EXPECT_EQ(toast.kind, ToastKind::Problem);
    // A failed save must leave the state dirty, or the unsaved changes would pass for stored ones.
    EXPECT_TRUE(failing->stateFile().dirty());
}

}  // namespace
}  // namespace zemb
