/*
 * Checks how environment variables and the machine.json file determine folders, machine settings
 * and expanded strings. Each test sets the variables it needs through the fixture, asks the
 * platform functions and compares the answer with a path in the temporary folder or with literal
 * text. Since the environment belongs to the whole process, the fixture remembers the earlier
 * values and restores them after each test.
 */
#include "platform/files.hpp"
#include "platform/folders.hpp"

#include "temporary_root.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace {

using namespace platform;

// Sets variables for one test and puts the old values back afterwards.
class EnvironmentTest : public TemporaryRootTest {
protected:
    void set(const std::string& name, std::optional<std::string> value) {
        // Saves a value on the first change only. A test that sets one variable three times still
        // gets back what stood there before the first, and a variable that was unset is remembered
        // as such and unset again.
        if (!saved_.contains(name)) saved_[name] = environmentVariable(name);
        setEnvironmentVariable(name, value);
    }
    // The base class comes last, so it cleans up with the variables as it had left them for the
    // test.
    void TearDown() override {
        for (const auto& [name, value] : saved_) setEnvironmentVariable(name, value);
        TemporaryRootTest::TearDown();
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(EnvironmentTest, EmptyValueCountsAsUnsetOnlyWhereAsked) {
    set("ZEMB_TEST_VARIABLE", "");
    EXPECT_EQ(environmentVariable("ZEMB_TEST_VARIABLE"), "");
    EXPECT_EQ(nonEmptyEnvironmentVariable("ZEMB_TEST_VARIABLE"), std::nullopt);
    set("ZEMB_TEST_VARIABLE", std::nullopt);
    EXPECT_EQ(environmentVariable("ZEMB_TEST_VARIABLE"), std::nullopt);
    // An environment entry is stored as name=value, so a name containing the equals sign could not
    // be told from its value and is refused.
    EXPECT_FALSE(setEnvironmentVariable("A=B", "x"));
}

TEST_F(EnvironmentTest, RootComesFromTheVariableAndIsCreated) {
    ASSERT_FALSE(std::filesystem::exists(root()));
    auto made = platformRoot();
    ASSERT_TRUE(made) << made.status().message;
    EXPECT_EQ(*made, root());
    EXPECT_TRUE(std::filesystem::is_directory(root()));
}

// An empty variable counts as unset at each step: the platform variable first, then the XDG state
// folder, then the default below the home folder.
TEST_F(EnvironmentTest, RootFallsBackToStateFolders) {
    set("ZEMB_PLATFORM_ROOT", "");
    set("XDG_STATE_HOME", (folder() / "state").string());
    EXPECT_EQ(platformRootPath(), folder() / "state" / "zemb-platform");
    set("XDG_STATE_HOME", "");
    set("HOME", (folder() / "home").string());
    EXPECT_EQ(platformRootPath(), folder() / "home" / ".local/state/zemb-platform");
}

TEST_F(EnvironmentTest, KnownFoldersFollowXdgVariablesThenHome) {
    set("HOME", (folder() / "home").string());
    struct Case {
        KnownFolder folder;
        const char* variable;
        const char* underHome;
    };
    const Case cases[] = {
        {KnownFolder::Documents, "XDG_DOCUMENTS_DIR", "Documents"},
        {KnownFolder::LocalAppData, "XDG_DATA_HOME", ".local/share"},
        {KnownFolder::Desktop, "XDG_DESKTOP_DIR", "Desktop"},
    };
    // Each folder is tried with an absolute value, an empty one and a relative one. The last two
    // must both fall back to the home folder.
    for (const auto& c : cases) {
        set(c.variable, (folder() / "xdg").string());
        EXPECT_EQ(knownFolderPath(c.folder).value(), folder() / "xdg") << c.variable;
        set(c.variable, "");
        EXPECT_EQ(knownFolderPath(c.folder).value(), folder() / "home" / c.underHome) << c.variable;
        set(c.variable, "relative/ignored");
        EXPECT_EQ(knownFolderPath(c.folder).value(), folder() / "home" / c.underHome) << c.variable;
    }
}

TEST_F(EnvironmentTest, MachineFoldersLieUnderTheRoot) {
    EXPECT_EQ(knownFolderPath(KnownFolder::ProgramData).value(), root() / "ProgramData");
    // Nothing in the test has made this folder, so asking for its path must have created it.
    EXPECT_TRUE(std::filesystem::is_directory(root() / "ProgramData"));
    EXPECT_EQ(machineDataFolder().value(), root() / "ProgramData" / "Tallomir");
    EXPECT_EQ(knownFolderPath(KnownFolder::ProgramFiles).value(), root() / "Program Files");
    EXPECT_TRUE(std::filesystem::is_directory(root() / "Program Files"));
}

TEST_F(EnvironmentTest, TemporaryFolderFollowsTmpdir) {
    set("TMPDIR", "/var/tmp");
    EXPECT_EQ(temporaryFolder(), "/var/tmp");
    set("TMPDIR", "");
    EXPECT_EQ(temporaryFolder(), "/tmp");
}

TEST_F(EnvironmentTest, MachineJsonIsWrittenWithDefaultsThenRead) {
    // There is no machine.json yet; loading supplies the defaults and leaves a file behind that
    // can be edited.
    auto first = loadMachineInfo();
    ASSERT_TRUE(first) << first.status().message;
    EXPECT_EQ(first->majorVersion, 10u);
    EXPECT_TRUE(first->clientAreaAnimation);
    ASSERT_TRUE(std::filesystem::exists(root() / "machine.json"));

    ASSERT_TRUE(replaceFileAtomically(root() / "machine.json", R"({
      "osVersion": {"major": 10, "minor": 0, "build": 19045},
      "settings": {"clientAreaAnimation": false, "appsUseLightTheme": "yes"},
      "environment": {"PROCESSOR_ARCHITECTURE": "AMD64", "BAD": 3}
    })"));
    auto edited = loadMachineInfo();
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->buildNumber, 19045u);
    EXPECT_FALSE(edited->clientAreaAnimation);
    EXPECT_FALSE(edited->appsUseLightTheme);  // wrong type keeps the default
    // The entry with a number instead of a string is dropped without spoiling its neighbour or the
    // whole file.
    EXPECT_EQ(edited->environment, (std::map<std::string, std::string>{{"PROCESSOR_ARCHITECTURE", "AMD64"}}));
}

// ExpandEnvironmentStrings with the machine environment: this process's variables first, then
// machine.json's, names without regard to case; what names nothing stays as it is.
TEST_F(EnvironmentTest, EnvironmentStringsExpandWithTheMachineEnvironment) {
    // Writing the file by hand needs the root folder first, because a stream does not create
    // folders.
    std::filesystem::create_directories(root());
    std::ofstream(root() / "machine.json")
        << R"({"environment": {"SystemRoot": "C:\\Windows", "ProgramData": "D:\\Data", "OnlyMachine": "m"}})";
    set("ZembExpandOwn", "own");
    set("ProgramData", "C:\\ProgramData");
    // A percent sign that closes no known name stays and the search goes on behind it. In
    // 100%%OnlyMachine% the first sign is therefore kept as text and the second opens the name,
    // which gives 100%m.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%SystemRoot%\\Fonts\\a.ttf", "C:\\Windows\\Fonts\\a.ttf"},
        {"%systemroot%", "C:\\Windows"},          // machine names without regard to case
        {"%ProgramData%\\Tallomir", "C:\\ProgramData\\Tallomir"},  // this process's value wins
        {"%ZembExpandOwn%-%OnlyMachine%", "own-m"},
        {"%NoSuchName%\\x", "%NoSuchName%\\x"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"100%%OnlyMachine%", "100%m"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [text, expanded] : cases) EXPECT_EQ(expandEnvironmentStrings(text), expanded) << text;
    // The limit applies to the expanded text: the input has twelve characters and still passes
    // with 11.
    EXPECT_EQ(expandEnvironmentStrings("%SystemRoot%", 11), "C:\\Windows");  // ten units and the terminator
    EXPECT_FALSE(expandEnvironmentStrings("%SystemRoot%", 10));
}

}  // namespace
