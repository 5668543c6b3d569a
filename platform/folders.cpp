/*
 * Resolves the folders and environment values that stand in for a Windows machine on a Linux host.
 * The root path comes from the environment or the home folder, platformRoot() creates it, and
 * loadMachineInfo() reads or first writes machine.json inside it. Variable expansion and the
 * machine's ProgramData entry draw on that file, while Windows drive paths are mapped to folders
 * below the root. Nothing is cached between calls, so a changed variable or an edited machine.json
 * takes effect at the next call.
 */
#include "platform/folders.hpp"

#include "platform/files.hpp"
#include "platform/text.hpp"
#include "platform/winpath.hpp"

#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------------------------

std::optional<std::string> environmentVariable(std::string_view name) {
    // getenv needs a terminated string, which a string_view does not promise.
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied at once, because a later setenv or unsetenv may invalidate the pointer.
    return std::string(value);
}

std::optional<std::string> nonEmptyEnvironmentVariable(std::string_view name) {
    auto value = environmentVariable(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

Status setEnvironmentVariable(std::string_view name, const std::optional<std::string>& value) {
    const std::string key(name);
    // An empty name or one with "=" cannot be stored in the environment; it is refused here with
    // the Windows code, before errno comes into play.
    if (key.empty() || key.find('=') != std::string::npos) return Status::failure(ERROR_INVALID_PARAMETER);
    // The 1 makes setenv overwrite an existing value. An empty string still sets the variable;
    // just a missing value removes it.
    const int result = value ? ::setenv(key.c_str(), value->c_str(), 1) : ::unsetenv(key.c_str());
    if (result != 0) return Status::fromErrno(errno, FileOperation::Open);
    return Status::success();
}

std::filesystem::path homeFolder() {
    if (auto home = nonEmptyEnvironmentVariable("HOME")) return *home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. The
    // strings of the entry lie in buffer, and the returned path copies pw_dir before buffer is
    // freed.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return {};
}

namespace {

// $variable when it holds an absolute path, else home / fallback; empty when neither is known.
// A relative value is ignored, as the XDG rules ask.
std::filesystem::path xdgFolder(std::string_view variable, const char* fallbackUnderHome) {
    if (auto value = nonEmptyEnvironmentVariable(variable); value && value->front() == '/') return *value;
    const auto home = homeFolder();
    // An empty home must stay empty: joined with the fallback it would become a relative path such
    // as "Documents", resolved against the current folder.
    return home.empty() ? home : home / fallbackUnderHome;
}

Result<std::filesystem::path> existingFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return Status::failure(ERROR_FILE_NOT_FOUND);
    std::error_code ec;
    // A folder that already exists is no error here, so repeated calls are harmless.
    std::filesystem::create_directories(folder, ec);
    if (ec) return Status::fromErrno(ec.value(), FileOperation::CreateDirectory, folder);
    return folder;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The root
// ---------------------------------------------------------------------------------------------

std::filesystem::path platformRootPath() {
    if (auto root = nonEmptyEnvironmentVariable("ZEMB_PLATFORM_ROOT")) {
        std::error_code ec;
        // A relative root is resolved against the current folder, so it moves when that folder
        // changes between calls. If it cannot be resolved, the text is used as given.
        auto absolute = std::filesystem::absolute(*root, ec);
        return ec ? std::filesystem::path(*root) : absolute;
    }
    const auto state = xdgFolder("XDG_STATE_HOME", ".local/state");
    return state.empty() ? state : state / "zemb-platform";
}

Result<std::filesystem::path> platformRoot() { return existingFolder(platformRootPath()); }

Result<MachineInfo> loadMachineInfo() {
    const auto root = platformRoot();
    if (!root) return root.status();
    const auto path = *root / "machine.json";
    MachineInfo info;

    auto text = readFile(path);
    // Just a missing file leads to writing defaults. Any other read failure is returned further
    // down, so a file that exists but cannot be read is not replaced.
    if (!text && text.code() == ERROR_FILE_NOT_FOUND) {
        const nlohmann::json defaults = {
            {"osVersion", {{"major", info.majorVersion}, {"minor", info.minorVersion}, {"build", info.buildNumber}}},
            {"settings",
             {{"clientAreaAnimation", info.clientAreaAnimation}, {"appsUseLightTheme", info.appsUseLightTheme}}},
            {"environment", nlohmann::json::object()},
        };
        // Without replacing: another process may have written it meanwhile, and its copy wins.
        const auto written = replaceFileAtomically(path, defaults.dump(2) + "\n", false);
        // ERROR_ALREADY_EXISTS means another process created the file first; it is then read like
        // any existing one.
        if (!written && written.code != ERROR_ALREADY_EXISTS) return written;
        if (written) return info;
        text = readFile(path);
    }
    if (!text) return text.status();

    // The false turns exceptions off: broken JSON gives a discarded value, which is not an object,
    // so the caller gets the defaults and the file stays as it is.
    const auto document = nlohmann::json::parse(*text, nullptr, false);
    if (!document.is_object()) return info;
    auto readUnsigned = [](const nlohmann::json& object, const char* key, std::uint32_t& out) {
        // The order matters: a const object must not be indexed with a key it lacks. A value such
        // as -1, 10.5 or "10" is not an unsigned number and leaves the default in place.
        if (object.is_object() && object.contains(key) && object[key].is_number_unsigned())
            out = object[key].get<std::uint32_t>();
    };
    auto readBool = [](const nlohmann::json& object, const char* key, bool& out) {
        if (object.is_object() && object.contains(key) && object[key].is_boolean()) out = object[key].get<bool>();
    };
    // value() supplies the empty object just for a missing member. One of another type, such as
    // "osVersion": 7, comes back as it is and is turned away by is_object() in the readers.
    const auto version = document.value("osVersion", nlohmann::json::object());
    readUnsigned(version, "major", info.majorVersion);
    readUnsigned(version, "minor", info.minorVersion);
    readUnsigned(version, "build", info.buildNumber);
    const auto settings = document.value("settings", nlohmann::json::object());
    readBool(settings, "clientAreaAnimation", info.clientAreaAnimation);
    readBool(settings, "appsUseLightTheme", info.appsUseLightTheme);
    const auto environment = document.value("environment", nlohmann::json::object());
    if (environment.is_object())
        for (const auto& [key, value] : environment.items())
            if (value.is_string()) info.environment[key] = value.get<std::string>();
    return info;
}

std::optional<std::string> expandEnvironmentStrings(std::string_view text, std::size_t bufferChars) {
    std::optional<MachineInfo> machine;  // read once, at the first name this process lacks
    // This process's variable wins and is matched with exact case; the machine's names are
    // compared without case. A variable set to the empty string counts as found, so its "%name%"
    // disappears from the text.
    auto lookUp = [&](const std::string& name) -> std::optional<std::string> {
        if (auto own = environmentVariable(name)) return own;
        if (!machine) {
            auto loaded = loadMachineInfo();
            // A failed load is kept as an empty environment, so it is not tried again for later
            // names in the same text.
            machine = loaded ? std::move(*loaded) : MachineInfo{};
        }
        for (const auto& [key, value] : machine->environment)
            if (winpath::equalsIgnoreCase(key, name)) return value;
        return std::nullopt;
    };
    std::string out;
    std::size_t at = 0;
    // With X set to 1, "a%X%b" finds open = 1 and close = 3, appends "a" and "1", and goes on at
    // 4; the tail "b" is added after the loop. Inserted values go straight to out and are not
    // expanded again.
    while (at < text.size()) {
        const std::size_t open = text.find('%', at);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) break;
        out.append(text.substr(at, open - at));
        const std::string name(text.substr(open + 1, close - open - 1));
        const auto value = name.empty() ? std::nullopt : lookUp(name);
        if (value) {
            out += *value;
            at = close + 1;
        } else {
            // The closing "%" may open the next name ("100%%PATH%").
            out.append(text.substr(open, close - open));
            // For "100%%PATH%" the first pair, at 3 and 4, has an empty name: one "%" is kept and
            // the search resumes at 4, where PATH is found.
            at = close;
        }
    }
    out.append(text.substr(std::min(at, text.size())));
    // The limit counts UTF-16 units, not bytes, and the 1 is the terminator: the default of 32767
    // leaves room for 32766 units.
    if (utf8ToUtf16Lenient(out).size() + 1 > bufferChars) return std::nullopt;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Known folders
// ---------------------------------------------------------------------------------------------

Result<std::filesystem::path> knownFolderPath(KnownFolder folder) {
    std::filesystem::path path;
    switch (folder) {
        case KnownFolder::Documents: path = xdgFolder("XDG_DOCUMENTS_DIR", "Documents"); break;
        case KnownFolder::LocalAppData: path = xdgFolder("XDG_DATA_HOME", ".local/share"); break;
        case KnownFolder::Desktop: path = xdgFolder("XDG_DESKTOP_DIR", "Desktop"); break;
        case KnownFolder::ProgramData: {
            const auto root = platformRoot();
            if (!root) return root.status();
            return existingFolder(*root / "ProgramData");
        }
        case KnownFolder::ProgramFiles: {
            const auto root = platformRoot();
            if (!root) return root.status();
            return existingFolder(*root / "Program Files");
        }
    }
    if (path.empty()) return Status::failure(ERROR_FILE_NOT_FOUND);
    return path;
}

std::filesystem::path temporaryFolder() {
    if (auto value = nonEmptyEnvironmentVariable("TMPDIR")) return *value;
    return "/tmp";
}

std::string programDataPathText() {
    // The programs read the value into a buffer of 260 UTF-16 units, terminator included.
    if (auto value = environmentVariable("ProgramData")) {
        // An empty value has 0 units and falls back to the default, as does one of 260 units,
        // which would leave no room for the terminator.
        const std::size_t units = utf8ToUtf16Lenient(*value).size();
        if (units >= 1 && units <= 259) return *value;
    }
    return "C:\\ProgramData";
}

std::optional<std::filesystem::path> machinePathUnderRoot(const std::filesystem::path& root,
                                                          std::string_view windowsPath) {
    const auto drive = winpath::driveLetter(windowsPath);
    if (!drive || !winpath::isAbsolute(windowsPath) || winpath::isExtendedLength(windowsPath)) return std::nullopt;
    const char letter = winpath::foldCase(*drive);
    std::filesystem::path path = letter == 'c' ? root : root / (std::string(1, letter) + "-drive");
    const std::string normal = winpath::normalize(windowsPath);  // ".." never climbs above the drive
    std::size_t at = winpath::rootOf(normal).size();
    // Pieces are joined one by one because a backslash is an ordinary character in a Linux file
    // name. "D:\Data\x" becomes root/d-drive/Data/x. At the last piece find gives npos, end
    // becomes the size, and at passes it, which ends the loop.
    while (at < normal.size()) {
        const std::size_t end = std::min(normal.find('\\', at), normal.size());
        path /= normal.substr(at, end - at);
        at = end + 1;
    }
    return path;
}

Result<std::filesystem::path> machineDataFolder() {
    auto root = platformRoot();
    if (!root) return root.status();
    auto mapped = machinePathUnderRoot(*root, programDataPathText());
    if (!mapped) mapped = *root / "ProgramData";  // a value that names no drive counts as unset
    return *mapped / "Tallomir";
}

std::pair<std::string, std::optional<std::string>> machineProgramDataVariable() {
    auto machine = loadMachineInfo();
    // A machine.json that cannot be loaded gives the same answer as one without the entry: the
    // variable is to be removed.
    if (!machine) return {"ProgramData", std::nullopt};
    const auto found = machine->environment.find("ProgramData");
    if (found == machine->environment.end()) return {"ProgramData", std::nullopt};
    return {"ProgramData", found->second};
}

}  // namespace platform
