#include "platform/elevation.hpp"

#include "platform/files.hpp"
#include "temporary_root.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <sstream>

namespace {

using namespace platform;

class ElevationTest : public TemporaryRootTest {
protected:
    void setPolicy(const std::string& decision) {
        std::filesystem::create_directories(root() / "elevation");
        ASSERT_TRUE(
            replaceFileAtomically(root() / "elevation" / "policy.json", nlohmann::json{{"decision", decision}}.dump()));
    }
    std::vector<nlohmann::json> requests() {
        std::vector<nlohmann::json> lines;
        std::istringstream text(readFile(root() / "elevation" / "requests.jsonl").value());
        for (std::string line; std::getline(text, line);) lines.push_back(nlohmann::json::parse(line));
        return lines;
    }
    ElevatedStart secretReader() {
        std::vector<std::uint8_t> secret(32);
        for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 7);
        return {.program = PLATFORM_TEST_HELPER,
                .arguments = {"read-secret"},
                .captureFile = folder() / "capture.txt",
                .standardInput = secret};
    }
};

TEST_F(ElevationTest, DeclineGives1223AndStartsNothing) {
    setPolicy("decline");
    const auto marker = folder() / "started";
    auto child = startElevated({.program = "/usr/bin/touch", .arguments = {marker.string()}});
    EXPECT_EQ(child.code(), ERROR_CANCELLED);
    EXPECT_FALSE(std::filesystem::exists(marker));
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0]["decision"], "decline");
    EXPECT_EQ(requests()[0]["pid"], 0);

    setPolicy("fail:1460");
    EXPECT_EQ(startElevated({.program = "/usr/bin/touch", .arguments = {marker.string()}}).code(), ERROR_TIMEOUT);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(ElevationTest, AcceptedStartRunsElevatedWithItsSecretAndCapturedOutput) {
    auto child = startElevated(secretReader());  // no policy file: the prompt accepts
    ASSERT_TRUE(child) << child.status().message;
    EXPECT_EQ(child->waitForExit()->exitCode, 0);
    std::string expected;
    for (int i = 0; i < 32; ++i)
        expected += "0123456789abcdef"[(i * 7) >> 4], expected += "0123456789abcdef"[(i * 7) & 15];
    EXPECT_EQ(readFile(folder() / "capture.txt").value(), expected + " admin-elevated\ndone\n");
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0]["pid"], child->pid());
    EXPECT_EQ(requests()[0]["decision"], "accept");
}

TEST_F(ElevationTest, WorkerRefusesAShortSecret) {
    auto request = secretReader();
    request.standardInput->resize(31);
    auto child = startElevated(request);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->waitForExit()->exitCode, static_cast<int>(ERROR_HANDLE_EOF));
}

// The configurator prints its result on its standard output; started elevated from a program run
// in a terminal, that must not land in the user's terminal. Its error output still does.
TEST_F(ElevationTest, ChildsOutputStaysOffTheStartersTerminalButItsErrorsReachIt) {
    const auto out = folder() / "terminal-out.txt", err = folder() / "terminal-err.txt";
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    const int outFile = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFile = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_TRUE(savedOut >= 0 && savedErr >= 0 && outFile >= 0 && errFile >= 0);
    ::dup2(outFile, 1);
    ::dup2(errFile, 2);
    auto child = startElevated({.program = "/bin/sh", .arguments = {"-c", "echo result; readlink /proc/self/fd/0 >&2"}});
    std::optional<int> exitCode;
    if (child)
        if (auto ended = child->waitForExit()) exitCode = ended->exitCode;
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    for (const int fd : {savedOut, savedErr, outFile, errFile}) ::close(fd);
    ASSERT_TRUE(child) << child.status().message;
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(readFile(out).value(), "");
    EXPECT_EQ(readFile(err).value(), "/dev/null\n");  // its input is empty, not the terminal
}

TEST_F(ElevationTest, ChildReceivesOnlyTheListedDescriptors) {
    const int listed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int unlisted = ::open("/dev/null", O_RDONLY);  // inheritable, yet not listed
    auto withListed =
        startElevated({.program = PLATFORM_TEST_HELPER, .arguments = {"is-open", "5"}, .descriptors = {{5, listed}}});
    auto withUnlisted =
        startElevated({.program = PLATFORM_TEST_HELPER, .arguments = {"is-open", std::to_string(unlisted)}});
    ASSERT_TRUE(withListed);
    ASSERT_TRUE(withUnlisted);
    EXPECT_EQ(withListed->waitForExit()->exitCode, 0);
    EXPECT_EQ(withUnlisted->waitForExit()->exitCode, 1);
    ::close(listed);
    ::close(unlisted);
}

// An elevated program gets the variables this system's programs read, each by its name, not
// whatever its starter was given: a preload, a library path or a PipeWire module folder from a
// user's shell never reaches an administrator's run, nor does the switch of scripted failures.
TEST_F(ElevationTest, ChildGetsOnlyTheVariablesItNeeds) {
    const auto printed = [&](const std::string& name) {
        const auto capture = folder() / (name + ".txt");
        auto child = startElevated({.program = PLATFORM_TEST_HELPER, .arguments = {"print-env", name}, .captureFile = capture});
        EXPECT_TRUE(child) << child.status().message;
        if (child) child->waitForExit();
        auto text = readFile(capture);
        return text ? *text : std::string();
    };
    const auto planted = (folder() / "planted").string();
    const struct {
        const char* name;
        std::optional<std::string> set;  // the starter's value, when the case sets one
        std::string expected;
    } cases[] = {
        {"LD_LIBRARY_PATH", planted, "<unset>"},
        {"LD_PRELOAD", planted, "<unset>"},
        {"PIPEWIRE_MODULE_DIR", planted, "<unset>"},
        {"PIPEWIRE_CONFIG_DIR", planted, "<unset>"},
        {"XDG_CONFIG_HOME", planted, "<unset>"},
        {"ZEMB_PLATFORM_FAULTS", "1", "<unset>"},
        {"ELEVATION_TEST_UNRELATED", "1", "<unset>"},
        {"PIPEWIRE_RUNTIME_DIR", planted, planted},
        {"XDG_RUNTIME_DIR", planted, planted},
        {"ZEMB_PLATFORM_ROOT", std::nullopt, root().string()},
        {"ZEMB_PLATFORM_TOKEN", std::nullopt, "admin-elevated"},
        {"HOME", std::nullopt, environmentVariable("HOME").value_or("<unset>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = environmentVariable(c.name);
        if (c.set) setEnvironmentVariable(c.name, c.set);
        EXPECT_EQ(printed(c.name), c.expected);
        setEnvironmentVariable(c.name, saved);
    }
}

}  // namespace
