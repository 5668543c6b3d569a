// What the window relies on of the installation run: the progress bar's arithmetic over
// Windows Installer's records, the message handler's questions and answers, the command line,
// the elapsed-time text and the licence text.
#include "install_run.hpp"
#include "installer_test_support.hpp"
#include "rtf_text.hpp"

#include "platform/named_objects.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace zemb::setup;

TEST(InstallProgress, ResetsReportsAndRollbackMoveTheBarAsWindowsInstallerDescribes) {
    InstallProgress p;
    EXPECT_FALSE(p.fraction());
    p.apply(2, 50, 0, 0);  // a report before any reset is ignored
    EXPECT_FALSE(p.fraction());
    p.apply(0, 100, 0, 1);  // the script phase fills the first tenth
    p.apply(2, 50, 0, 0);
    EXPECT_DOUBLE_EQ(*p.fraction(), 0.05);
    p.apply(2, 500, 0, 0);  // clamped at the total
    EXPECT_DOUBLE_EQ(*p.fraction(), 0.1);
    p.apply(0, 200, 0, 0);  // execution fills the rest
    p.apply(1, 20, 1, 0);
    for (int i = 0; i < 5; ++i) p.actionData();
    EXPECT_DOUBLE_EQ(*p.fraction(), 0.1 + 0.9 * 100.0 / 200.0);
    p.apply(0, 10, 1, 0);  // a rollback runs from where the bar stood back to 0
    EXPECT_DOUBLE_EQ(*p.fraction(), 0.55);
    p.apply(2, 5, 0, 0);
    EXPECT_DOUBLE_EQ(*p.fraction(), 0.275);
    p.apply(2, -50, 0, 0);  // never below the range's start
    EXPECT_DOUBLE_EQ(*p.fraction(), 0.55);
    p.apply(0, -5, 0, 0);  // a negative total counts as 0: the fraction stays at the range's start
    EXPECT_DOUBLE_EQ(*p.fraction(), 0.55);
}

TEST(InstallerUiHandler, AsksTheQuestionsAndStopsAtACancel) {
    std::vector<std::pair<std::string, unsigned>> asked;
    std::vector<std::string> steps;
    bool cancel = false;
    InstallCallbacks callbacks;
    callbacks.ask = [&](const std::string& text, unsigned style) {
        asked.emplace_back(text, style);
        return 11;  // Continue
    };
    callbacks.onActionText = [&](const std::string& text) { steps.push_back(text); };
    callbacks.isCancelRequested = [&] { return cancel; };
    InstallUiContext context;
    context.callbacks = &callbacks;

    // Files in use: only the even fields that are not empty.
    EXPECT_EQ(installerUiHandler(context, platform::INSTALLMESSAGE_FILESINUSE, {{std::nullopt, "1", "", "2", "Zembroline"}}),
              platform::IDIGNORE);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "These programs are using files that need updating:\n    Zembroline\n\nClose them, then "
                              "choose Try Again. Continue installs anyway; a restart then finishes it.");
    EXPECT_EQ(asked[0].second, 0x36u);
    // An error with Windows Installer's text and the record's buttons; an empty text is not shown.
    installerUiHandler(context, platform::INSTALLMESSAGE_ERROR | 0x5, {{"[1]", "A newer version of Zembroline is already installed."}});
    EXPECT_EQ(asked.back(), std::make_pair(std::string("A newer version of Zembroline is already installed."), 0x15u));
    EXPECT_EQ(installerUiHandler(context, platform::INSTALLMESSAGE_WARNING, {{"", std::nullopt}}), 0);
    EXPECT_EQ(asked.size(), 2u);
    // The action's description, else its name; a requested cancel answers Cancel.
    EXPECT_EQ(installerUiHandler(context, platform::INSTALLMESSAGE_ACTIONSTART, {{"", "InstallFiles", "Copying new files"}}),
              platform::IDOK);
    installerUiHandler(context, platform::INSTALLMESSAGE_ACTIONSTART, {{"", "SetAPPLICATIONFOLDER", ""}});
    EXPECT_EQ(steps, (std::vector<std::string>{"Copying new files", "SetAPPLICATIONFOLDER"}));
    cancel = true;
    EXPECT_EQ(installerUiHandler(context, platform::INSTALLMESSAGE_PROGRESS, {{std::nullopt, "0", "10", "0", "0"}}),
              platform::IDCANCEL);
    EXPECT_EQ(installerUiHandler(context, platform::INSTALLMESSAGE_INFO, {{"x"}}), 0);
}

TEST(SetupTexts, CommandLineElapsedTimeAndLicence) {
    EXPECT_EQ(buildInstallCommandLine(true, false), "DESKTOPSHORTCUT=1 REBOOT=ReallySuppress");
    EXPECT_EQ(buildInstallCommandLine(false, true), "DESKTOPSHORTCUT=0 REBOOT=ReallySuppress REINSTALL=ALL REINSTALLMODE=vomus");
    EXPECT_EQ(formatElapsed(0.4), "0 s");
    EXPECT_EQ(formatElapsed(59.99), "59 s");
    EXPECT_EQ(formatElapsed(65.0), "1 min 05 s");
    EXPECT_EQ(formatElapsed(75.9), "1 min 15 s");

    EXPECT_EQ(rtfToText("{\\rtf1\\ansi{\\fonttbl{\\f0 Segoe UI;}}\\f0\\fs18 {\\b Title}\\par Licen\\'e7e \\{ok\\}\\par}"),
              "Title\nLicen\xC3\xA7" "e {ok}");
    std::ifstream licence(std::string(ZEMB_SMALL_PACKAGES) + "/Zembroline-1.0.4-small.msi.stage/LICENSE.rtf");
    std::stringstream rtf;
    rtf << licence.rdbuf();
    const std::string text = rtfToText(rtf.str());
    EXPECT_EQ(text.rfind("ZEMBROLINE END-USER LICENCE AGREEMENT\n", 0), 0u) << text.substr(0, 200);
    EXPECT_EQ(text.find('\\'), std::string::npos);
    EXPECT_EQ(text.find('{'), std::string::npos);
}

// A licence with a damaged \' escape (not two hexadecimal digits) still shows: the escape is
// dropped and the text around it stays, where the reader used to end the setup program.
TEST(SetupTexts, DamagedCharacterEscapesInTheLicence) {
    struct Case {
        const char* rtf;
        const char* text;
    };
    const Case cases[] = {
        {"{\\rtf1 a\\'zzb}", "azzb"},
        {"{\\rtf1 x\\'g1y}", "xg1y"},
        {"{\\rtf1 x\\'4}", "x4"},
        {"{\\rtf1 minus\\'-1}", "minus-1"},
        {"{\\rtf1 space\\' 9}", "space 9"},
        {"{\\rtf1 plus\\'+f}", "plus+f"},
        {"{\\rtf1 end\\'", "end"},
        {"{\\rtf1 end\\'e", "ende"},
        {"{\\rtf1 caf\\'E9 \\'e7a}", "caf\xC3\xA9 \xC3\xA7" "a"},
    };
    for (const Case& c : cases) EXPECT_EQ(rtfToText(c.rtf), c.text) << c.rtf;
}

// Another installation holds Windows Installer: the run waits and tries again every 5 seconds,
// installs once it is free, and a cancel while waiting ends it with 1602 without another try.
class WaitingForAnotherInstallation : public zemb::test::SandboxMachine {
protected:
    std::atomic<int> waits{0};
    std::atomic<bool> cancel{false};
    InstallCallbacks callbacks() {
        InstallCallbacks c;
        c.onWaitingForInstaller = [this](double) { ++waits; };
        c.isCancelRequested = [this] { return cancel.load(); };
        return c;
    }
};

TEST_F(WaitingForAnotherInstallation, InstallsWhenTheOtherEndsAndStopsAtACancel) {
    std::atomic<bool> release{false}, held{false};
    std::thread other([&] {
        auto mutex = platform::createMutex("Global\\_MSIExecute", true);
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        mutex->release();
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const InstallCallbacks c = callbacks();
    std::uint32_t result = 0;
    std::thread run([&] {
        result = installPackage(zemb::test::smallPackage("1.0.4"), "DESKTOPSHORTCUT=0", folder_ / "install.log", c);
    });
    while (waits == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    other.join();
    run.join();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(platform::queryProductState(zemb::test::kProductCode104), platform::INSTALLSTATE_DEFAULT);

    // Held again, and the user cancels while the run waits.
    auto mutex = platform::createMutex("Global\\_MSIExecute", true);
    waits = 0;
    std::thread cancelled([&] {
        result = installPackage(zemb::test::smallPackage("1.0.4"), "REINSTALL=ALL", folder_ / "install.log", c);
    });
    while (waits == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto asked = std::chrono::steady_clock::now();
    cancel = true;
    cancelled.join();
    EXPECT_EQ(result, platform::ERROR_INSTALL_USEREXIT);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1000));
    EXPECT_EQ(waits, 1);
}

}  // namespace
