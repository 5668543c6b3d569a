// "NOISE": the test signal played through the program's own output, limited to the regions chosen
// on the graph, and below it the resonance panel of the audio arriving at the endpoint.
#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "tabs/system_eq/runtime/test_signal.hpp"
#include "tabs/system_eq/tiles/effect_rules.hpp"
#include "tabs/system_eq/tiles/resonance_analysis.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::system_eq {

namespace {

// The position in this table is the kind number: the button loop passes its index to setKind and
// compares it with kind(). Reordering the names changes which signal each button selects, and
// index 1, Pink Noise, is also the one Play falls back to.
const char* const kKinds[] = {"Sine Sweep", "Pink Noise", "White Noise", "Brown Noise"};
// Runs parallel to kNoiseSlopes. The combo works with an index and the other table turns it into
// dB per octave, so index 2 shows "48 dB/oct" and stores 48. The loop and the combo below both
// count four entries.
const char* const kSlopeNames[] = {"12 dB/oct", "24 dB/oct", "48 dB/oct", "96 dB/oct"};
constexpr int kNoiseSlopes[] = {12, 24, 48, 96};

}  // namespace

// Lays the rows out from top to bottom with a running y in the scroll area's coordinates. Each
// control writes to the test signal first and calls updateNoiseSignal afterwards. The resonance
// panel is drawn before endTileScroll, so it scrolls with the rest.
void drawNoiseTile(SystemEQTab& tab, float width, float height) {
    const Theme& theme = currentTheme().theme();
    widgets::TileFrameDesc frame;
    frame.title = "NOISE";
    frame.width = width;
    frame.height = height;
    const widgets::TileFrameResult box = widgets::drawTileFrame(theme, frame);
    const TileScroll row = beginTileScroll(tab, "##noise_body", box, 120.0f);
    const float gap = px(tab, 5), buttonH = px(tab, 26);
    float y = row.top;

    TestSignal& noise = tab.testSignal();
    for (int kind = 0; kind < 4; ++kind) {
        ImGui::SetCursorPos(ImVec2(row.left, y));
        if (widgets::styledButton(theme, kKinds[kind], noise.kind() == kind, row.width, buttonH)) {
            noise.setKind(kind);
            noise.updateNoiseSignal();
        }
        y += buttonH + gap;
    }
    // The loop leaves y a gap of 5 below the last button; taking that gap off again puts the label
    // 3 scaled pixels under it.
    y += px(tab, 3) - gap;
    ImGui::SetCursorPos(ImVec2(row.left, y));
    ImGui::TextDisabled("%s", noiseRangeLabel(noise.regions().size()).c_str());
    y += ImGui::GetTextLineHeight() + gap;

    // The slider works in percent and the signal in a fraction: 0.25 is shown as 25%, and a slider
    // at 40 stores 0.4.
    float volume = noise.volume() * 100.0f;
    if (widgets::valueSliderRow(theme, "##noise_volume", "Volume", &volume, 0.0f, 100.0f, "%.0f%%", ImVec2(row.left, y),
                                row.width, px(tab, 52), px(tab, 22), {25.0f, true})
            .changed) {
        noise.setVolume(std::clamp(volume / 100.0f, 0.0f, 1.0f));
        noise.updateNoiseSignal();
    }
    y += px(tab, 22) + gap;

    // Stays -1 when the stored slope is none of the four. The slope >= 0 test after the combo then
    // keeps -1 from being used as an index into kNoiseSlopes.
    int slope = -1;
    for (int i = 0; i < 4; ++i)
        if (kNoiseSlopes[i] == noise.filterSlope()) slope = i;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float labelW = ImGui::CalcTextSize("Filter slope").x + px(tab, 14);
    // Room for the label, a slope name, the arrow button (one frame height) and the padding on
    // both sides, but no more than the row has.
    const float comboW = std::min(row.width, labelW + ImGui::CalcTextSize("96 dB/oct").x + ImGui::GetFrameHeight() +
                                                 2.0f * style.FramePadding.x);
    widgets::pushControlStyle(theme);
    if (widgets::comboRow(theme, "##noise_filter_slope", "Filter slope", &slope, kSlopeNames, 4, ImVec2(row.left, y),
                          comboW, labelW)
            .changed &&
        slope >= 0) {
        noise.setFilterSlope(kNoiseSlopes[slope]);
        noise.updateNoiseSignal();
        // Of the settings in this tile only the slope asks for the layout to be saved; the kind
        // and volume handlers do not.
        tab.saveLayout();
    }
    widgets::popControlStyle();
    y += ImGui::GetFrameHeight() + gap;

    ImGui::SetCursorPos(ImVec2(row.left, y));
    // ImGui takes the button's identity from the part after ###, so it remains the same item while
    // its label changes between Play and Stop.
    if (widgets::styledButton(theme, noise.playing() ? "Stop###noise_play" : "Play###noise_play", noise.playing(),
                              row.width, buttonH)) {
        noise.setPlaying(!noise.playing());
        // A negative kind matches none of the four buttons, so Pink Noise is chosen. This comes
        // before updateNoiseSignal so that one update carries both the kind and the playing state.
        if (noise.kind() < 0) noise.setKind(1);
        noise.updateNoiseSignal();
    }
    y += buttonH + gap;
    // The player can be null, hence the test before ok(). The error line takes room only when
    // there is a text for its tooltip, and then pushes the resonance panel down.
    if (noise.player() && !noise.player()->ok()) {
        const std::string error = noise.player()->errorText();
        if (!error.empty()) {
            ImGui::SetCursorPos(ImVec2(row.left, y));
            ImGui::TextDisabled("Audio unavailable");
            if (ImGui::IsItemHovered()) widgets::tooltip(theme, error);
            y += ImGui::GetTextLineHeight() + gap;
        }
    }
    drawResonancePanel(tab, row.left, y, row.width);
    endTileScroll();
}

// Draws the two buttons, then either one message or the result rows. It reports no height back to
// the caller, so anything placed below it would need its own way to find the end.
void drawResonancePanel(SystemEQTab& tab, float left, float top, float width) {
    if (!tab.resonance().available()) return;
    const Theme& theme = currentTheme().theme();
    const float buttonH = px(tab, 20), clearW = px(tab, 78), gap = px(tab, 4);
    ImGui::SetCursorPos(ImVec2(left, top));
    const char* label =
        tab.resonance().running() ? "Stop Analysis###resonance_toggle" : "Find Resonances###resonance_toggle";
    // The toggle gets what Clear and the gap leave over: in a row of 200 at scale 1 that is 200 -
    // 78 - 4 = 118. It does not shrink below 40.
    if (widgets::styledButton(theme, label, tab.resonance().running(), std::max(width - clearW - gap, px(tab, 40)),
                              buttonH))
        tab.resonance().toggleResonanceAnalysis();
    if (ImGui::IsItemHovered())
        widgets::tooltip(theme, "Analyses the audio arriving at this endpoint BEFORE any processing - not the EQ'd "
                                "output, and not a file opened here. Play something and the strongest resonances are "
                                "ranked below.");
    ImGui::SameLine(0, gap);
    if (widgets::styledButton(theme, "Clear###resonance_clear", false, clearW, buttonH))
        tab.resonance().clearResonanceResults();
    if (ImGui::IsItemHovered())
        widgets::tooltip(theme, "Forgets every result, including the high-confidence ones that are kept even after they "
                                "stop being heard.");
    float y = top + buttonH + gap;
    ImGui::SetCursorPos(ImVec2(left, y));
    if (tab.resonance().unavailable()) {
        ImGui::TextDisabled("Analysis unavailable");
        if (ImGui::IsItemHovered())
            widgets::tooltip(theme, "This endpoint's runtime file has no analysis region. Apply the endpoint again to "
                                    "recreate it.");
        return;
    }
    // Emptiness is tested before the running state, so results still held after a stop stay
    // listed; "Listening..." appears only for a running analysis without results.
    if (tab.resonance().results().empty()) {
        if (tab.resonance().running()) ImGui::TextDisabled("Listening...");
        return;
    }
    // Takes the first six in the order results() gives them; nothing is sorted here.
    const std::size_t shown = std::min<std::size_t>(tab.resonance().results().size(), 6);
    for (std::size_t i = 0; i < shown; ++i) {
        const ResonanceResult& r = tab.resonance().results()[i];
        const float confidence = std::clamp(r.confidence, 0.0f, 1.0f) * 100.0f;
        char line[96];
        // Without a positive width the "wide" part is left out instead of showing a zero.
        if (r.widthHz > 0.0f)
            std::snprintf(line, sizeof line, "%s  %2.0f%%   %s wide", formatResonanceFrequency(r.frequencyHz).c_str(),
                          double(confidence), formatResonanceFrequency(r.widthHz).c_str());
        else
            std::snprintf(line, sizeof line, "%s  %2.0f%%", formatResonanceFrequency(r.frequencyHz).c_str(),
                          double(confidence));
        ImGui::SetCursorPos(ImVec2(left, y));
        ImGui::PushStyleColor(ImGuiCol_Text, r.kept ? theme.accent : theme.textPrimary);
        ImGui::TextUnformatted(line);
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered())
            widgets::tooltipf(theme,
                              "%.1f Hz\nConfidence %.0f%%%s\n%.1f dB above its neighbourhood\nSeen in %.0f%% of the "
                              "remembered window",
                              double(r.frequencyHz), double(confidence), r.kept ? "  (kept)" : "",
                              double(r.prominenceDb), double(std::clamp(r.presence, 0.0f, 1.0f) * 100.0f));
        y += ImGui::GetTextLineHeight() + px(tab, 1);
    }
}

}  // namespace zemb::system_eq
