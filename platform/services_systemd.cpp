/*
 * Turns a service record into a systemd user unit and drives that unit through the systemctl
 * program. Installing goes from the record to escaped unit text, then to a file in the user's unit
 * folder, and last to systemctl, which has to reload before it can act on the new text. The unit
 * name is worked out afresh from the service name and the current root, so installing and removing
 * find the same file without storing it. Starting, stopping and asking for the main process take a
 * unit name and rest on systemctl's exit status or printed output.
 */
#include "platform/services_systemd.hpp"

#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/security.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

namespace platform {
namespace {

using nlohmann::json;

constexpr const char* kSystemctl = "/usr/bin/systemctl";

std::filesystem::path userUnitFolder() {
    if (auto config = nonEmptyEnvironmentVariable("XDG_CONFIG_HOME")) return std::filesystem::path(*config) / "systemd" / "user";
    return homeFolder() / ".config" / "systemd" / "user";
}

// systemd expands specifiers ("%h") in every value written here: a literal "%" is "%%".
std::string withoutSpecifiers(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '%') escaped.push_back('%');
        escaped.push_back(c);
    }
    return escaped;
}

// A quoted word of ExecStart= or Environment=: C escapes for "\" and the quote, "%%" for "%";
// "$" becomes "$$" only on the command line, where systemd expands variables (Environment= does
// not, and would keep both).
std::string unitWord(const std::string& text, bool commandLine) {
    // The percent signs are doubled first, and the escapes added here are never percent signs, so
    // the two steps do not disturb each other. For example a$b% becomes "a$$b%%" on the command
    // line and "a$b%%" in Environment=.
    std::string quoted = "\"";
    for (char c : withoutSpecifiers(text)) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        if (c == '$' && commandLine) quoted.push_back('$');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

// A line break would end the setting and start another directive; no value written here has any
// control character for a reason.
bool hasControlCharacter(const std::string& text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and count
    // as below 0x20, so UTF-8 names would be refused. A tab is refused like a line break.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// Runs systemctl --user with `arguments`; its output goes nowhere.
Status systemctl(std::vector<std::string> arguments, std::string* output = nullptr) {
    // The option goes in front of the verb, so callers pass only the verb and its operands.
    arguments.insert(arguments.begin(), "--user");
    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return Status::fromErrno(errno, FileOperation::Open);
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    auto child = spawnProcess({.program = kSystemctl,
                               .arguments = std::move(arguments),
                               .descriptors = {{0, nothing}, {1, pipeEnds[1]}, {2, nothing}}});
    ::close(pipeEnds[1]);
    if (nothing >= 0) ::close(nothing);
    std::string text;
    char buffer[512];
    // Reads to the end of the output before waiting for the exit, since a child blocked on a full
    // pipe would never end. The end of file comes only because the parent has already closed its
    // own copy of the write end.
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    // Checked only now so that the descriptors are closed on a failed spawn too.
    if (!child) return child.status();
    auto ended = child->waitForExit();
    if (!ended) return ended.status();
    // Filled before the exit code is judged, so a caller gets the printed text even when the call
    // fails.
    if (output) *output = text;
    if (ended->signal != 0 || ended->exitCode != 0)
        return Status{ERROR_SERVICE_REQUEST_TIMEOUT, "systemctl --user did not do what was asked (exit code " +
                                                         std::to_string(ended->exitCode) + ")."};
    return Status::success();
}

}  // namespace

bool systemdUserSessionAvailable() {
    auto runtime = nonEmptyEnvironmentVariable("XDG_RUNTIME_DIR");
    // Both the program and the manager's socket must be there; the socket is only looked up, not
    // connected to.
    if (!runtime || ::access(kSystemctl, X_OK) != 0) return false;
    struct stat info {};
    return ::stat((std::filesystem::path(*runtime) / "systemd" / "private").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

std::string systemdUnitName(std::string_view service) {
    const auto root = platformRootPath();
    // The service Audiosrv gives "zemb-audiosrv-", eight hex digits and ".service". The digits
    // come from the root's path, which keeps the same service under two roots in separate units.
    std::string name = "zemb-";
    for (char c : service) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : '-');
    return name + "-" + toHex(sha256(root.string())).substr(0, 8) + ".service";
}

Result<std::string> systemdUnitText(const json& service, const std::filesystem::path& root,
                                    const std::vector<std::string>& after) {
    const auto name = service.value("name", std::string("service"));
    const auto displayName = service.value("displayName", name);
    const bool localSystem = service.value("account", std::string()) == "LocalSystem";
    std::vector<std::string> words = {service.value("program", std::string())};
    for (const auto& argument : service.value("arguments", json::array()))
        if (argument.is_string()) words.push_back(argument.get<std::string>());
    const auto [variable, value] = machineProgramDataVariable();
    // Gathers the texts that reach the unit as they are, apart from escaping. The service name is
    // left out because it appears only as the display name's fallback, which is checked, and in
    // the log's file name, which is filtered below.
    std::vector<std::string> checked = words;
    checked.insert(checked.end(), {displayName, root.string(), value.value_or(std::string())});
    checked.insert(checked.end(), after.begin(), after.end());
    for (const auto& text : checked)
        if (hasControlCharacter(text))
            return Status{ERROR_INVALID_PARAMETER, "A service's unit cannot hold a control character (in \"" +
                                                       text.substr(0, 80) + "\")."};
    std::string command;
    for (const auto& word : words) command += (command.empty() ? "" : " ") + unitWord(word, true);
    // One second stands when the record has no usable first action; a delayMs of 2500 there gives
    // RestartSec=2500ms.
    std::uint64_t restartMs = 1000;
    const auto actions = service.value("failureActions", json::object()).value("actions", json::array());
    if (actions.is_array() && !actions.empty() && actions[0].is_object())
        restartMs = actions[0].value("delayMs", restartMs);
    std::string file;
    // Keeps a separator in the name from leading out of the log folder: "a/b" logs to a_b.log.
    for (char c : name) file.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');

    std::string text = "[Unit]\nDescription=" +
                       withoutSpecifiers(displayName + " (Zembroline's machine " + root.string() + ")") + "\n";
    // After= only orders the units, so Wants= is needed to pull them in; a wanted unit that fails
    // does not stop this one from starting.
    for (const auto& unit : after) text += "Wants=" + unit + "\nAfter=" + unit + "\n";
    text += "\n[Service]\nType=simple\nExecStart=" + command + "\n";
    text += "Environment=" + unitWord("ZEMB_PLATFORM_ROOT=" + root.string(), false) + "\n";
    text += "Environment=" + unitWord(std::string("ZEMB_PLATFORM_TOKEN=") +
                                          std::string(localSystem ? kSystemToken : kLocalServiceToken),
                                      false) +
            "\n";
    if (value) text += "Environment=" + unitWord(variable + "=" + *value, false) + "\n";
    text += "Restart=on-failure\nRestartSec=" + std::to_string(restartMs) + "ms\n";
    text += "StandardOutput=append:" + withoutSpecifiers((root / "scm" / (file + ".log")).string()) +
            "\nStandardError=inherit\n";
    text += "\n[Install]\nWantedBy=default.target\n";
    return text;
}

Status installSystemdUnit(const json& service, const std::vector<std::string>& after) {
    const auto unit = systemdUnitName(service.value("name", std::string()));
    const auto folder = userUnitFolder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return Status::fromErrno(error.value(), FileOperation::CreateDirectory, folder);
    // Built before anything is written, so a refused record leaves an existing unit file as it
    // was.
    auto text = systemdUnitText(service, platformRootPath(), after);
    if (!text) return text.status();
    if (auto status = replaceFileAtomically(folder / unit, *text); !status) return status;
    if (auto status = systemctl({"daemon-reload"}); !status) return status;
    // Enabling only links the unit into the user's session; it does not start it now.
    return systemctl({"enable", unit});
}

Status removeSystemdUnit(std::string_view service) {
    const auto unit = systemdUnitName(service);
    const auto path = userUnitFolder() / unit;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return Status::success();
    // Runs while the unit file still exists; its result is dropped so that a failure here does not
    // keep the file from being removed.
    [[maybe_unused]] auto stopped = systemctl({"disable", "--now", unit});
    std::filesystem::remove(path, error);
    if (error) return Status::fromErrno(error.value(), FileOperation::Delete, path);
    return systemctl({"daemon-reload"});
}

Status startSystemdUnit(const std::string& unit) { return systemctl({"start", unit}); }

// Success means the stop was queued, not that the process has ended.
Status stopSystemdUnit(const std::string& unit) { return systemctl({"stop", "--no-block", unit}); }

std::uint32_t systemdMainProcess(const std::string& unit) {
    std::string output;
    // A failed query also gives 0, so callers cannot tell it from a unit without a main process.
    // The number ends at the line break systemctl prints.
    if (!systemctl({"show", "--property=MainPID", "--value", unit}, &output)) return 0;
    return static_cast<std::uint32_t>(std::strtoul(output.c_str(), nullptr, 10));
}

}  // namespace platform
