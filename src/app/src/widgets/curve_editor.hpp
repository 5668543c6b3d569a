// The shared curve-editor popup: a curve's name, tilt, offset, smoothing, source, coupler and
// colour, with a column of action buttons; and the "Add temporary target" submenu that lists the
// System EQ profiles. The widgets know nothing of measurements or targets: the caller fills a
// description every frame and applies the returned result itself. UI thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "measurements/viewing_compensation.hpp"
#include "native_ui/popup_menu.hpp"
#include "ui/theme.hpp"

namespace zemb::widgets {

struct CurveEditorSpec {
    ImVec2 anchor{0.0f, 0.0f};  // wanted top-left corner, screen pixels
    bool openRequest = false;   // open the popup in this frame
    bool readOnly = false;      // the name cannot be edited; a hint under the tilt row
    bool isTarget = false;      // default title "TARGET" instead of "MEASUREMENT"
    bool showAddTemporaryTarget = false;
    char* nameBuffer = nullptr;  // zero-terminated UTF-8
    std::size_t nameCapacity = 0;
    float tiltDbPerOct = 0.0f;
    float offsetDb = 0.0f;
    const std::uint32_t* palette = nullptr;  // 0xRRGGBBAA swatches of the colour tile
    std::size_t paletteCount = 0;            // 0: no colour tile
    float* wheelRgb = nullptr;               // three floats 0..1; null: no colour wheel
    std::uint32_t currentColor = 0;          // the swatch of this colour (alpha ignored) is outlined
    bool showDuplicate = false;
    bool showExportAs = false;
    bool showBake = false;
    const char* const* extraActions = nullptr;
    std::size_t extraActionCount = 0;
    const char* const* smoothingOptions = nullptr;
    std::size_t smoothingCount = 0;  // 0: no smoothing row
    int smoothingIndex = 0;
    const char* const* sourceOptions = nullptr;
    std::size_t sourceCount = 0;  // 0: no source row
    int sourceIndex = 0;
    int coupler = -1;  // 0 Unspecified, 1 IEC 711, 2 B&K 5128; -1 no coupler row
    bool couplerEditable = true;
    const char* couplerTooltip = nullptr;
    bool showTiltOffset = true;
    bool showMoreOptions = true;
    bool showDelete = false;
    const char* title = nullptr;  // null: "TARGET" or "MEASUREMENT"
};

struct CurveEditorResult {
    bool tiltChanged = false;
    bool offsetChanged = false;
    bool nameCommitted = false;
    bool moreOptions = false;
    bool deleteRequested = false;
    bool exportAs = false;
    bool bake = false;
    bool addTemporaryTarget = false;
    bool colorChanged = false;
    bool duplicate = false;
    bool smoothingChanged = false;
    bool couplerChanged = false;
    bool sourceChanged = false;
    std::uint32_t color = 0;  // 0xRRGGBBAA when colorChanged
    float tiltDbPerOct = 0.0f;
    float offsetDb = 0.0f;
    int smoothingIndex = 0;
    int coupler = -1;
    int sourceIndex = 0;
    int extraAction = -1;
    float contentHeight = 0.0f;

    // An action that ends the editing: the popup closes.
    bool closesPopup() const;
};

// The measured content height of each kind of editor: 0 measurement, 1 target, 2 a "PROFILE"
// title, 3 any other title. The next opening of a kind is sized from it.
extern std::array<float, 4> curveEditorHeights;

int curveEditorKind(const CurveEditorSpec& desc);
// The popup's size before it is fitted to the work area.
ImVec2 curveEditorSize(const Theme& theme, const CurveEditorSpec& desc);
// The size cut to the work area and the anchor moved so that the whole popup lies inside it.
std::pair<ImVec2, ImVec2> fitPopupToArea(ImVec2 anchor, ImVec2 size, ImVec2 areaMin, ImVec2 areaMax);
// The result before any input: the description's current values.
CurveEditorResult initialCurveEditorResult(const CurveEditorSpec& desc);

// The popup while *open; clears *open when it closes.
CurveEditorResult curveEditor(const Theme& theme, bool* open, const CurveEditorSpec& desc);
// The editor tile's body: name field, value rows and buttons.
void curveEditorActions(const Theme& theme, const CurveEditorSpec& desc, CurveEditorResult& result);
// The "COLOR" tile's body: the optional colour wheel and the swatches.
void curveColorPicker(const Theme& theme, const CurveEditorSpec& desc, CurveEditorResult& result);

// The "Add temporary target" submenu of the System EQ profiles.
struct TemporaryTargetMenu {
    static constexpr std::uint32_t kFirstCommand = 30000;

    std::function<std::vector<std::pair<std::string, std::string>>()> listProfiles;        // (id, name)
    std::function<bool(const std::string& profileId, const ComparisonTarget&)> addTarget;  // set: available
    std::vector<std::pair<std::string, std::string>> profiles;  // as last listed by appendItems

    void appendItems(std::vector<native_ui::NativeMenuItem>& items);
    // The profile a command names, or "" (also for 0, nothing chosen).
    std::string profileIdForCommand(std::uint32_t id) const;
    // Shows the profiles alone at the pointer; the menu answers on a later frame, so the chosen
    // profile id ("" for none) reaches `chosen` then.
    void chooseProfile(std::function<void(const std::string&)> chosen);
};

}  // namespace zemb::widgets
