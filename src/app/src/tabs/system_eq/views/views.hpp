#pragma once
// The System EQ page's views: each draws one region with the immediate-mode UI and changes the
// tab's document through its edit marks. UI thread, inside the page's window.
#include "tabs/system_eq/model/list_search_index.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "widgets/containers.hpp"

namespace zemb::system_eq {

// Pixel size at the tab's interface scale.
float px(const SystemEQTab& tab, float pixels);

// The "PROFILES" tile: the "+ New" button, the search of a long list and the profile rows.
void drawProfilesColumn(SystemEQTab& tab, float width, float height);
// A profile's colour in drawing order (red in the low byte), opaque; the theme's accent for a
// profile without one, the graph's target colour for none.
std::uint32_t profileDrawColor(const Theme& theme, const Profile* profile);
// Above `threshold` rows: the search field over the index's query, the index refreshed and
// filtered, and the field's height; otherwise the query emptied, every row shown and 0.
float drawListSearchBox(const Theme& theme, const char* id, const char* hint, float width, std::size_t threshold,
                        const std::vector<std::string>& names, ListSearchIndex& index);
// The text of an empty list area: the message at 42 % of its height, the detail below it.
void drawEmptyListMessage(const SystemEQTab& tab, const Theme& theme, const char* message, const char* detail,
                          float width, float height);
// The "APPLY" tile and the height the page gives it.
float outputBarHeight(const SystemEQTab& tab);
void drawOutputBar(SystemEQTab& tab, float width, float height);
// The "EQ PRESETS" tile of the selected profile, then the two dialogs below.
void drawPresetsList(SystemEQTab& tab, float width, float height);
// The "SAVE PRESET AS" dialog of the preset editor's Save As, while it is open.
void drawSavePresetAsPopup(SystemEQTab& tab);
// The "UNSAVED CHANGES" prompt of a preset switch, while one is pending.
void drawUnsavedChangesPopup(SystemEQTab& tab);
void drawResponseGraph(SystemEQTab& tab, float width, float height);
void drawBandsTile(SystemEQTab& tab, float width, float height);
// The bands tile's title: "EQ BANDS", or the side of the correction being edited.
const char* bandsTileTitle(const SystemEQTab& tab);
// Erases a band of the edited list and saves at once; the selection follows its band (none when
// it was the erased one), and no band stays hovered, highlighted or temporarily disabled.
void eraseEditedBand(SystemEQTab& tab, std::vector<EQBand>& bands, std::int32_t index);
// The bottom strip: the bands tile, then the noise, convolution and other-effects tiles.
void drawTileStrip(SystemEQTab& tab, float width, float height);
void drawNoiseTile(SystemEQTab& tab, float width, float height);
void drawResonancePanel(SystemEQTab& tab, float left, float top, float width);
void drawConvolutionTile(SystemEQTab& tab, float width, float height);
void drawConvolutionFileDialogs(SystemEQTab& tab);
void drawAdditionalProcessingTile(SystemEQTab& tab, float width, float height);
// Opens a tile's scroll region below its frame; the caller ends it with endTileScroll.
struct TileScroll {
    float left = 0.0f;   // row indent
    float top = 0.0f;    // first row
    float width = 0.0f;  // row width
};
TileScroll beginTileScroll(SystemEQTab& tab, const char* id, const widgets::TileFrameResult& frame,
                           float minimumRowWidth);
void endTileScroll();
void drawCorrectionsList(SystemEQTab& tab, float width, float height);
// The channel-correction dialog of a dropped left/right pair, while it is open.
void drawChannelCorrectionPanel(SystemEQTab& tab);

}  // namespace zemb::system_eq
