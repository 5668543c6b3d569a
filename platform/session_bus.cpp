/*
 * Spares the process a D-Bus autolaunch that is bound to fail, by naming a bus address that is
 * refused at once for as long as a guard object lives.
 */
#include "platform/session_bus.hpp"

#include "platform/folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace platform {

namespace {

constexpr const char* kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
// The folder the D-Bus library runs dbus-launch from before it searches PATH.
constexpr const char* kLibraryLauncher = "/usr/bin/dbus-launch";

bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

bool launcherOnPath() {
    const auto path = nonEmptyEnvironmentVariable("PATH");
    if (!path) return false;
    std::size_t from = 0;
    // An empty entry means the current folder, and the "<=" lets a trailing one count: "/a:" tries
    // /a, then ".".
    while (from <= path->size()) {
        const std::size_t end = std::min(path->find(':', from), path->size());
        const std::string folder = path->substr(from, end - from);
        if (isExecutable((folder.empty() ? std::string(".") : folder) + "/dbus-launch")) return true;
        from = end + 1;
    }
    return false;
}

bool userBusSocketExists() {
    const auto runtime = nonEmptyEnvironmentVariable("XDG_RUNTIME_DIR");
    struct stat status {};
    return runtime && ::stat((*runtime + "/bus").c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace

bool sessionBusAutolaunchCannotSucceed() {
    // An address already in the environment settles it first, so a second guard inside the first
    // changes nothing.
    return !environmentVariable(kAddressVariable) && !userBusSocketExists() && !isExecutable(kLibraryLauncher) &&
           !launcherOnPath();
}

SessionBusWithoutAutolaunch::SessionBusWithoutAutolaunch() {
    // "disabled:" is no transport: the connection is refused before anything is started.
    if (sessionBusAutolaunchCannotSucceed())
        named_ = setEnvironmentVariable(kAddressVariable, std::string("disabled:")).ok();
}

SessionBusWithoutAutolaunch::~SessionBusWithoutAutolaunch() {
    // Only the guard that set the variable removes it, which leaves an address from elsewhere in
    // place.
    if (named_) setEnvironmentVariable(kAddressVariable, std::nullopt);
}

}  // namespace platform
