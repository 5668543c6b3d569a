// The desktop's file chooser: the arguments each tool gets, its answers, a machine without one,
// and recorded answers in place of the chooser.
#include "native_ui/file_dialogs.hpp"

#include <gtest/gtest.h>

#include "temporary_folder.hpp"
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Sets one environment variable for a case (PATH, the machine root) and restores it afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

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
              (std::vector<std::string>{"--file-selection", "--title=Save", "--save", "--filename=/home/u/a b.txt"}));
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

TEST(FileDialogRun, RecordedAnswersReplaceTheChooser) {
    const zemb::test::TemporaryFolder root("dialog-root");
    ScopedEnvironment machine("ZEMB_PLATFORM_ROOT", root.path().string());
    ScopedEnvironment path("PATH", root.path().string());  // no chooser: only the script answers
    fs::create_directories(root / "dialogs");
    std::ofstream(root / "dialogs" / "answers.json") << R"([{"paths": ["/x/dark.json"]}, {"cancel": true}])";

    std::string status;
    EXPECT_EQ(native_ui::chooseThemeFile(root / "themes", false, status), fs::path("/x/dark.json"));
    EXPECT_FALSE(native_ui::chooseThemeFile(root / "themes", false, status));
    EXPECT_TRUE(status.empty());

    std::ifstream shown(root / "dialogs" / "shown.jsonl");
    std::string line;
    std::getline(shown, line);
    const auto first = nlohmann::json::parse(line);
    EXPECT_EQ(first["kind"], "file-open");
    EXPECT_EQ(first["title"], "Load theme");
    EXPECT_EQ(first["answer"][0], "/x/dark.json");

    fs::remove(root / "dialogs" / "answers.json");
    EXPECT_FALSE(native_ui::chooseThemeFile(root / "themes", false, status));
    EXPECT_EQ(status, kNoFileDialogMessage);
}
