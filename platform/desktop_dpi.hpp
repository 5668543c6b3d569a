#pragma once
// The scale the desktop asks programs to draw at, in dots per inch (96 is 100 %). Where Windows
// gives each monitor its own DPI, this desktop offers one setting for all: the X resource
// "Xft.dpi", which desktop environments set from their display-scale choice.
#include <cstdint>
#include <optional>

namespace platform {

// "Xft.dpi" as the X server holds it now (the root window's resources, read afresh on each
// call); nothing without an X display or when the resource is unset or not a positive number.
std::optional<std::uint32_t> desktopFontDpi();

// A screen's measured resolution as a Windows display scale: the nearest multiple of 24 DPI
// (25 % steps), at least 96, so a screen measured at 100 DPI draws at 100 %.
std::uint32_t displayScaleDpi(double measuredDpi);

}  // namespace platform
