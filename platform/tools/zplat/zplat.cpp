// zplat: looks at and changes the machine state the stand-ins keep under the platform root, for
// shell-level tests and for a person. The root is ZEMB_PLATFORM_ROOT (or the default one).
//
//   zplat init [<engine program> [<argument>…]]   sets the machine up in the root, with
//                                                   msiexec.exe (the one built beside zplat) in
//                                                   its Windows/System32; its endpoints are the
//                                                   machine's PipeWire sinks and sources, else
//                                                   the four sandbox endpoints; with an engine
//                                                   program the audio service runs it, the
//                                                   endpoint builder runs "zplat dev follow",
//                                                   and both are started (as systemd user units
//                                                   where the user has a systemd session; an
//                                                   init without an engine removes them)
//   zplat start [<engine program> [<argument>…]]  what a machine's start does: init the first
//                                                   time, then the devices registered again and
//                                                   the audio service started
//   zplat dev follow                                the endpoint builder: keeps the endpoints in
//                                                   step with PipeWire's devices until stopped
//                                                   (waiting for PipeWire while there is none)
//   zplat reg list <HKLM|HKCU>\<key>               subkeys and values of a key
//   zplat reg query <HKLM|HKCU>\<key> <value>       a value's type and bytes (strings as text)
//   zplat reg set <HKLM|HKCU>\<key> <value> sz|dword <data>
//   zplat reg sddl <HKLM|HKCU>\<key>               the key's descriptor
//   zplat svc query|stop|start <name>
//   zplat svc watch <name> <pid> <creation time>   a service's watcher, as the service manager
//                                                   starts it beside the service's process; when
//                                                   the audio engine failed for good, the devices
//                                                   are the desktop's defaults again
//   zplat dev list                                  the endpoints in the registry and their names
//   zplat elevation policy accept|decline|fail:<n>  sets what the consent prompt answers
//   zplat elevation requests                        the recorded elevation requests
//   zplat reboot                                    applies the moves and deletes scheduled for
//                                                   the restart; prints "<applied> applied,
//                                                   <failed> failed"
//
// Exit code: 0 on success, else the Windows error number of the failure, which the host cuts to
// its low 8 bits (2 also for bad usage); the full number is on the standard error stream.
#include "platform/audio_pipewire_devices.hpp"
#include "platform/audio_pipewire_graph.hpp"
#include "platform/audio_pipewire_lingering.hpp"
#include "platform/files.hpp"
#include "platform/machine_setup.hpp"
#include "platform/process.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "platform/restart_operations.hpp"
#include "platform/sandbox.hpp"
#include "platform/security.hpp"
#include "platform/services.hpp"
#include "platform/text.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace platform;

// The failure in the words of this machine, with what to do where there is something to do.
std::string linuxWords(const Status& status) {
    switch (status.code) {
        case ERROR_ACCESS_DENIED:
            return "permission denied: run as an administrator (ZEMB_PLATFORM_TOKEN=admin-elevated zplat …)";
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return "no such file or directory: " + status.message;
        case ERROR_SERVICE_DOES_NOT_EXIST: return "no such service (zplat svc query Audiosrv lists one)";
        case ERROR_SERVICE_ALREADY_RUNNING: return "the service is already running";
        case ERROR_SERVICE_NOT_ACTIVE: return "the service is not running";
        case ERROR_SERVICE_CANNOT_ACCEPT_CTRL: return "the service is starting or stopping; try again in a moment";
        case ERROR_DEPENDENT_SERVICES_RUNNING: return "other running services depend on it; stop them first";
        case ERROR_PROCESS_ABORTED: return "the service ended at start (its output is in scm/ under the machine's root)";
        default: return status.message;
    }
}

int fail(const Status& status) {
    std::fprintf(stderr, "zplat: %s (error %u)\n", linuxWords(status).c_str(), status.code);
    return static_cast<int>(status.code == 0 ? 1 : status.code);
}

template <typename Number>
bool parseNumber(const std::string& text, Number& value) {
    const char* end = text.data() + text.size();
    return !text.empty() && std::from_chars(text.data(), end, value).ptr == end;
}

int usage() {
    std::fputs("usage: zplat <command>, on the machine in $ZEMB_PLATFORM_ROOT (else ~/.local/state/zemb-platform)\n"
               "  init [<engine> [<argument>…]]   set the machine up again; without an engine no audio service\n"
               "                                  process runs (this undoes Apply's services)\n"
               "  start [<engine> [<argument>…]]  what a machine's start does: init the first time, then start\n"
               "  svc query|stop|start <name>     the services (Audiosrv, AudioEndpointBuilder); stop and start\n"
               "                                  need ZEMB_PLATFORM_TOKEN=admin-elevated\n"
               "  dev list | dev follow           the audio endpoints; follow PipeWire's devices\n"
               "  reg list|query|set|sddl <HKLM|HKCU>\\<key> …   the registry stand-in\n"
               "  elevation policy accept|decline|fail:<n> | elevation requests\n"
               "  reboot                          apply the moves and deletes scheduled for the restart\n",
               stderr);
    return 2;
}

struct KeyName {
    RegistryHive hive;
    std::string path;
};

std::optional<KeyName> parseKeyName(const std::string& text) {
    for (const auto& [prefix, hive] : {std::pair{std::string("HKLM"), RegistryHive::LocalMachine},
                                       std::pair{std::string("HKCU"), RegistryHive::CurrentUser}}) {
        if (text == prefix) return KeyName{hive, ""};
        if (text.rfind(prefix + "\\", 0) == 0) return KeyName{hive, text.substr(prefix.size() + 1)};
    }
    return std::nullopt;
}

std::string describeValue(std::uint32_t type, const std::vector<std::uint8_t>& bytes) {
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        std::u16string text;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        for (auto& unit : text)
            if (unit == 0) unit = u'|';
        return utf16ToUtf8Lenient(text);
    }
    if (type == REG_DWORD && bytes.size() == 4)
        return std::to_string(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
    std::string hex;
    for (std::uint8_t b : bytes) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    return hex;
}

int registryCommand(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage();
    auto name = parseKeyName(args[1]);
    if (!name) return usage();
    const std::string& verb = args[0];
    if (verb == "list") {
        auto key = openRegistryKey(name->hive, name->path, KEY_READ);
        if (!key) return fail(key.status());
        for (std::uint32_t i = 0;; ++i) {
            auto sub = enumerateRegistryKey(*key, i);
            if (!sub) break;
            std::printf("[%s]\n", sub->c_str());
        }
        for (std::uint32_t i = 0;; ++i) {
            auto value = enumerateRegistryValue(*key, i);
            if (!value) break;
            std::printf("%s\n", value->c_str());
        }
        return 0;
    }
    if (verb == "query" && args.size() == 3) {
        auto key = openRegistryKey(name->hive, name->path, KEY_QUERY_VALUE);
        if (!key) return fail(key.status());
        std::uint32_t type = 0, size = 0;
        if (auto status = queryRegistryValue(*key, args[2], type, nullptr, size); !status) return fail(status);
        std::vector<std::uint8_t> bytes(size);
        if (auto status = queryRegistryValue(*key, args[2], type, bytes.data(), size); !status) return fail(status);
        std::printf("%u %s\n", type, describeValue(type, bytes).c_str());
        return 0;
    }
    if (verb == "set" && args.size() == 5) {
        auto key = createRegistryKey(name->hive, name->path, KEY_SET_VALUE);
        if (!key) return fail(key.status());
        Status status;
        if (args[3] == "sz") {
            status = setRegistryValue(key->key, args[2], REG_SZ, registryStringBytes(args[4]));
        } else if (args[3] == "dword") {
            const auto number = static_cast<std::uint32_t>(std::stoul(args[4]));
            const std::vector<std::uint8_t> bytes = {
                static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
            status = setRegistryValue(key->key, args[2], REG_DWORD, bytes);
        } else {
            return usage();
        }
        return status ? 0 : fail(status);
    }
    if (verb == "sddl") {
        auto key = openRegistryKey(name->hive, name->path, READ_CONTROL);
        if (!key) return fail(key.status());
        const std::uint32_t all = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        std::uint32_t size = 0;
        getRegistryKeySecurity(*key, all, nullptr, size);
        std::vector<std::uint8_t> bytes(size);
        if (auto status = getRegistryKeySecurity(*key, all, bytes.data(), size); !status) return fail(status);
        auto descriptor = parseSelfRelative(bytes);
        if (!descriptor) return fail(descriptor.status());
        std::printf("%s\n", printSddl(*descriptor).c_str());
        return 0;
    }
    return usage();
}

int serviceCommand(const std::vector<std::string>& args) {
    if (args.size() == 4 && args[0] == "watch") {
        std::uint32_t pid = 0;
        std::uint64_t created = 0;
        if (!parseNumber(args[2], pid) || !parseNumber(args[3], created)) return usage();
        // An audio engine that crashed too often stays stopped: what it left in PipeWire must not
        // keep the desktop's sound from the devices meanwhile.
        const auto engineStopped = [&] {
            if (args[1] != "Audiosrv") return;
            if (auto released = releaseNodesOfStoppedEngine(); !released)
                std::fprintf(stderr, "The audio engine's nodes stay in PipeWire: %s\n", released.message.c_str());
        };
        // A crashed engine's chains went with it: the desktop goes on hearing its sound,
        // unprocessed, until the restart (a second or more) takes it over again.
        const auto engineCrashed = [&] {
            if (args[1] != "Audiosrv") return;
            if (auto passed = passNodesOfCrashedEngineStraight(); !passed)
                std::fprintf(stderr, "The crashed audio engine's nodes carry nothing: %s\n", passed.message.c_str());
        };
        // PipeWire's modules loaded ahead: loading them at the crash would leave the desktop
        // silent for as long again (tens of milliseconds, hundreds on a loaded machine).
        if (args[1] == "Audiosrv") initializePipeWireLibrary();
        auto s = watchService(args[1], pid, created, engineStopped, engineCrashed);
        return s ? 0 : fail(s);
    }
    if (args.size() != 2) return usage();
    if (args[0] == "stop") {
        auto s = stopService(args[1]);
        return s ? 0 : fail(s);
    }
    if (args[0] == "start") {
        auto s = startService(args[1]);
        return s ? 0 : fail(s);
    }
    if (args[0] != "query") return usage();
    auto status = queryServiceStatus(args[1]);
    if (!status) return fail(status.status());
    static const char* names[] = {"?", "stopped", "start-pending", "stop-pending", "running"};
    // A service without a program is the stand-in's own: it counts as running, but no process does.
    const bool noProcess = status->currentState == SERVICE_RUNNING && status->processId == 0;
    std::printf("%s state=%s waitHint=%u pid=%u%s\n", args[1].c_str(),
                names[status->currentState <= 4 ? status->currentState : 0], status->waitHint, status->processId,
                noProcess ? " (no process runs for it)" : "");
    return 0;
}

int elevationCommand(const std::vector<std::string>& args) {
    auto root = platformRoot();
    if (!root) return fail(root.status());
    const auto folder = *root / "elevation";
    if (args.size() == 2 && args[0] == "policy") {
        std::filesystem::create_directories(folder);
        auto status =
            replaceFileAtomically(folder / "policy.json", nlohmann::json{{"decision", args[1]}}.dump(2) + "\n");
        return status ? 0 : fail(status);
    }
    if (args.size() == 1 && args[0] == "requests") {
        auto text = readFile(folder / "requests.jsonl");
        if (text) std::fputs(text->c_str(), stdout);
        return text || text.code() == ERROR_FILE_NOT_FOUND || text.code() == ERROR_PATH_NOT_FOUND ? 0
                                                                                                  : fail(text.status());
    }
    return usage();
}

// Every Windows has msiexec.exe in its system folder, and the update service starts the installer
// from there: the machine gets a link to the one built beside zplat. What is there already stays.
Status placeWindowsInstaller(const std::filesystem::path& root) {
    auto self = currentExecutablePath();
    if (!self) return self.status();
    const std::filesystem::path built = self->parent_path() / "msiexec.exe";
    const std::filesystem::path placed = root / "Windows" / "System32" / "msiexec.exe";
    std::error_code error;
    if (!std::filesystem::exists(built, error)) return Status::failure(ERROR_FILE_NOT_FOUND);
    if (std::filesystem::is_symlink(placed, error) || std::filesystem::exists(placed, error)) return Status::success();
    std::filesystem::create_directories(placed.parent_path(), error);
    std::filesystem::create_symlink(built, placed, error);
    if (error) return Status::fromErrno(error.value(), FileOperation::CreateNew, placed);
    return Status::success();
}

// The endpoints the registry knows, with their friendly names.
int listEndpoints() {
    const std::string audio = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\";
    for (const char* direction : {"Render", "Capture"}) {
        auto folder = openRegistryKey(RegistryHive::LocalMachine, audio + direction, KEY_READ);
        if (!folder) continue;
        for (std::uint32_t i = 0;; ++i) {
            auto endpoint = enumerateRegistryKey(*folder, i);
            if (!endpoint) break;
            std::string friendly;
            if (auto properties =
                    openRegistryKey(RegistryHive::LocalMachine, audio + direction + "\\" + *endpoint + "\\Properties",
                                    KEY_QUERY_VALUE)) {
                std::uint32_t type = 0, size = 0;
                const char* name = "{a45c254e-df1c-4efd-8020-67d146a850e0},14";
                if (queryRegistryValue(*properties, name, type, nullptr, size)) {
                    std::vector<std::uint8_t> bytes(size);
                    if (queryRegistryValue(*properties, name, type, bytes.data(), size))
                        friendly = describeValue(type, bytes);
                }
            }
            if (!friendly.empty() && friendly.back() == '|') friendly.pop_back();
            std::printf("%s %s %s\n", direction, endpoint->c_str(), friendly.c_str());
        }
    }
    return 0;
}

// Says what the endpoints are, so that a person sees whether the machine's devices were found.
void describeSetup(const MachineSetupReport& report) {
    if (report.pipeWire)
        std::printf("endpoints: %zu PipeWire devices of this machine\n", report.endpoints.size());
    else
        std::printf("endpoints: the sandbox's (%s)\n", report.pipeWireReason.c_str());
    if (report.audioServiceStarted) std::printf("audio service: started\n");
}

int setUpCommand(const std::string& command, const std::vector<std::string>& args) {
    MachineSetup setup;
    if (!args.empty()) {
        setup.engineProgram = args[0];
        setup.engineArguments.assign(args.begin() + 1, args.end());
        auto self = currentExecutablePath();
        if (!self) return fail(self.status());
        setup.endpointBuilderProgram = *self;
    }
    auto report = command == "init" ? setUpMachine(setup) : startMachine(setup);
    if (!report) return fail(report.status());
    if (auto status = placeWindowsInstaller(platformRoot().value()); !status) return fail(status);
    std::printf("%s\n", platformRoot().value().c_str());
    describeSetup(*report);
    return 0;
}

// The endpoint builder service: follows PipeWire until SIGTERM or SIGINT. While there is no
// PipeWire (not started yet, or gone), it tries again every few seconds.
int followDevices() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before the follower's threads start
    std::unique_ptr<PipeWireDeviceFollower> follower;
    std::string lastProblem;
    for (;;) {
        if (!follower || !follower->connected()) {
            follower.reset();
            auto started = PipeWireDeviceFollower::start();
            if (started) {
                follower = std::move(*started);
                lastProblem.clear();
            } else if (started.status().message != lastProblem) {
                lastProblem = started.status().message;
                std::fprintf(stderr, "zplat: %s; trying again.\n", lastProblem.c_str());
            }
        }
        const timespec wait{follower ? 1 : 3, 0};
        if (sigtimedwait(&stopSignals, nullptr, &wait) > 0) return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    awaitServiceStart();  // as the endpoint builder or a service's watcher
    if (argc < 2) return usage();
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "init" || command == "start") return setUpCommand(command, args);
    if (command == "dev" && args.size() == 1 && args[0] == "follow") return followDevices();
    if (command == "reg") return registryCommand(args);
    if (command == "svc") return serviceCommand(args);
    if (command == "elevation") return elevationCommand(args);
    if (command == "dev" && args.size() == 1 && args[0] == "list") return listEndpoints();
    if (command == "reboot" && args.empty()) {
        auto result = applyRestartOperations();
        if (!result) return fail(result.status());
        std::printf("%u applied, %u failed\n", result->applied, result->failed);
        return 0;
    }
    return usage();
}
