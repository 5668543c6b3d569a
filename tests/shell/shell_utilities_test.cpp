#include "app.hpp"
#include "platform/folders.hpp"
#include "shell_utilities.hpp"
#include "sources/source_identity.hpp"
#include "storage/kept_aside_documents.hpp"
#include "storage/storage_locations.hpp"
#include "ui/font_roles.hpp"
#include "ui/fonts.hpp"

#include <gtest/gtest.h>

#include "temporary_folder.hpp"

#include <filesystem>
#include <system_error>

namespace zemb {
namespace {

TEST(ShellUtilities, TrimAndFontSuffixes) {
    EXPECT_EQ(trimWhitespace("  Segoe UI\t"), "Segoe UI");
    EXPECT_EQ(trimWhitespace(" \t\n "), "");
    EXPECT_EQ(fontTypeSuffix("Arial (TrueType)"), "Arial");
    EXPECT_EQ(fontTypeSuffix("Terminal (Raster)"), "Terminal");
    EXPECT_EQ(fontTypeSuffix("Odd (TrueType) (Raster)"), "Odd (TrueType)");
    EXPECT_EQ(fontTypeSuffix("Plain"), "Plain");
}

TEST(ShellUtilities, BorderWidthFollowsTheScale) {
    setInterfaceScale(1.0f);
    EXPECT_FLOAT_EQ(widgets::clampBorderWidth(0.2f), 1.0f);
    EXPECT_FLOAT_EQ(widgets::clampBorderWidth(6.0f), 4.0f);
    EXPECT_FLOAT_EQ(widgets::clampBorderWidth(2.5f), 3.0f);
    setInterfaceScale(1.5f);
    EXPECT_FLOAT_EQ(widgets::clampBorderWidth(6.0f), 6.0f);
    setInterfaceScale(1.0f);
}

TEST(ShellUtilities, WideTextConversion) {
    const std::u16string broken = {u'a', static_cast<char16_t>(0xD800), u'b'};
    EXPECT_THROW(wideToUtf8(broken), std::system_error);
    EXPECT_EQ(wideToUtf8Lenient(broken),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(wideToUtf8(u"\u00C4"), "\xC3\x84");
    EXPECT_EQ(wideToUtf8(u""), "");
}

TEST(SaveShortcutToast, OutcomesBecomeToasts) {
    EXPECT_FALSE(saveOutcomeToast({0, "x", "y"}).show);
    const SaveToast saved = saveOutcomeToast({2, "", ""});
    EXPECT_EQ(saved.kind, ToastKind::Notice);
    EXPECT_EQ(saved.text, "Saved.");
    EXPECT_EQ(saveOutcomeToast({3, "preset", ""}).text, "Could not save preset.");
    EXPECT_EQ(saveOutcomeToast({3, "the Equalizer", ""}).kind, ToastKind::Problem);
    EXPECT_EQ(saveOutcomeToast({9, "", "disk full"}).text, "Could not save: disk full.");
}

// The Settings window's Diagnostics section names both log folders, the machine-wide one of the
// processing object under the system's program data folder, in UTF-8.
TEST(SettingsDiagnostics, BothLogFoldersAreNamed) {
    const std::optional<std::string> saved = platform::environmentVariable("ProgramData");
    platform::setEnvironmentVariable("ProgramData", "/tmp/Pr\xC3\xB6gram Data");
    const std::vector<std::string> lines = diagnosticsFolderLines();
    platform::setEnvironmentVariable("ProgramData", saved);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Log folder: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Tallomir logs: /tmp/Pr\xC3\xB6gram Data/Tallomir/logs");
}

TEST(AppObject, ConstructedAndDestroyedWithoutInitTouchesNothing) {
    {
        App app;
        EXPECT_FALSE(app.running);
        EXPECT_EQ(app.window, nullptr);
        EXPECT_EQ(app.windowWidth, 1280);
        EXPECT_EQ(app.windowHeight, 800);
        EXPECT_EQ(app.idleWindowStart, -1.0);
    }
    SUCCEED();
}

TEST(AppObject, ToastsClampProgressAndIgnoreEmptyText) {
    App app;
    app.showTransientStatus(ToastKind::Notice, "");
    EXPECT_FALSE(app.transientStatus);
    app.showTransientStatus(ToastKind::Progress, "Importing measurements 0/3", 1.7f);
    ASSERT_TRUE(app.transientStatus);
    EXPECT_EQ(app.transientStatus->progress, 1.0f);
    app.showTransientStatus(ToastKind::Notice, "Saved.", -3.0f, {0.9, 0.45});
    EXPECT_EQ(app.transientStatus->kind, ToastKind::Notice);
    EXPECT_EQ(app.transientStatus->progress, 0.0f);
    EXPECT_EQ(app.transientStatus->timing.holdSeconds, 0.9);
}

TEST(AppObject, AKeptAsideDocumentIsToldOnceWithTheUsualProblemTiming) {
    App app;
    storage::recordKeptAsideDocument({"/tmp/a/presets.json", "/tmp/a/presets.unreadable-1.json"});
    app.showKeptAsideDocuments();
    ASSERT_TRUE(app.transientStatus);
    EXPECT_EQ(app.transientStatus->kind, ToastKind::Problem);
    EXPECT_EQ(app.transientStatus->timing.holdSeconds, 2.6);
    EXPECT_EQ(app.transientStatus->timing.fadeSeconds, 0.4);
    app.transientStatus.reset();
    app.showKeptAsideDocuments();
    EXPECT_FALSE(app.transientStatus);
}

TEST(AppObject, IdleWakeReportNamesWhatKeepsAnIdleProgramAwake) {
    App app;
    // Continuous frames restart the window and never report.
    for (int i = 0; i <= 200; ++i) app.recordIdleWakes(true, true, i * 0.05, "x.cpp:1 continuous", false);
    EXPECT_EQ(app.idleWakeReport, "");
    // A 0.05 s timer every pass: about 20 passes per second, reported after five seconds.
    const test::TemporaryFolder folder("idle-wakes");
    const auto runtime = folder.path();
    storage::currentLocations().runtimeRoot = runtime;
    App timed;
    for (int i = 0; i <= 101; ++i) {
        timed.recordIdleWakes(true, false, 100.0 + i * 0.05, "toast.cpp:12 timer (due)", false);
    }
    EXPECT_EQ(timed.idleWakeReport.rfind("20 passes/s over 5 s with no input", 0), 0u) << timed.idleWakeReport;
    EXPECT_NE(timed.idleWakeReport.find("\n  100x toast.cpp:12 timer (due)"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(runtime / "diagnostics" / "idle-wakes.txt"));
}

}  // namespace
}  // namespace zemb
