#pragma once
// Services run by the user's systemd, where the user has a systemd session: the service manager
// stand-in hands a service whose record names a "systemdUnit" to `systemctl --user`, so that
// systemd starts it at login, restarts it when it fails and keeps it apart from any program or
// terminal (it outlives the main program). Without a user session the stand-in starts service
// processes itself (services.hpp).
//
// A unit is one per service and root: "zemb-<service>-<8 hex digits of the root's hash>.service"
// in $XDG_CONFIG_HOME/systemd/user (else ~/.config/systemd/user).
#include "platform/errors.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// True when a systemd user manager answers for this user ($XDG_RUNTIME_DIR/systemd/private).
bool systemdUserSessionAvailable();

// The unit of a service under the current root.
std::string systemdUnitName(std::string_view service);

// What a unit file for `service` (a record of services.json with a "program") says: its program
// and arguments, the root, the account's token and the machine's ProgramData, restart on
// failure after the delay of its first recovery action, the log under the root, started with
// the user's session and after the units in `after`. Every value is escaped as systemd reads it;
// a control character anywhere (a line break would start another directive) is refused.
Result<std::string> systemdUnitText(const nlohmann::json& service, const std::filesystem::path& root,
                                    const std::vector<std::string>& after);

// Writes the unit, has systemd read it and enables it for the user's session.
Status installSystemdUnit(const nlohmann::json& service, const std::vector<std::string>& after);

// Stops, disables and removes the unit of a service, when it is there.
Status removeSystemdUnit(std::string_view service);

// systemctl --user start | stop --no-block; the unit's main process (0 while it has none).
Status startSystemdUnit(const std::string& unit);
Status stopSystemdUnit(const std::string& unit);
std::uint32_t systemdMainProcess(const std::string& unit);

}  // namespace platform
