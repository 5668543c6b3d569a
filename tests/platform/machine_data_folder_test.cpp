// One rule for the machine data folder in every program: this process, a service the audio
// service manager starts, and an elevated start all resolve the same folder.
#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "platform/services.hpp"
#include "temporary_root.hpp"

#include <nlohmann/json.hpp>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

namespace {

using namespace platform;
using nlohmann::json;

// Drives folder resolution through a fake machine under the temporary root. Each row sets
// ProgramData for the machine and this process, then compares three answers with one expected
// path: a direct call, a file written by a started service and a file written by an elevated
// helper. The process environment is shared state, so SetUp saves both variables before anything
// changes them and TearDown puts them back.
class MachineDataFolderTest : public TemporaryRootTest {
protected:
    void SetUp() override {
        TemporaryRootTest::SetUp();
        savedToken_ = environmentVariable("ZEMB_PLATFORM_TOKEN");
        savedProgramData_ = environmentVariable("ProgramData");
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    }
    void TearDown() override {
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", savedToken_);
        setEnvironmentVariable("ProgramData", savedProgramData_);
        TemporaryRootTest::TearDown();
    }
    // The machine's environment and this process's both hold `value` (or neither has it).
    void setProgramData(const std::optional<std::string>& value) {
        // With no value the object stays empty, so the machine has no ProgramData key at all,
        // which is a different case from an empty string.
        json environment = json::object();
        if (value) environment["ProgramData"] = *value;
        ASSERT_TRUE(replaceFileAtomically(root() / "machine.json", json{{"environment", environment}}.dump()));
        setEnvironmentVariable("ProgramData", value);
    }
    // Waits (on the folder's changes) until `file` exists, then reads it.
    std::string readWhenWritten(const std::filesystem::path& file) {
        // The watch is in place before the first existence check, so a file arriving between that
        // check and the poll still leaves an event queued. The one-second poll limit rechecks the
        // path even without an event.
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(watch, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < limit) {
            pollfd fd{watch, POLLIN, 0};
            ::poll(&fd, 1, 1000);
            char buffer[4096];
            // Non-blocking reads drain the queued events until none are left; otherwise the next
            // poll would return at once on old ones.
            while (::read(watch, buffer, sizeof buffer) > 0) {}
        }
        ::close(watch);
        auto text = readFile(file);
        return text ? *text : "<not written>";
    }
    std::optional<std::string> savedToken_, savedProgramData_;
};

TEST_F(MachineDataFolderTest, EveryProgramResolvesTheSameFolder) {
    std::string longest = "C:\\Data";  // 259 characters: the longest value that counts
    while (longest.size() < 259) longest += "\\x";
    auto underLongest = root() / "Data";
    // "C:\Data" has 7 characters and each "\x" adds 2, so (259 - 7) / 2 = 126 nested folders.
    for (std::size_t i = 0; i < 126; ++i) underLongest /= "x";
    const std::filesystem::path fallback = root() / "ProgramData" / "Tallomir";
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::filesystem::path expected;
    };
    // Drive C: maps to the root itself and D: to its "d-drive" folder, with "Shared\.." folded
    // away.
    const std::vector<Case> cases{
        {"unset", std::nullopt, fallback},
        {"empty", "", fallback},
        {"259 characters", longest, underLongest / "Tallomir"},
        {"260 characters", longest + "y", fallback},
        {"another drive", "D:\\Shared\\..\\Machine", root() / "d-drive" / "Machine" / "Tallomir"},
        {"no drive", "\\\\server\\share", fallback},
    };
    ASSERT_EQ(longest.size(), 259u);
    ASSERT_TRUE(installServices(json::array({{{"name", "DataProbe"}, {"state", "stopped"}}})));
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        setProgramData(row.value);
        EXPECT_EQ(machineDataFolder().value(), row.expected);

        const auto fromService = folder() / "service.txt";
        // An answer left by the previous row would end the wait at once and be read as this row's.
        std::filesystem::remove(fromService);
        ASSERT_TRUE(installServices(json::array({{{"name", "DataProbe"},
                                                  {"state", "stopped"},
                                                  {"program", PLATFORM_TEST_HELPER},
                                                  {"arguments", {"write-data-folder", fromService.string()}}}})));
        setEnvironmentVariable("ProgramData", "C:\\Elsewhere");  // the service takes the machine's value
        ASSERT_TRUE(startService("DataProbe"));
        EXPECT_EQ(readWhenWritten(fromService), row.expected.string());

        const auto fromElevated = folder() / "elevated.txt";
        std::filesystem::remove(fromElevated);
        // This process still holds "C:\Elsewhere" here, so the expected path also shows that the
        // elevated helper does not take its caller's value.
        auto elevated =
            startElevated({.program = PLATFORM_TEST_HELPER, .arguments = {"write-data-folder", fromElevated.string()}});
        ASSERT_TRUE(elevated);
        // Once the helper has exited its file can be read directly, unlike the service's, which
        // has to be waited for.
        EXPECT_EQ(elevated->waitForExit()->exitCode, 0);
        auto text = readFile(fromElevated);
        EXPECT_EQ(text ? *text : "<not written>", row.expected.string());
        setEnvironmentVariable("ProgramData", row.value);
    }
}

}  // namespace
