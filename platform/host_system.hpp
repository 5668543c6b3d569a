#pragma once
// Facts about the machine the program really runs on, for texts that tell the user about it.
// (The Windows version the stand-ins report, machine.json, stays what compatibility checks read.)
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64": the distribution's pretty name from
// os-release and the kernel's release; either part alone when only it is known; empty when
// neither is.
std::string hostSystemText();

// The same from a given os-release file and kernel release (for tests).
std::string hostSystemText(const std::filesystem::path& osRelease, std::string_view kernelRelease);

// The key the running desktop takes a screenshot to the clipboard with ("Print" on GNOME, whose
// screenshot tool copies every shot), or empty when the desktop has no such key we know of.
std::string desktopScreenshotKey();

}  // namespace platform
