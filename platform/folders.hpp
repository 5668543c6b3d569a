#pragma once
// Folders and environment: the root folder that stands for the machine, its machine.json,
// the known folders (documents, local application data, desktop, temporary files, the
// machine-wide data folder) and the process environment.
#include "platform/errors.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------------------------

// The value of an environment variable, or nothing when it is not set. An empty value is
// returned as the empty string; `nonEmptyEnvironmentVariable` treats it as unset.
std::optional<std::string> environmentVariable(std::string_view name);
std::optional<std::string> nonEmptyEnvironmentVariable(std::string_view name);

// Sets (or, with no value, removes) a variable of this process; children inherit it.
Status setEnvironmentVariable(std::string_view name, const std::optional<std::string>& value);

// ---------------------------------------------------------------------------------------------
// The root that stands for the machine
// ---------------------------------------------------------------------------------------------

// The root folder: ZEMB_PLATFORM_ROOT when set and not empty, else $XDG_STATE_HOME/zemb-platform,
// else ~/.local/state/zemb-platform (XDG variables count only when absolute). Created with its parents when missing.
// Read each call, so that a test can point the layer at a fresh root.
Result<std::filesystem::path> platformRoot();

// Where the root is, without creating it (empty when no home folder is known).
std::filesystem::path platformRootPath();

// What machine.json says about the machine.
struct MachineInfo {
    std::uint32_t majorVersion = 10;  // as RtlGetVersion reports it
    std::uint32_t minorVersion = 0;
    std::uint32_t buildNumber = 22631;
    bool clientAreaAnimation = true;  // SPI_GETCLIENTAREAANIMATION
    bool appsUseLightTheme = false;
    std::map<std::string, std::string> environment;  // the machine's environment block
};

// Reads machine.json under the root. When the file is missing it is written with the defaults
// above, so that a person can see and edit them; members that are missing or of the wrong type
// keep their defaults.
Result<MachineInfo> loadMachineInfo();

// ExpandEnvironmentStringsW: each "%name%" whose variable is set becomes its value: this
// process's variable, else the machine environment's (machine.json, names compared without
// regard to case, as the process environment of a Windows program holds the machine's). Other
// text, unknown names and a lone "%" stay as they are. Nothing when the result and its
// terminator take more than `bufferChars` UTF-16 units.
std::optional<std::string> expandEnvironmentStrings(std::string_view text, std::size_t bufferChars = 32767);

// ---------------------------------------------------------------------------------------------
// Known folders
// ---------------------------------------------------------------------------------------------

enum class KnownFolder {
    Documents,     // $XDG_DOCUMENTS_DIR, else ~/Documents
    LocalAppData,  // $XDG_DATA_HOME, else ~/.local/share
    Desktop,       // $XDG_DESKTOP_DIR, else ~/Desktop
    ProgramData,   // <root>/ProgramData (created with the root)
    ProgramFiles,  // <root>/Program Files (created with the root)
};

// The absolute path of a known folder, as SHGetKnownFolderPath gives it. Fails with
// ERROR_FILE_NOT_FOUND when no home folder is known. The program's own overrides
// (ZEMBROLINE_DOCUMENTS_DIRECTORY, ZEMBROLINE_LOCAL_DATA_DIRECTORY) are applied by the storage
// module that defines them, not here, so every other caller sees the machine's folders.
Result<std::filesystem::path> knownFolderPath(KnownFolder folder);

// The folder for temporary files: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temporaryFolder();

// The machine-wide data folder of the processing object, one rule for every program: the
// `ProgramData` environment value when it is 1..259 characters long, else "C:\ProgramData",
// joined with "Tallomir" and mapped under the root (normally <root>/ProgramData/Tallomir; not
// created here, the installer makes it).
Result<std::filesystem::path> machineDataFolder();
// The Windows text of that rule's first part: the `ProgramData` value or "C:\ProgramData".
std::string programDataPathText();
// A full drive path of this machine as a host path: drive C: is the root itself, another drive
// d: is <root>/d-drive. Nothing for a path that is not a full drive path (relative, UNC, "\\?\").
std::optional<std::filesystem::path> machinePathUnderRoot(const std::filesystem::path& root,
                                                          std::string_view windowsPath);
// The `ProgramData` entry of the environment a process the layer starts for the machine receives
// (a service, an elevated start): the machine environment's value, or removed when it has none.
std::pair<std::string, std::optional<std::string>> machineProgramDataVariable();

// The current user's home folder: $HOME, else the password database; empty when unknown.
std::filesystem::path homeFolder();

}  // namespace platform
