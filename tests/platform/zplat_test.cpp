#include "platform/files.hpp"
#include "platform/process.hpp"
#include "temporary_root.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace platform;

class ZplatTest : public TemporaryRootTest {
protected:
    // Runs zplat with the test's root; returns its exit code and standard output.
    std::pair<int, std::string> run(std::vector<std::string> arguments, const char* token = "admin-elevated") {
        int pipeEnds[2];
        EXPECT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
        auto child = spawnProcess({.program = ZPLAT_PROGRAM,
                                   .arguments = std::move(arguments),
                                   .descriptors = {{1, pipeEnds[1]}},
                                   .environment = {{"ZEMB_PLATFORM_TOKEN", std::string(token)}}});
        ::close(pipeEnds[1]);
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
        ::close(pipeEnds[0]);
        EXPECT_TRUE(child);
        return {child ? child->waitForExit()->exitCode : -1, text};
    }
};

TEST_F(ZplatTest, ShellSessionOverTheStandIns) {
    EXPECT_EQ(run({"init"}).first, 0);
    auto devices = run({"dev", "list"});
    EXPECT_EQ(devices.first, 0);
    EXPECT_NE(devices.second.find("Render {6c1e3f2a-0b5d-4e7a-9a10-5a0d00000001} Speakers (Sandbox 1)\n"),
              std::string::npos);
    EXPECT_NE(devices.second.find("Capture {6c1e3f2a-0b5d-4e7a-9a10-5a0d00000004} Line In (Sandbox 4)\n"),
              std::string::npos);

    const std::string fx =
        "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\"
        "{6c1e3f2a-0b5d-4e7a-9a10-5a0d00000001}\\FxProperties";
    EXPECT_EQ(run({"reg", "sddl", fx}).second, "O:SYG:SYD:P(A;CI;KA;;;SY)(A;CI;KR;;;BA)(A;CI;KR;;;BU)\n");
    EXPECT_EQ(run({"reg", "set", fx, "x", "sz", "y"}).first, 5);  // protected
    EXPECT_EQ(run({"reg", "set", "HKCU\\Software\\Zemb", "Mode", "dword", "7"}, "user").first, 0);
    EXPECT_EQ(run({"reg", "query", "HKCU\\Software\\zemb", "mode"}, "user").second, "4 7\n");

    EXPECT_EQ(run({"svc", "query", "Audiosrv"}).second, "Audiosrv state=running waitHint=0 pid=0\n");
    EXPECT_EQ(run({"svc", "stop", "Audiosrv"}, "user").first, 5);
    EXPECT_EQ(run({"svc", "stop", "AudioEndpointBuilder"}).first, static_cast<int>(1051 & 0xFF));

    EXPECT_EQ(run({"elevation", "policy", "decline"}).first, 0);
    EXPECT_NE(readFile(root() / "elevation" / "policy.json").value().find("decline"), std::string::npos);
    EXPECT_EQ(run({"nonsense"}).first, 2);
}

}  // namespace
