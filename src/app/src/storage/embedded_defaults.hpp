#pragma once
// The default documents the program carries in itself, used when the installation's own are
// missing or unusable: the default theme, the default graph display settings and the default
// settings. UTF-8 JSON texts, parsed by their users whenever needed.
#include <string_view>

namespace zemb {

std::string_view defaultThemeText();
std::string_view defaultGraphDisplayText();
std::string_view defaultSettingsText();

}  // namespace zemb
