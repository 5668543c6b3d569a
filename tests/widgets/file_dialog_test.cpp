// The desktop's file chooser: the arguments each tool gets, its answers, a machine without one,
// and recorded answers in place of the chooser; the desktop's opener and its answer.
#include "native_ui/dialog_script.hpp"
#include "native_ui/file_dialogs.hpp"
#include "platform/file_manager.hpp"
#include "shell_utilities.hpp"
#include "ui/pointer_button_repair.hpp"

#include <gtest/gtest.h>

#include "headless_ui_context.hpp"
#include "scoped_environment.hpp"
#include "temporary_folder.hpp"
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>
#include <fstream>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

using zemb::test::ScopedEnvironment;

void writeTool(const fs::path& folder, const std::string& name, const std::string& script) {
    const fs::path tool = folder / name;
    std::ofstream(tool) << "#!/bin/sh\n" << script;
    chmod(tool.c_str(), 0755);
}

}  // namespace

TEST(FileDialogArguments, ZenityAndKdialog) {
    FileDialogRequest open{
        FileDialogKind::Open, "Load theme", {{"Theme files", {"*.json", "*.txt"}}}, "/home/u/themes", true};
    EXPECT_EQ(fileDialogArguments(DialogTool::Zenity, open),
              (std::vector<std::string>{"--file-selection", "--title=Load theme", "--multiple", "--separator=\n",
                                        "--filename=/home/u/themes/", "--file-filter=Theme files | *.json *.txt"}));
    EXPECT_EQ(fileDialogArguments(DialogTool::Kdialog, open),
              (std::vector<std::string>{"--getopenfilename", "/home/u/themes", "Theme files (*.json *.txt)",
                                        "--multiple", "--separate-output", "--title", "Load theme"}));
    FileDialogRequest save{FileDialogKind::Save, "Save", {}, "/home/u/a b.txt", false};
    EXPECT_EQ(fileDialogArguments(DialogTool::Zenity, save),
              (std::vector<std::string>{"--file-selection", "--title=Save", "--save", "--confirm-overwrite",
                                        "--filename=/home/u/a b.txt"}));
    FileDialogRequest folder{FileDialogKind::ChooseFolder, "Folder", {{"x", {"*"}}}, {}, false};
    EXPECT_EQ(fileDialogArguments(DialogTool::Kdialog, folder),
              (std::vector<std::string>{"--getexistingdirectory", ".", "--title", "Folder"}));
}

TEST(FileDialogRun, AnswersOfTheInstalledTool) {
    const zemb::test::TemporaryFolder bin("dialog-bin");
    ScopedEnvironment path("PATH", bin.path().string());
    FileDialogRequest request{FileDialogKind::Open, "Open; rm -rf x", {}, {}, false};

    FileDialogResult none = runFileDialog(request);
    EXPECT_EQ(none.status, FileDialogStatus::Unavailable);
    EXPECT_EQ(none.message, kNoFileDialogMessage);

    // The title reaches the tool as one argument, untouched by any shell.
    writeTool(bin.path(), "kdialog", "[ \"$4\" = 'Open; rm -rf x' ] || exit 3\nprintf '/tmp/one file.json\\n'\n");
    FileDialogResult chosen = runFileDialog(request);
    EXPECT_EQ(chosen.status, FileDialogStatus::Chosen);
    EXPECT_EQ(chosen.paths, std::vector<fs::path>{"/tmp/one file.json"});

    writeTool(bin.path(), "zenity", "exit 1\n");
    EXPECT_EQ(runFileDialog(request).status, FileDialogStatus::Cancelled);
    writeTool(bin.path(), "zenity", "exit 5\n");
    EXPECT_EQ(runFileDialog(request).status, FileDialogStatus::Failed);
}

// A chooser through the task, waited for as a frame loop would collect it.
std::optional<fs::path> chooseTheme(const fs::path& folder, std::string& status) {
    native_ui::FileDialogTask task;
    if (!task.start(native_ui::themeFileRequest(folder, false))) return std::nullopt;
    const auto answer = task.take(true);
    return answer ? native_ui::chosenThemeFile(*answer, status) : std::nullopt;
}

TEST(FileDialogRun, RecordedAnswersReplaceTheChooser) {
    const zemb::test::TemporaryFolder root("dialog-root");
    ScopedEnvironment machine("ZEMB_PLATFORM_ROOT", root.path().string());
    ScopedEnvironment path("PATH", root.path().string());  // no chooser: only the script answers
    ScopedEnvironment script(native_ui::kScriptedDialogsVariable, "1");
    fs::create_directories(root / "dialogs");
    std::ofstream(root / "dialogs" / "answers.json") << R"([{"paths": ["/x/dark.json"]}, {"cancel": true}])";

    std::string status;
    EXPECT_EQ(chooseTheme(root / "themes", status), fs::path("/x/dark.json"));
    EXPECT_FALSE(chooseTheme(root / "themes", status));
    EXPECT_TRUE(status.empty());

    std::ifstream shown(root / "dialogs" / "shown.jsonl");
    std::string line;
    std::getline(shown, line);
    const auto first = nlohmann::json::parse(line);
    EXPECT_EQ(first["kind"], "file-open");
    EXPECT_EQ(first["title"], "Load theme");
    EXPECT_EQ(first["answer"][0], "/x/dark.json");

    fs::remove(root / "dialogs" / "answers.json");
    EXPECT_FALSE(chooseTheme(root / "themes", status));
    EXPECT_EQ(status, kNoFileDialogMessage);
}

// Without its own variable a normal run neither takes answers from the script nor records what a
// person chose.
TEST(FileDialogRun, TheScriptIsIgnoredUnlessSwitchedOn) {
    const zemb::test::TemporaryFolder root("dialog-root");
    ScopedEnvironment machine("ZEMB_PLATFORM_ROOT", root.path().string());
    const zemb::test::TemporaryFolder bin("dialog-bin");
    ScopedEnvironment path("PATH", bin.path().string());
    writeTool(bin.path(), "zenity", "printf '/home/u/private name.json\\n'\n");
    for (const char* value : {"", "0"}) {
        ScopedEnvironment script(native_ui::kScriptedDialogsVariable, value);
        fs::create_directories(root / "dialogs");
        const std::string answers = R"([{"paths": ["/x/dark.json"]}])";
        std::ofstream(root / "dialogs" / "answers.json") << answers;

        std::string status;
        EXPECT_EQ(chooseTheme(root / "themes", status), fs::path("/home/u/private name.json"));
        std::ifstream in(root / "dialogs" / "answers.json");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), answers) << value;
        EXPECT_FALSE(fs::exists(root / "dialogs" / "shown.jsonl")) << value;
    }
}

// The opener's answer decides: a failure it reports is a failure, one still running after the
// limit is starting the application.
TEST(DesktopOpener, ReportsTheOpenersAnswer) {
    const zemb::test::TemporaryFolder bin("opener-bin");
    const fs::path seen = bin.path() / "seen";
    writeTool(bin.path(), "fails", "echo \"$1\" > '" + seen.string() + "'\nexit 4\n");
    writeTool(bin.path(), "opens", "exit 0\n");
    // Stays until the case lets it go: an opener left running would hold the test's output open.
    const fs::path gate = bin.path() / "gate";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    writeTool(bin.path(), "stays", "read line < '" + gate.string() + "'\n");
    using std::chrono::milliseconds;

    EXPECT_FALSE(openWithDesktop("https://example.org/a b", bin.path() / "fails", milliseconds(20000)));
    std::ifstream in(seen);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "https://example.org/a b");
    EXPECT_TRUE(openWithDesktop("/tmp", bin.path() / "opens", milliseconds(20000)));
    const bool stillOpening = openWithDesktop("/tmp", bin.path() / "stays", milliseconds(50));
    EXPECT_TRUE(stillOpening);
    if (stillOpening) std::ofstream(gate) << "go\n";
    EXPECT_FALSE(openWithDesktop("/tmp", bin.path() / "missing", milliseconds(50)));
    EXPECT_FALSE(openWithDesktop("", bin.path() / "opens", milliseconds(50)));
}

// Openings return at once; an opener's answer arrives later, wakes the loop and is collected on
// a later frame: a failure by its target, a success not at all.
TEST(DesktopOpener, OpeningsAnswerOnALaterFrame) {
    const zemb::test::TemporaryFolder bin("opener-later");
    const fs::path gates = bin.path() / "gates";
    fs::create_directories(gates);
    for (const char* gate : {"file", "opens"}) ASSERT_EQ(mkfifo((gates / gate).c_str(), 0600), 0);
    // Answers only when the test writes into the pipe named after its target: "opens" succeeds,
    // anything else fails.
    writeTool(bin.path(), "held",
              "read line < '" + gates.string() + "'/\"$(basename \"$1\")\"\n[ \"$1\" = opens ] || exit 3\n");
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    auto wake = [&] {
        std::lock_guard lock(mutex);
        ++wakes;
        woken.notify_all();
    };
    auto waitForWakes = [&](int count) {
        std::unique_lock lock(mutex);
        return woken.wait_for(lock, std::chrono::seconds(60), [&] { return wakes >= count; });
    };
    {
        DesktopOpenings openings(wake, bin.path() / "held", std::chrono::milliseconds(60000));
        EXPECT_FALSE(openings.open(""));
        ASSERT_TRUE(openings.open("/no/such/file"));
        ASSERT_TRUE(openings.open("opens"));
        EXPECT_EQ(openings.pending(), 2u);
        EXPECT_TRUE(openings.takeFailures().empty());  // both openers are still waiting

        std::ofstream(gates / "opens") << "go\n";
        ASSERT_TRUE(waitForWakes(1));
        EXPECT_TRUE(openings.takeFailures().empty());
        EXPECT_EQ(openings.pending(), 1u);
        std::ofstream(gates / "file") << "go\n";
        ASSERT_TRUE(waitForWakes(2));
        EXPECT_EQ(openings.takeFailures(), std::vector<std::string>{"/no/such/file"});
        EXPECT_EQ(openings.pending(), 0u);

        // An opener that cannot be started is a failure too.
        DesktopOpenings missing(wake, bin.path() / "missing", std::chrono::milliseconds(60000));
        ASSERT_TRUE(missing.open("/tmp"));
        ASSERT_TRUE(waitForWakes(3));
        EXPECT_EQ(missing.takeFailures(), std::vector<std::string>{"/tmp"});
    }
}

// The program opens through shellOpen on the openings' workers; shellOpen waits for the desktop
// opener's answer, so a file that is not there is a failure, reported by its target.
TEST(DesktopOpener, TheProgramsOpeningsReportWhatShellOpenCouldNotOpen) {
    const zemb::test::TemporaryFolder folder("shell-open");
    const fs::path missing = folder.path() / "no such file.txt";
    // A folder name that is not UTF-8 (Latin-1 "Musé"), as old file systems hold them.
    const fs::path notUtf8 = folder.path() / std::string("Mus\xe9") / "gone.txt";
    EXPECT_FALSE(zemb::shellOpen(missing));
    EXPECT_FALSE(zemb::shellOpen(notUtf8));
    EXPECT_FALSE(zemb::shellOpen(fs::path()));
    std::mutex mutex;
    std::condition_variable woken;
    int answered = 0;
    {
        const auto openings = zemb::makeShellOpenings([&] {
            std::lock_guard lock(mutex);
            ++answered;
            woken.notify_all();
        });
        ASSERT_TRUE(openings->open(missing.string()));
        ASSERT_TRUE(openings->open(notUtf8.string()));
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(woken.wait_for(lock, std::chrono::seconds(60), [&] { return answered == 2; }));
        }
        auto failures = openings->takeFailures();
        std::sort(failures.begin(), failures.end());
        std::vector<std::string> expected{missing.string(), notUtf8.string()};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(failures, expected);
    }
}

TEST(FileDialogRun, TheChooserIsOpenWhileTheFramesGoOn) {
    const zemb::test::TemporaryFolder root("dialog-async");
    ScopedEnvironment machine("ZEMB_PLATFORM_ROOT", root.path().string());
    ScopedEnvironment path("PATH", root.path().string());
    ScopedEnvironment script(native_ui::kScriptedDialogsVariable, "1");
    // The chooser answers only when the test writes the answer into its pipe.
    const fs::path answer = root / "answer";
    ASSERT_EQ(mkfifo(answer.c_str(), 0600), 0);
    writeTool(root.path(), "zenity", "read line < '" + answer.string() + "'\nprintf '%s\\n' \"$line\"\n");
    int woken = 0;
    native_ui::setFileDialogWake([&woken] { ++woken; });

    native_ui::FileDialogTask task;
    const FileDialogRequest request{FileDialogKind::Save, "Save graph", {}, "Graph.png", false};
    ASSERT_TRUE(task.start(request));  // returns with the chooser open
    EXPECT_TRUE(task.open());
    EXPECT_FALSE(task.take());  // a frame while the user chooses
    EXPECT_FALSE(task.start(request));  // one chooser at a time
    std::ofstream(answer) << "/tmp/graph.png\n";
    const auto chosen = task.take(true);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->status, FileDialogStatus::Chosen);
    EXPECT_EQ(chosen->paths, std::vector<fs::path>{"/tmp/graph.png"});
    EXPECT_FALSE(task.open());
    EXPECT_EQ(woken, 1);  // the frame loop learns of the answer

    // Closing (or the program's end) ends a chooser nobody answers, and its thread with it.
    ASSERT_TRUE(task.start(request));
    task.close();
    EXPECT_FALSE(task.open());
    EXPECT_FALSE(task.take());
    {
        native_ui::FileDialogTask abandoned;
        ASSERT_TRUE(abandoned.start(request));
    }
    native_ui::setFileDialogWake(nullptr);
    std::ifstream shown(root / "dialogs" / "shown.jsonl");
    std::string line;
    std::getline(shown, line);
    EXPECT_EQ(nlohmann::json::parse(line)["answer"][0], "/tmp/graph.png");
}

TEST(FileDialogRun, ACancelledChooserAnswersCancelled) {
    const zemb::test::TemporaryFolder bin("dialog-cancel");
    ScopedEnvironment path("PATH", bin.path().string());
    const fs::path never = bin.path() / "never";
    ASSERT_EQ(mkfifo(never.c_str(), 0600), 0);
    writeTool(bin.path(), "zenity", "read line < '" + never.string() + "'\n");
    FileDialogCancel cancel;
    cancel.cancel();  // before the tool starts: it is ended as soon as it does
    EXPECT_EQ(runFileDialog({FileDialogKind::Open, "Open", {}, {}, false}, &cancel).status,
              FileDialogStatus::Cancelled);
}

// After a chooser answered, the window's button state may still say "held" (the chooser took the
// release). Frames as the platform backend builds them: the UI's held state is the stale state,
// the device's the real one. The user's first click after the answer must press the button.
TEST(FileDialogRun, TheFirstClickAfterAnAnswerActs) {
    const zemb::test::TemporaryFolder root("dialog-click");
    ScopedEnvironment machine("ZEMB_PLATFORM_ROOT", root.path().string());
    ScopedEnvironment path("PATH", root.path().string());
    ScopedEnvironment script(native_ui::kScriptedDialogsVariable, "1");
    fs::create_directories(root / "dialogs");
    std::ofstream(root / "dialogs" / "answers.json") << R"([{"paths": ["/x/a.json"]}])";

    HeadlessUiContext context;
    zemb::PointerButtonRepair& repair = zemb::pointerButtonRepair();
    repair.noteButtonEvent();
    native_ui::FileDialogTask task;
    ASSERT_TRUE(task.start({FileDialogKind::Open, "Open", {}, {}, false}));
    ASSERT_TRUE(task.take(true));

    struct Frame {
        ImVec2 pointer;
        bool windowHeld;      // what the window's stale state reports
        std::uint32_t device;  // the device's own buttons
        bool buttonEvent;      // a press or release reached the window
    };
    const ImVec2 away(400, 400), over(30, 15);
    const Frame frames[] = {
        {away, true, 0, false},  // the chooser closed; the window still calls the button held
        {over, true, 0, false},  // the pointer comes to the button
        {over, true, 1, false},  // the press: the window already thought it held, so no event
        {over, false, 0, true},  // the release reaches the window
    };
    int clicks = 0;
    for (const Frame& frame : frames) {
        if (frame.buttonEvent) repair.noteButtonEvent();
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = frame.pointer;
        bool held[zemb::PointerButtonRepair::kButtons] = {frame.windowHeld, false, false};
        repair.apply(held, frame.device);
        io.MouseDown[0] = held[0];
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 100));
        ImGui::Begin("after the chooser", nullptr, ImGuiWindowFlags_NoDecoration);
        if (ImGui::Button("Apply", ImVec2(80, 24))) ++clicks;
        ImGui::End();
        ImGui::EndFrame();
    }
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(repair.armed());
}
