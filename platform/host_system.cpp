/*
 * Describes the running system in one line and picks the desktop's screenshot key. The text
 * function without parameters collects the kernel release and an os-release path, then leaves the
 * joining to its two-parameter form, which reads the file through a private helper. The key lookup
 * stands apart and depends on one environment variable. A part that cannot be found comes back
 * empty.
 */
#include "host_system.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

// PRETTY_NAME of an os-release file, unquoted; empty when missing.
std::string osReleasePrettyName(const std::filesystem::path& osRelease) {
    std::ifstream in(osRelease);
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view key = "PRETTY_NAME=";
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        // Quotes come off only as a matching pair; the size test keeps a lone quote character,
        // which is both front and back, from being stripped.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

}  // namespace

std::string hostSystemText(const std::filesystem::path& osRelease, std::string_view kernelRelease) {
    std::string text = osReleasePrettyName(osRelease);
    if (!kernelRelease.empty()) {
        if (!text.empty()) text += ", ";
        text += "Linux ";
        text += kernelRelease;
    }
    return text;
}

std::string hostSystemText() {
    utsname names{};
    const std::string kernel = uname(&names) == 0 ? names.release : "";
    // os-release lives in /etc, or only in /usr/lib on some systems.
    const std::filesystem::path etc = "/etc/os-release";
    return hostSystemText(std::filesystem::exists(etc) ? etc : std::filesystem::path("/usr/lib/os-release"), kernel);
}

std::string desktopScreenshotKey() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktop) return {};
    // A colon-separated list, e.g. "ubuntu:GNOME".
    std::string_view list = desktop;
    while (!list.empty()) {
        const auto colon = list.find(':');
        // Without a colon this takes the whole remainder, so the last name is still compared.
        const auto name = list.substr(0, colon);
        if (name == "GNOME") return "Print";
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return {};
}

}  // namespace platform
