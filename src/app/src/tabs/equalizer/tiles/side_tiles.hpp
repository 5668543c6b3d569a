#pragma once
// The Equalizer tab's side tiles and popups: EQ BANDS with the band table, the AUTOEQ tile with the
// preset section, the two send popups, and REVIEWER TARGETS. Each draws into the current window,
// which the tab's frame sizes for it. UI thread, inside a UI frame.

namespace zemb {
class EqualizerTab;
}

namespace zemb::equalizer {

// `height` 0: the rest of the current window.
void drawBandsTile(EqualizerTab& tab, float width, float height = 0.0f);
void drawBandTable(EqualizerTab& tab, float width, float height);
void drawPresetSection(EqualizerTab& tab, float width);

void drawAutoEqTile(EqualizerTab& tab, float width, float height = 0.0f);
void drawAutoEqSettings(EqualizerTab& tab, float width);
void drawAutoEqStatus(EqualizerTab& tab, float width);

// "SEND TO SYSTEM EQ" (drawn by the AUTOEQ tile) and "SEND CORRECTION" (drawn by the frame).
void drawSendPopup(EqualizerTab& tab);
void drawSendCorrectionPopup(EqualizerTab& tab);

void drawReviewerTargetsTile(EqualizerTab& tab, float width, float height = 0.0f);

}  // namespace zemb::equalizer
