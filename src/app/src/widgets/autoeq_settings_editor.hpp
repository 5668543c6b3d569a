// The AutoEQ settings editor: a row of toggle pills above a table of eight value fields, editing an
// AutoEQSettings in place and keeping it consistent; its pop-out form for the System EQ batch; and
// the preamp context menu.
#pragma once

#include <cstdint>
#include <functional>

#include <imgui.h>

#include "autoeq/autoeq_settings.hpp"
#include "ui/theme.hpp"

namespace zemb::widgets {

bool drawAutoEQSettingsValues(const Theme& theme, AutoEQSettings& settings, ImVec4* pillRect, float width,
                              bool includeAutoPreamp);
// 0 nothing, 1 Apply, 2 Cancel or closed.
int drawAutoEQSettingsPopup(const Theme& theme, const char* id, bool* open, AutoEQSettings& settings);
// The two gain limits made symmetric around 0; true when they changed.
bool makeGainLimitsSymmetric(AutoEQSettings& settings);
// The repairs that follow every edit: band count, frequency order and the settings' own normal form.
void repairAutoEQSettings(AutoEQSettings& settings);

enum : int32_t { kPreampMenuNothing = 0, kPreampMenuRecalculate = 1, kPreampMenuAutoPreamp = 2 };
// Opens the preamp menu; `chosen` receives 1 (Recalculate preamp) or 2 (Auto-Preamp) on a later
// frame, never when the menu is dismissed. False when no menu service is installed.
bool preampMenuItems(bool offerAutoPreamp, bool autoPreampChecked, std::function<void(int32_t)> chosen);

}  // namespace zemb::widgets
