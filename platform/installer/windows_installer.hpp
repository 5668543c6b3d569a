#pragma once
// Windows Installer, stood in for on this machine: runs an installer database (the package)
// against the sandbox machine. It reads the package through libmsi, lays its files into the
// folders its Directory table names (the known folders of this machine), writes its registry
// values into the registry stand-in, runs its custom actions, keeps the current user's list of
// installed products under <root>/Installer/, and reports progress and questions through the
// external interface handler the caller passes (MsiSetExternalUIRecord's messages and answers).
//
// A run is one transaction: when it fails, or the handler answers Cancel, everything it did
// (including the removal of an older version during an upgrade) is rolled back.
// Tests make one action fail through faults.json: operation "installer-action", the path
// "/<action name>" (so the pattern "*/InstallFiles" picks that action), and the error it reports.
// Operation "installer-action-held" on the same paths makes the action a long one instead: it
// keeps reporting progress until the interface answers Cancel, and fails with the error only if
// no cancel comes within a minute.
#include "platform/errors.hpp"
#include "platform/installed_products.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace fault {
inline constexpr std::string_view installerAction = "installer-action";
inline constexpr std::string_view installerActionHeld = "installer-action-held";
}

// The message kinds (the high byte of a message type) and the filter bits that request them.
inline constexpr std::uint32_t INSTALLMESSAGE_FATALEXIT = 0x00000000;
inline constexpr std::uint32_t INSTALLMESSAGE_ERROR = 0x01000000;
inline constexpr std::uint32_t INSTALLMESSAGE_WARNING = 0x02000000;
inline constexpr std::uint32_t INSTALLMESSAGE_USER = 0x03000000;
inline constexpr std::uint32_t INSTALLMESSAGE_INFO = 0x04000000;
inline constexpr std::uint32_t INSTALLMESSAGE_FILESINUSE = 0x05000000;
inline constexpr std::uint32_t INSTALLMESSAGE_OUTOFDISKSPACE = 0x07000000;
inline constexpr std::uint32_t INSTALLMESSAGE_ACTIONSTART = 0x08000000;
inline constexpr std::uint32_t INSTALLMESSAGE_ACTIONDATA = 0x09000000;
inline constexpr std::uint32_t INSTALLMESSAGE_PROGRESS = 0x0A000000;
// INSTALLLOGMODE_* for a kind: 1 << (kind >> 24).
constexpr std::uint32_t installLogModeFor(std::uint32_t kind) { return 1u << (kind >> 24); }

// Message-box answers the handler returns.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;

// INSTALLUILEVEL: none (2) or basic (3).
inline constexpr int INSTALLUILEVEL_NONE = 2;
inline constexpr int INSTALLUILEVEL_BASIC = 3;

// A message record: field 0 is the template, then the fields (an absent field is null).
struct InstallerRecord {
    std::vector<std::optional<std::string>> fields;  // [0] template, [1..] fields

    std::size_t fieldCount() const { return fields.empty() ? 0 : fields.size() - 1; }
    std::string string(std::size_t field) const;
    // A null or non-numeric field gives 0 (the handler treats both as 0).
    int integer(std::size_t field) const;
};

// MsiFormatRecordW without an installer handle: the template with [1]..[n] replaced by the fields;
// without a template, "1: <field 1> 2: <field 2> …".
std::string formatInstallerRecord(const InstallerRecord& record);

// The external interface: called for every message whose kind the filter requests; the answer
// goes back to the installer (IDCANCEL to an action start, action data or progress stops the run).
struct InstallerUi {
    std::function<int(std::uint32_t messageType, const InstallerRecord& record)> handler;
    std::uint32_t filter = 0;
    int level = INSTALLUILEVEL_NONE;
};

// MsiInstallProductW: runs `package` with the public properties of `commandLine`
// ("NAME=value NAME2=\"a b\""). `logFile`, when set, receives the verbose log (rewritten).
// Results: 0, 1602 (cancelled), 1603 (failed and rolled back), 1618 (another installation runs),
// 1619/1620 (the package cannot be opened or is not a package).
std::uint32_t installProduct(const std::filesystem::path& package, std::string_view commandLine,
                             const InstallerUi& ui, const std::optional<std::filesystem::path>& logFile = {});

// Removes an installed product through its cached package (MsiConfigureProductEx with
// INSTALLSTATE_ABSENT, as "msiexec /x" does). 1605 when it is not installed.
std::uint32_t removeProduct(std::string_view productCode, std::string_view commandLine, const InstallerUi& ui,
                            const std::optional<std::filesystem::path>& logFile = {});

// The busy test: whether an installation holds the named mutex "Global\_MSIExecute".
bool windowsInstallerBusy();

}  // namespace platform
