#pragma once
// The System EQ page's views: each draws one region with the immediate-mode UI and changes the
// tab's document through its edit marks. UI thread, inside the page's window.
#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb::system_eq {

// Pixel size at the tab's interface scale.
float px(const SystemEQTab& tab, float pixels);

void drawProfilesColumn(SystemEQTab& tab, float width, float height);
void drawOutputBar(SystemEQTab& tab, float width);
void drawPresetsList(SystemEQTab& tab, float width, float height);
// The "UNSAVED CHANGES" prompt of a preset switch, while one is pending.
void drawUnsavedChangesPopup(SystemEQTab& tab);
void drawResponseGraph(SystemEQTab& tab, float width, float height);
void drawBandsTile(SystemEQTab& tab, float width, float height);
void drawCorrectionsList(SystemEQTab& tab, float width, float height);

}  // namespace zemb::system_eq
