#pragma once
// The settings window's section titles and sub-headings: one look for every section, the
// Tallomir viewer's included.
#include <imgui.h>

#include "ui/theme.hpp"

namespace zemb {

// A section's title in `colour`, then a separator and spacing.
void settingsSectionTitle(const char* title, ImU32 colour);
// A section's title in the primary text colour made opaque.
void settingsSectionTitle(const Theme& theme, const char* title);
// A sub-heading in the secondary text colour made opaque, then spacing.
void settingsSubHeading(const Theme& theme, const char* text);

}  // namespace zemb
