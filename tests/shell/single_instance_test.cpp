#include "native_ui/foreground_activation.hpp"
#include "native_ui/single_instance.hpp"
#include "single_instance_guard.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace {

using native_ui::ProcessEntry;

// --- foreground activation ----------------------------------------------------------------

class RecordingCalls : public native_ui::ForegroundCalls {
public:
    bool windowExists = true;
    native_ui::WindowHandle foreground = 0;
    native_ui::WindowHandle foregroundAfter = 0;
    std::uint32_t foregroundThread = 0;
    bool attachSucceeds = true;
    std::vector<std::string> log;

    bool isWindow(native_ui::WindowHandle) override {
        log.push_back("isWindow");
        return windowExists;
    }
    native_ui::WindowHandle foregroundWindow() override {
        log.push_back("foregroundWindow");
        const auto now = foreground;
        foreground = foregroundAfter;
        return now;
    }
    std::uint32_t windowThreadId(native_ui::WindowHandle) override {
        log.push_back("windowThreadId");
        return foregroundThread;
    }
    std::uint32_t currentThreadId() override {
        log.push_back("currentThreadId");
        return 7;
    }
    bool attachThreadInput(std::uint32_t, std::uint32_t, bool attach) override {
        log.push_back(attach ? "attach" : "detach");
        return attachSucceeds;
    }
    bool setForegroundWindow(native_ui::WindowHandle) override {
        log.push_back("setForeground");
        return true;
    }
    bool raiseToTop(native_ui::WindowHandle) override {
        log.push_back("raise");
        return true;
    }
};

TEST(ForegroundActivation, NullAndMissingWindows) {
    RecordingCalls calls;
    EXPECT_FALSE(native_ui::bringToForegroundWith(0, calls));
    EXPECT_TRUE(calls.log.empty());
    calls.windowExists = false;
    EXPECT_FALSE(native_ui::bringToForegroundWith(5, calls));
    EXPECT_EQ(calls.log, std::vector<std::string>{"isWindow"});
}

TEST(ForegroundActivation, AlreadyInFrontCallsNothingElse) {
    RecordingCalls calls;
    calls.foreground = 5;
    EXPECT_TRUE(native_ui::bringToForegroundWith(5, calls));
    EXPECT_EQ(calls.log, (std::vector<std::string>{"isWindow", "foregroundWindow"}));
}

TEST(ForegroundActivation, AttachesAroundBothStepsAndDetachesAfter) {
    RecordingCalls calls;
    calls.foreground = 9;
    calls.foregroundAfter = 5;
    calls.foregroundThread = 3;
    EXPECT_TRUE(native_ui::bringToForegroundWith(5, calls));
    EXPECT_EQ(calls.log, (std::vector<std::string>{"isWindow", "foregroundWindow", "currentThreadId", "windowThreadId",
                                                   "attach", "setForeground", "raise", "detach", "foregroundWindow"}));
}

TEST(ForegroundActivation, NoForegroundWindowMeansNoAttach) {
    RecordingCalls calls;
    EXPECT_FALSE(native_ui::bringToForegroundWith(5, calls));
    EXPECT_EQ(calls.log, (std::vector<std::string>{"isWindow", "foregroundWindow", "currentThreadId", "setForeground",
                                                   "raise", "foregroundWindow"}));
}

TEST(ForegroundActivation, FailedAttachIsNotDetached) {
    RecordingCalls calls;
    calls.foreground = 9;
    calls.foregroundThread = 3;
    calls.attachSucceeds = false;
    native_ui::bringToForegroundWith(5, calls);
    EXPECT_EQ(std::count(calls.log.begin(), calls.log.end(), "detach"), 0);
}

// --- detection ----------------------------------------------------------------------------

TEST(SingleInstanceDetection, FileNameAndCaseHelpers) {
    EXPECT_EQ(native_ui::fileNameOf("C:\\a\\b/Zembroline.exe"), "Zembroline.exe");
    EXPECT_EQ(native_ui::fileNameOf("Zembroline"), "Zembroline");
    EXPECT_EQ(native_ui::fileNameOf("/opt/zembroline/"), "");
    EXPECT_EQ(native_ui::fileNameOf(""), "");
    EXPECT_EQ(native_ui::toLowerAscii("ZEMBROLINE.EXE \xC3\x84"), "zembroline.exe \xC3\x84");
}

TEST(SingleInstanceDetection, FindsOtherVisibleCopiesOfTheSameProgramInThisSession) {
    const std::vector<ProcessEntry> entries = {
        {100, 1, "/opt/zembroline/Zembroline", true},      // own process
        {101, 1, "/home/u/build/ZEMBROLINE", true},        // other folder, other case: counts
        {102, 2, "/opt/zembroline/Zembroline", true},      // other session
        {103, 1, "/opt/zembroline/Zembroline", false},     // windowless (helper or starting)
        {104, 1, "/opt/zembroline/Zembroline-old", true},  // other file name
        {105, 1, "Zembroline", true},                      // image unreadable: its name counts
    };
    const auto others = native_ui::findOtherInstances(entries, 100, 1, "Zembroline");
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[0].processId, 101u);
    EXPECT_EQ(others[1].processId, 105u);
    EXPECT_TRUE(native_ui::findOtherInstances(entries, 100, 1, "").empty());
}

TEST(SingleInstanceDetection, ThisProcessIsFoundByItsRealImage) {
    const std::string own = native_ui::ownExecutableName();
    ASSERT_EQ(own, "test_shell");
    const auto entries = native_ui::listProcessesByExeName("TEST_SHELL");
    const auto self = std::find_if(entries.begin(), entries.end(),
                                   [](const ProcessEntry& e) { return e.processId == native_ui::currentProcessId(); });
    ASSERT_NE(self, entries.end());
    EXPECT_EQ(native_ui::fileNameOf(self->imagePath), "test_shell");
    EXPECT_EQ(self->sessionId, native_ui::currentSessionId());
    EXPECT_FALSE(self->hasVisibleWindow);
}

TEST(SingleInstanceDetection, AProcessThatIsGoneCountsAsClosed) {
    // Process ids above the kernel's limit never exist.
    EXPECT_TRUE(native_ui::closeProcessAndWait(0x7FFFFFF0u, 100));
}

// --- the guard ------------------------------------------------------------------------------

class FakeServices : public SingleInstanceServices {
public:
    std::vector<ProcessEntry> processes;
    std::optional<int> answer;
    std::vector<bool> closeResults;  // per close call, in order
    std::vector<std::string> calls;
    native_ui::MessageBoxRequest shown;

    std::string ownExecutableName() override { return "Zembroline"; }
    std::uint32_t currentProcessId() override { return 1; }
    std::uint32_t currentSessionId() override { return 5; }
    std::vector<ProcessEntry> listProcessesByExeName(const std::string&) override { return processes; }
    std::optional<int> showMessageBox(const native_ui::MessageBoxRequest& request) override {
        shown = request;
        calls.push_back("dialog");
        return answer;
    }
    void showSimpleMessageBox(native_ui::MessageBoxKind, const std::string& title, const std::string&) override {
        calls.push_back("warning " + title);
    }
    void bringProcessToFront(std::uint32_t pid) override { calls.push_back("front " + std::to_string(pid)); }
    bool closeProcessAndWait(std::uint32_t pid, std::uint32_t timeoutMs) override {
        calls.push_back("close " + std::to_string(pid) + " " + std::to_string(timeoutMs));
        const bool ok = closeResults.empty() ? true : closeResults.front();
        if (!closeResults.empty()) closeResults.erase(closeResults.begin());
        return ok;
    }
};

TEST(SingleInstanceGuard, NoOtherCopyStartsWithoutADialog) {
    FakeServices services;
    services.processes = {{1, 5, "/opt/Zembroline", true}};
    EXPECT_TRUE(ensureSingleInstance(services));
    EXPECT_TRUE(services.calls.empty());
}

TEST(SingleInstanceGuard, DialogNamesTheRunningCopyAndSwitchEndsThisOne) {
    FakeServices services;
    services.processes = {{42, 5, "/opt/zembroline/Zembroline", true}};
    services.answer = 0;
    EXPECT_FALSE(ensureSingleInstance(services));
    EXPECT_EQ(services.shown.title, "Zembroline is already running");
    EXPECT_EQ(services.shown.text,
              "Zembroline is already running:\n/opt/zembroline/Zembroline\n\nTwo copies at once "
              "overwrite each other's settings and switch the System EQ device. Switch to the "
              "running copy, or close it and start this one?");
    ASSERT_EQ(services.shown.buttons.size(), 2u);
    EXPECT_EQ(services.shown.buttons[0].text, "Switch to it");
    EXPECT_TRUE(services.shown.buttons[0].returnKeyDefault);
    EXPECT_TRUE(services.shown.buttons[0].escapeKeyDefault);
    EXPECT_EQ(services.shown.buttons[1].text, "Close it and start this one");
    EXPECT_EQ(services.shown.buttons[1].id, 1);
    EXPECT_EQ(services.calls, (std::vector<std::string>{"dialog", "front 42"}));
}

TEST(SingleInstanceGuard, AFailedDialogSwitches) {
    FakeServices services;
    services.processes = {{42, 5, "/opt/Zembroline", true}};
    services.answer = std::nullopt;
    EXPECT_FALSE(ensureSingleInstance(services));
    EXPECT_EQ(services.calls.back(), "front 42");
}

TEST(SingleInstanceGuard, CloseAndStartWhenEveryCopyEnds) {
    FakeServices services;
    services.processes = {{42, 5, "/opt/Zembroline", true}, {43, 5, "/tmp/Zembroline", true}};
    services.answer = 1;
    EXPECT_TRUE(ensureSingleInstance(services));
    EXPECT_EQ(services.calls, (std::vector<std::string>{"dialog", "close 42 15000", "close 43 15000"}));
}

TEST(SingleInstanceGuard, ACopyThatStaysStopsTheStartAndIsRaised) {
    FakeServices services;
    services.processes = {
        {42, 5, "/opt/Zembroline", true}, {43, 5, "/tmp/Zembroline", true}, {44, 5, "/tmp/x/Zembroline", true}};
    services.answer = 1;
    services.closeResults = {true, false};
    EXPECT_FALSE(ensureSingleInstance(services));
    EXPECT_EQ(services.calls, (std::vector<std::string>{"dialog", "close 42 15000", "close 43 15000",
                                                        "warning Zembroline is still running", "front 43"}));
}

}  // namespace
}  // namespace zemb
