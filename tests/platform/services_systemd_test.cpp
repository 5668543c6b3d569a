#include "platform/services_systemd.hpp"

#include "platform/folders.hpp"
#include "temporary_root.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace services_systemd_cases {

using namespace platform;
using nlohmann::json;

class SystemdUnitsTest : public TemporaryRootTest {};

TEST_F(SystemdUnitsTest, AUnitRunsTheProgramOnTheRootAsItsAccountAndRestartsIt) {
    const json engine = {{"name", "Audiosrv"},
                         {"displayName", "Windows Audio"},
                         {"program", "/opt/z $1/audio\"dg.exe"},
                         {"arguments", {"--idle-teardown-ms", "100%"}},
                         {"failureActions", {{"actions", {{{"type", "restart"}, {"delayMs", 1500}}}}}}};
    json builder = {{"name", "AudioEndpointBuilder"}, {"program", "/opt/zplat"}, {"arguments", {"dev", "follow"}},
                    {"account", "LocalSystem"}};
    const std::string after = systemdUnitName("AudioEndpointBuilder");
    const std::string text = systemdUnitText(engine, "/machines/one", {after}).value();
    const std::string builderText = systemdUnitText(builder, "/machines/one", {}).value();

    struct Expected {
        const std::string* text;
        const char* line;
    };
    const Expected lines[] = {
        {&text, "ExecStart=\"/opt/z $$1/audio\\\"dg.exe\" \"--idle-teardown-ms\" \"100%%\"\n"},
        {&text, "Environment=\"ZEMB_PLATFORM_ROOT=/machines/one\"\n"},
        {&text, "Environment=\"ZEMB_PLATFORM_TOKEN=localservice\"\n"},
        {&text, "Restart=on-failure\nRestartSec=1500ms\n"},
        {&text, "StandardOutput=append:/machines/one/scm/Audiosrv.log\n"},
        {&text, "Wants=" },
        {&text, "WantedBy=default.target\n"},
        {&builderText, "ExecStart=\"/opt/zplat\" \"dev\" \"follow\"\n"},
        {&builderText, "Environment=\"ZEMB_PLATFORM_TOKEN=system\"\n"},
        {&builderText, "RestartSec=1000ms\n"},
    };
    for (const auto& [in, line] : lines) EXPECT_NE(in->find(line), std::string::npos) << line << "\nin\n" << *in;
    EXPECT_NE(text.find("After=" + after + "\n"), std::string::npos);
    EXPECT_EQ(builderText.find("After="), std::string::npos);
}

// systemd reads "%" as a specifier everywhere, "$" as a variable only on the command line, and
// C escapes inside quotes; a line break would start a directive of its own.
TEST_F(SystemdUnitsTest, ARootIsWrittenSoSystemdReadsItBackAsItIs) {
    const json engine = {{"name", "Audiosrv"}, {"displayName", "Audio 100%"}, {"program", "/opt/audiodg.exe"}};
    const std::string text = systemdUnitText(engine, "/m/a$HOME %h\\b\"c", {}).value();
    for (const char* line : {
             "Description=Audio 100%% (Zembroline's machine /m/a$HOME %%h\\b\"c)\n",
             "Environment=\"ZEMB_PLATFORM_ROOT=/m/a$HOME %%h\\\\b\\\"c\"\n",
             "StandardOutput=append:/m/a$HOME %%h\\b\"c/scm/Audiosrv.log\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    EXPECT_EQ(text.find("$$"), std::string::npos) << text;

    for (const char* root : {"/m/one\nExecStartPre=/bin/rm -rf /", "/m/one\r", "/m/\x7f"}) {
        const auto refused = systemdUnitText(engine, root, {});
        ASSERT_FALSE(refused) << root;
        EXPECT_EQ(refused.status().code, ERROR_INVALID_PARAMETER);
    }
    json named = engine;
    named["displayName"] = "Audio\n[Service]";
    EXPECT_FALSE(systemdUnitText(named, "/m/one", {}));
    json argument = engine;
    argument["arguments"] = {"--x\ny"};
    EXPECT_FALSE(systemdUnitText(argument, "/m/one", {}));
}

TEST_F(SystemdUnitsTest, EachRootHasUnitsOfItsOwn) {
    const std::string first = systemdUnitName("Audiosrv");
    EXPECT_EQ(first.rfind("zemb-audiosrv-", 0), 0u);
    EXPECT_EQ(first.substr(first.size() - 8), ".service");
    EXPECT_EQ(systemdUnitName("Audiosrv"), first);
    EXPECT_NE(systemdUnitName("AudioEndpointBuilder"), first);
    setEnvironmentVariable("ZEMB_PLATFORM_ROOT", (folder() / "other").string());
    EXPECT_NE(systemdUnitName("Audiosrv"), first);
}

// A user session is the user manager's socket in the runtime folder; without it the stand-in
// runs the services itself.
TEST_F(SystemdUnitsTest, AUserSessionIsTheManagersSocket) {
    const auto saved = environmentVariable("XDG_RUNTIME_DIR");
    setEnvironmentVariable("XDG_RUNTIME_DIR", folder().string());
    EXPECT_FALSE(systemdUserSessionAvailable());
    std::filesystem::create_directories(folder() / "systemd");
    const int manager = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(manager, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder() / "systemd" / "private").string();
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(manager, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(systemdUserSessionAvailable(), ::access("/usr/bin/systemctl", X_OK) == 0);
    ::close(manager);
    setEnvironmentVariable("XDG_RUNTIME_DIR", saved);
}

}  // namespace services_systemd_cases
