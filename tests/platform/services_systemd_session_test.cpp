// The audio service run by a real systemd user manager, as on a desktop with a systemd session:
// the program's first start installs the engine's unit through the service stand-in, systemd
// starts the engine, starts it again when it is killed, and it runs on after the program ended.
#include "platform/machine_setup.hpp"
#include "platform/services.hpp"
#include "platform/services_systemd.hpp"

#include "private_systemd_user.hpp"
#include "temporary_root.hpp"

#include <fstream>

namespace services_systemd_session_cases {

using namespace platform;

// The parent process of `pid` and its command name, from /proc.
pid_t parentOf(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}
std::string commandOf(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

class SystemdUserSession : public TemporaryRootTest {
protected:
    void TearDown() override {
        systemd_.reset();  // stops the units before the root goes
        TemporaryRootTest::TearDown();
    }
    std::unique_ptr<PrivateSystemdUser> systemd_ = std::make_unique<PrivateSystemdUser>();
};

TEST_F(SystemdUserSession, TheEngineIsAUnitRestartedOnFailureThatOutlivesTheProgram) {
    systemd_->start();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(systemdUserSessionAvailable());

    // The program's first start: `zplat start` sets the machine up and ends.
    auto started = startMachineIfNew(ZPLAT_PROGRAM, AUDIODG_PROGRAM);
    ASSERT_TRUE(started) << started.status().message << "\n" << systemd_->managerLog();
    ASSERT_TRUE(*started);
    const std::string unit = systemdUnitName("Audiosrv");
    EXPECT_TRUE(std::filesystem::exists(systemd_->unitFolder() / unit));
    EXPECT_TRUE(std::filesystem::exists(systemd_->unitFolder() / "default.target.wants" / unit));
    const auto engine = queryServiceStatus("Audiosrv").value();
    ASSERT_EQ(engine.currentState, SERVICE_RUNNING);
    ASSERT_NE(engine.processId, 0u);
    EXPECT_EQ(commandOf(engine.processId), "audiodg.exe");
    // systemd's child, not the program's: it runs on after the program that asked for it ended.
    EXPECT_EQ(parentOf(engine.processId), systemd_->managerProcess());

    // Killed, it is started again by systemd after the recovery delay, and the stand-in follows.
    ASSERT_EQ(::kill(static_cast<pid_t>(engine.processId), SIGKILL), 0);
    std::uint32_t again = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        auto status = queryServiceStatus("Audiosrv");
        if (status && status->currentState == SERVICE_RUNNING && status->processId != 0 &&
            status->processId != engine.processId && commandOf(status->processId) == "audiodg.exe") {
            again = status->processId;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // systemd's restart delay is on the clock
    }
    ASSERT_NE(again, 0u) << systemd_->managerLog();
    EXPECT_EQ(parentOf(again), systemd_->managerProcess());

    // Stopped through the stand-in, systemd stops it.
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    ASSERT_TRUE(stopService("Audiosrv"));
    EXPECT_TRUE(PrivateSystemdUser::waitUntil([&] { return commandOf(again) != "audiodg.exe"; }));
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::nullopt);
}

}  // namespace services_systemd_session_cases
