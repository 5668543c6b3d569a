/*
 * Draws the AutoEQ settings as a row of pills and a table of values that edit the caller's struct
 * in place, and wraps them in a popup with Apply and Cancel. Every draw also brings the struct
 * into a consistent state: symmetric gain limits, noRing off and repaired ranges. The popup
 * returns 0 while undecided, 1 for Apply and 2 for any other way of closing. Edits are already in
 * the struct by then, so a caller that wants Cancel to undo them must keep its own copy.
 */
#include "widgets/autoeq_settings_editor.hpp"

#include <algorithm>
#include <cmath>

#include "ui/imgui_compat.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/context_menu.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::widgets {

namespace {
const char* const kPreciseTip = "Precise has no limits.";
const char* const kRangeTip = "The range AutoEQ fits and places bands in.";
}  // namespace

bool makeGainLimitsSymmetric(AutoEQSettings& s) {
    // The wider side wins: -6 to +4 dB gives L = 6 and becomes -6 to +6 dB.
    const float L = std::max(s.maxGainDb, -s.minGainDb);
    if (s.minGainDb == -L && s.maxGainDb == L) return false;
    s.minGainDb = -L;
    s.maxGainDb = L;
    return true;
}

void repairAutoEQSettings(AutoEQSettings& s) {
    s.bands = clampAutoEQBandCount(s.bands);
    s.ringThreshold = sanitizeQ(s.ringThreshold);
    // Keeps the range at least 10 Hz wide by moving the upper end: 500 to 400 Hz becomes 500 to
    // 510 Hz.
    if (s.maxFreqHz < s.minFreqHz + 10) s.maxFreqHz = s.minFreqHz + 10;
    s = normalizeAutoEQSettings(s);
}

bool drawAutoEQSettingsValues(const Theme& theme, AutoEQSettings& s, ImVec4* pillRect, float width,
                              bool includeAutoPreamp) {
    const ImVec2 origin = ImGui::GetCursorPos();
    float w = width > 0 ? width : ImGui::GetContentRegionAvail().x;
    w = std::max(w, px(120));
    bool changed = false;
    // No control here shows noRing, so it is switched off and reported as a change, even if the
    // user touched nothing.
    if (s.noRing) {
        s.noRing = false;
        changed = true;
    }
    const bool precise = s.algorithm == 1;
    // The Precise pill gets a copy because the switch has to go through setPrecise below. The
    // other two pills point into s.
    bool preciseValue = precise;
    PillDesc pills[3] = {
        {"Precise", &preciseValue,
         precise ? "Precise: the closest fit, with no gain, Q or preamp limits."
                 : "Off: fits within your limits. On: the closest fit, with no gain, Q or preamp limits.",
         false},
        {"Shelves", &s.allowShelves, precise ? kPreciseTip : "At most one low shelf and one high shelf.", precise},
        {"Auto preamp", &s.autoPreamp, "Set the preamp from the EQ's headroom.", false},
    };
    // Auto preamp stands last, so a shorter span is enough to leave it out.
    const PillRowResult row = pillRow(theme, "##ae_pills", std::span(pills, includeAutoPreamp ? 3 : 2), origin, w);
    if (pillRect) *pillRect = ImVec4(row.itemMin[0].x, row.itemMin[0].y, row.itemMax[0].x, row.itemMax[0].y);
    if (row.clicked == 0) {
        s.setPrecise(!precise);
        changed = true;
    } else if (row.clicked > 0) {
        changed = true;
    }
    // Must precede the read of maxGainDb below, where one number stands for both limits.
    changed |= makeGainLimitsSymmetric(s);

    // Read again, because setPrecise may have just changed the mode and the cells should follow in
    // this same frame.
    const bool nowPrecise = s.algorithm == 1;
    // Local copies: the cells edit floats, bands is an integer, and the limit sets two fields.
    float bands = float(s.bands), limit = s.maxGainDb;
    const ValueCell cBands{"BANDS", &bands, 1, 64, 0.1f, "%.0f", nullptr, false};
    const ValueCell cPreamp{"MAX PREAMP",
                            &s.maxPreampDb,
                            0,
                            30,
                            0.1f,
                            "%.1f dB",
                            nowPrecise
                                ? kPreciseTip
                                : "The most the preamp may lower the volume. Fits keep their highest boost under "
                                  "this, for amplifiers without much headroom.",
                            nowPrecise};
    // LOW stops at 19990 so that the 10 Hz gap kept by repairAutoEQSettings still ends within
    // HIGH's 20000.
    const ValueCell cLow{"LOW", &s.minFreqHz, 10, 19990, 1, "%.0f Hz", kRangeTip, false};
    const ValueCell cHigh{"HIGH", &s.maxFreqHz, 20, 20000, 10, "%.0f Hz", kRangeTip, false};
    const ValueCell cLimit{"BAND LIMIT",
                           &limit,
                           0,
                           30,
                           0.1f,
                           "\xC2\xB1%.1f dB",
                           nowPrecise ? kPreciseTip : "The most any one band may boost or cut.",
                           nowPrecise};
    const ValueCell cQMin{"Q MIN",
                          &s.minQ,
                          0.2f,
                          10,
                          0.01f,
                          "%.2f",
                          nowPrecise ? kPreciseTip : "The widest peaking band. Shelves keep their own Q.",
                          nowPrecise};
    const ValueCell cQMax{
        "Q MAX",   &s.maxQ, 0.2f, 10, 0.01f, "%.2f", nowPrecise ? kPreciseTip : "The narrowest peaking band.",
        nowPrecise};
    const ValueCell cSmooth{"SMOOTHING", &s.smoothing, 0, 1, 0.01f, "%.2f", nullptr, false};
    const bool four = w >= px(360);
    const ValueCell wide[] = {cBands, cPreamp, cLow, cHigh, cLimit, cQMin, cQMax, cSmooth};
    // In two columns this order puts Q MIN and Q MAX side by side, as LOW and HIGH are.
    const ValueCell narrow[] = {cBands, cPreamp, cLow, cHigh, cQMin, cQMax, cLimit, cSmooth};
    const ImVec2 tableAt(origin.x, origin.y + row.height + px(6));
    const RowResult table =
        valueRow(theme, "##ae_values", four ? std::span(wide) : std::span(narrow), tableAt, w, four ? 4 : 2);
    if (table.changed) {
        // Only the two copies need writing back: 24.6 bands becomes 25, and a limit of 7.5 becomes
        // -7.5 and +7.5 dB.
        s.bands = int32_t(std::lround(bands));
        s.minGainDb = -limit;
        s.maxGainDb = limit;
        changed = true;
    }
    ImGui::SetCursorPos(ImVec2(origin.x, tableAt.y + table.height));
    // Moving the cursor alone does not reliably grow the window's content; this item makes it
    // include the table.
    ImGui::Dummy(ImVec2(w, 1));
    // Runs on every draw, after the edits. Its corrections are not part of the returned flag.
    repairAutoEQSettings(s);
    return changed;
}

int drawAutoEQSettingsPopup(const Theme& theme, const char* id, bool* open, AutoEQSettings& settings) {
    if (!open || !*open) return 0;
    PopoutDesc desc;
    const ImVec2 vp = ImGui::GetMainViewport()->Pos;
    desc.position = ImVec2(vp.x + px(80), vp.y + px(80));
    desc.positionCondition = ImGuiCond_FirstUseEver;
    desc.size = ImVec2(px(560), px(650));
    desc.ownPlatformWindow = true;
    // A false result with *open still set means there is nothing to draw this frame, not that the
    // user cancelled.
    if (!beginPopout(theme, id, "AUTOEQ SETTINGS", open, desc)) return *open ? 0 : 2;
    // Only clears the flag; the rest of the frame is still drawn so that every begin and push gets
    // its end.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows) && imgui_compat::namedKeyPressed(ImGuiKey_Escape))
        *open = false;
    int result = 0;
    pushControlStyle(theme);
    // Leaves px(42) under the scrolling body for the buttons, but keeps the body at least px(80)
    // tall.
    ImGui::BeginChild("##autoeq_settings_body", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - px(42), px(80))));
    drawAutoEQSettingsValues(theme, settings, nullptr, 0, true);
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(1, px(4)));
    if (styledButton(theme, "Apply", true, px(80))) {
        *open = false;
        result = 1;
    }
    ImGui::SameLine(0, controlGap());
    if (styledButton(theme, "Cancel", false, px(80))) {
        *open = false;
        result = 2;
    }
    popControlStyle();
    endPopout(false);
    // Turns closing by Escape, or by the window itself, into a cancel.
    if (result == 0 && !*open) result = 2;
    return result;
}

bool preampMenuItems(bool offerAutoPreamp, bool autoPreampChecked, std::function<void(int32_t)> chosen) {
    MenuItem items[2] = {{kPreampMenuRecalculate, "Recalculate preamp", true, false},
                         {kPreampMenuAutoPreamp, "Auto-Preamp", true, autoPreampChecked}};
    // The items are a view of a local array while the callback may run later, so the lambda
    // captures nothing but chosen.
    return requestContextMenu(std::span(items, offerAutoPreamp ? 2 : 1), [chosen = std::move(chosen)](int32_t id) {
        // Id 0 is treated as no choice and is not passed on.
        if (id != 0 && chosen) chosen(id);
    });
}

}  // namespace zemb::widgets
