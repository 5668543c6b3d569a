#pragma once
// Small helpers of the shell that the whole program uses: the UI clock, UTF-16 to UTF-8,
// registry font-name clean-up, the outline-width clamp, two appearance probes and opening with
// the desktop. (Text trimming is the sources' `trimWhitespace`, which leaves vertical tabs and
// form feeds.)
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/font_roles.hpp"  // widgets::clampBorderWidth

namespace platform {
class DesktopOpenings;
}

namespace zemb {

// The UI clock: the platform tick counter in seconds. The clock of the frame loop, the
// frame-wake scheduler, toasts and every UI timer.
double secondsNow();

// Strict UTF-16 to UTF-8: an unpaired surrogate raises std::system_error.
std::string wideToUtf8(std::u16string_view text);
// Lenient UTF-16 to UTF-8: invalid units become the replacement character.
std::string wideToUtf8Lenient(std::u16string_view text);

// Whether the system asks applications for the dark appearance.
bool systemUsesDarkAppTheme();
// Whether the system has client-area animations switched off.
bool systemReducesAnimations();
// Opens a file, a folder or an address with the desktop's default application and waits for the
// opener's answer (at most platform::kDesktopOpenerAnswerLimit): false when the text is empty, the
// opener could not be started or it answered with a failure. A frame never calls these; the
// program opens through makeShellOpenings, whose workers do.
bool shellOpen(const std::filesystem::path& path);
bool shellOpenUtf8(const std::string& text);
// Openings whose workers open each target with shellOpen, then call `wake`.
std::shared_ptr<platform::DesktopOpenings> makeShellOpenings(std::function<void()> wake);

}  // namespace zemb
