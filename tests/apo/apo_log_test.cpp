// The object's log: silent unless debugging is switched on (environment value or flag file or
// folder), forced lines always; lines end with CR LF; the file moves aside at 16 MiB.
#include "apo_sandbox.hpp"
#include "platform/process.hpp"
#include "tallomir/windows/apo-runtime/apo_log.hpp"

#include <fstream>
#include <sstream>

namespace {

using namespace platform;

class ApoLogTest : public ApoSandboxTest {
protected:
    std::filesystem::path logFile() const { return tallomir::windows::machineDataDirectory() / "logs" / "apo.log"; }
    std::string logText() const {
        std::ifstream in(logFile(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void TearDown() override {
        setEnvironmentVariable("TALLOMIR_APO_DEBUG", std::nullopt);
        ApoSandboxTest::TearDown();
    }
};

TEST_F(ApoLogTest, OnlyForcedLinesWithoutDebuggingAndEveryLineWithIt) {
    setEnvironmentVariable("TALLOMIR_APO_DEBUG", std::nullopt);
    tallomir::apo::apoLog("quiet");
    EXPECT_FALSE(std::filesystem::exists(logFile()));
    tallomir::apo::apoLog("Kopfhörer forced", true);
    const auto forced = logText();
    EXPECT_NE(forced.find(" pid=" + std::to_string(currentProcessId()) + " Kopfhörer forced\r\n"), std::string::npos);

    setEnvironmentVariable("TALLOMIR_APO_DEBUG", "0");  // any value switches it on
    tallomir::apo::apoLog("with the variable");
    EXPECT_NE(logText().find("with the variable\r\n"), std::string::npos);

    setEnvironmentVariable("TALLOMIR_APO_DEBUG", "");  // empty: the flag decides, here a folder
    tallomir::apo::apoLog("without a flag");
    EXPECT_EQ(logText().find("without a flag"), std::string::npos);
    std::filesystem::create_directories(tallomir::windows::machineDataDirectory() / "apo-debug.flag");
    tallomir::apo::apoLog("with a flag folder");
    EXPECT_NE(logText().find("with a flag folder"), std::string::npos);
}

TEST_F(ApoLogTest, AFileOf16MiBMovesAsideBeforeTheNextLine) {
    tallomir::apo::apoLog("first", true);
    std::filesystem::resize_file(logFile(), tallomir::apo::kApoLogRotateBytes - 1);
    tallomir::apo::apoLog("appended", true);
    EXPECT_FALSE(std::filesystem::exists(logFile().string() + ".1"));
    tallomir::apo::apoLog("starts anew", true);
    EXPECT_TRUE(std::filesystem::exists(logFile().string() + ".1"));
    EXPECT_EQ(logText().find("appended"), std::string::npos);
    EXPECT_NE(logText().find("starts anew"), std::string::npos);
}

// The audio service writes the log where other users may plant a link: the file behind a link
// (symbolic, or a second hard name) keeps its bytes, and a missing one is never made.
TEST_F(ApoLogTest, APlantedLinkAtTheLogLeadsNowhere) {
    const auto outside = logFile().parent_path().parent_path().parent_path() / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(logFile().parent_path());
    const auto victim = outside / "victim";
    for (const int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind == 0 ? "a link to a file" : kind == 1 ? "a link to a missing name" : "a second hard name");
        std::filesystem::remove(victim);
        std::filesystem::remove(logFile());
        if (kind != 1) std::ofstream(victim) << "precious 11";
        if (kind == 2)
            std::filesystem::create_hard_link(victim, logFile());
        else
            std::filesystem::create_symlink(victim, logFile());
        tallomir::apo::apoLog("planted", true);
        if (kind == 1) {
            EXPECT_FALSE(std::filesystem::exists(victim));
        } else {
            std::ifstream in(victim, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(), "precious 11");
        }
    }
}

}  // namespace
