#pragma once
// Small helpers of the shell that the whole program uses: the UI clock, UTF-16 to UTF-8,
// registry font-name clean-up, the outline-width clamp and two appearance probes. (Text
// trimming is the sources' `trimWhitespace`, which leaves vertical tabs and form feeds.)
#include <filesystem>
#include <string>
#include <string_view>

#include "ui/font_roles.hpp"  // widgets::clampBorderWidth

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
// Opens a file, a folder or an address with the desktop's default application; false when the
// text is empty or the opener could not be started.
bool shellOpen(const std::filesystem::path& path);
bool shellOpenUtf8(const std::string& text);

}  // namespace zemb
