// "OTHER EFFECTS": pitch, crossfeed with the channel swap, and the bass-modulation effect. Edits
// change the configuration and mark it edited; the publication carries them to the endpoint.
#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "audio_backend/system_eq_support.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/endpoint/endpoint_reports.hpp"
#include "tabs/system_eq/tiles/effect_rules.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/value_controls.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace zemb::system_eq {

namespace {

// Advances the caller's y by a single line height plus the gap, so the text has to fit on one
// line.
void disabledText(const Theme& theme, float x, float& y, float gap, const char* text) {
    ImGui::SetCursorPos(ImVec2(x, y));
    ImGui::PushStyleColor(ImGuiCol_Text, theme.textDisabled);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    y += ImGui::GetTextLineHeight() + gap;
}

// Takes y from the cursor that the header leaves behind, so the header's own height decides where
// the section's rows start. The hover test refers to the item drawn last and therefore has to
// follow the header directly.
void sectionHeader(const Theme& theme, float x, float& y, float gap, const char* title, const char* tip) {
    ImGui::SetCursorPos(ImVec2(x, y));
    widgets::headerText(theme, title);
    if (tip && ImGui::IsItemHovered()) widgets::tooltip(theme, tip);
    y = ImGui::GetCursorPosY() + gap;
}

// The tallest of the status area's texts, each wrapped at the row width as it is drawn.
float vibrolanStatusHeight(float wrapWidth) {
    // The wrap width has to be the one used for drawing, or the reserved height would not fit the
    // text; drawVibrolan passes row.width and wraps at row.left + row.width.
    const auto height = [wrapWidth](const char* text) { return ImGui::CalcTextSize(text, nullptr, false, wrapWidth).y; };
    const VibrolanStatusSizing& sizing = vibrolanStatusSizing();
    float tallest = 0.0f;
    for (const char* message : sizing.messages) tallest = std::max(tallest, height(message));
    // The processing lines stand below one another, so their heights add up, starting from an
    // allowance for item spacing. Each line counts with the taller of its two variants: 17 and 34
    // pixels add 34.
    float processing = 2.0f * ImGui::GetStyle().ItemSpacing.y;
    for (const auto& line : sizing.processingLines) processing += std::max(height(line[0]), height(line[1]));
    return std::max(tallest, processing);
}

// Returns whether the pitch changed.
bool drawPitch(SystemEQTab& tab, const Theme& theme, const TileScroll& row, float& y) {
    AdditionalProcessingSettings& ap = tab.library().config().additionalProcessing;
    const float gap = px(tab, 6), label = px(tab, 52), sliderH = px(tab, 22);
    sectionHeader(theme, row.left, y, gap, "PITCH", nullptr);
    bool changed = false;
    // Clamped for the slider only. A stored -8 is shown as -6 but stays -8 in the configuration
    // until the slider is moved.
    float semitones = static_cast<float>(std::clamp(ap.pitchSemitones, -6, 0));
    if (widgets::valueSliderRow(theme, "##St", "St", &semitones, -6.0f, 0.0f, "%+.0f st", ImVec2(row.left, y), row.width,
                                label, sliderH, {0.0f, true})
            .changed) {
        applySemitoneEdit(ap, semitones);
        changed = true;
    }
    y += sliderH + gap;
    // Read again after the semitone slider, so that an edit made there already sets the limits of
    // the cents slider in this frame.
    const std::int32_t shownSemitones = std::clamp(ap.pitchSemitones, -6, 0);
    const CentsRange range = centsSliderRange(shownSemitones);
    // Clamping does not remove a NaN, so a value that is not finite is shown as 0. The stored
    // value is left alone until an edit.
    float cents = std::isfinite(ap.pitchCents) ? std::clamp(ap.pitchCents, -99.0f, 99.0f) : 0.0f;
    if (widgets::valueSliderRow(theme, "##Cts", "Cts", &cents, range.low, range.high, "%+.1f cts", ImVec2(row.left, y),
                                row.width, label, sliderH, {0.0f, true})
            .changed) {
        applyCentsEdit(ap, cents);
        changed = true;
    }
    y += sliderH + gap;
    // Uses the stored values, not the clamped ones on the sliders. A stored setting outside the
    // supported range is thus reported below instead of being hidden by a slider at its limit.
    const PitchTotal total = pitchTotalCents(ap.pitchSemitones, ap.pitchCents, static_cast<int>(ap.pitchQualityMode));
    ImGui::SetCursorPos(ImVec2(row.left, y));
    if (!total.valid) {
        ImGui::TextColored(ImVec4(0.95f, 0.42f, 0.32f, 1.0f), "Unsupported by Pitch Shift");
        if (ImGui::IsItemHovered())
            widgets::tooltipf(theme,
                              "Stored value retained: %d st, %+.1f cents, quality %u.\nPitch Shift supports a combined "
                              "-600 through 0 cents.\nNo legacy pitch algorithm will be selected automatically.",
                              ap.pitchSemitones, double(ap.pitchCents), ap.pitchQualityMode);
        y += ImGui::GetTextLineHeight() + gap;
        // Leaves out the latency line, but still passes on an edit made above so that the tile
        // marks it.
        return changed;
    }
    const LivePitchStatus& live = tab.endpointReports().reportedLivePitch();
    // Compares the requested total and quality with what the endpoint reports as live, and takes a
    // pending publication into account.
    const bool applied = pitchRequestApplied(total, static_cast<int>(ap.pitchQualityMode), tab.publisher().publishPending(),
                                             live.applied, live.cents, static_cast<int>(live.qualityMode));
    // The reported latency counts only when the live pitch is enabled, applied and supported and
    // its prepared generation equals the current one. Generation 0 is not accepted, so two zeros
    // do not pass as a match. Otherwise 0 ms is shown.
    const bool acknowledged = live.enabled && live.applied && live.supported && live.generation != 0 &&
                              live.preparedGeneration == live.generation;
    const float latency = applied && acknowledged ? live.latencyMs : 0.0f;
    char text[64];
    // Only a lowered pitch can be pending here; a total of 0 cents goes to the latency text even
    // before it is applied.
    if (total.cents < 0.0f && !applied)
        std::snprintf(text, sizeof text, "Pitch latency: pending live DSP");
    else
        std::snprintf(text, sizeof text, "Pitch latency: %.1f ms", double(latency));
    disabledText(theme, row.left, y, gap, text);
    return changed;
}

// Writes edits straight into the configuration and returns whether there were any; marking them is
// left to the tile. The section's top is remembered before the header so that the hover area
// further down includes the header.
bool drawCrossfeed(SystemEQTab& tab, const Theme& theme, const TileScroll& row, float& y) {
    const float gap = px(tab, 6), label = px(tab, 52);
    const float sectionTop = y;
    sectionHeader(theme, row.left, y, gap, "CROSSFEED / STEREO",
                  "0% is stereo, 100% is mono within the range. Stereo outputs only.");
    const EndpointDeviceFormat& format = tab.outputEndpoint().endpointFormat();
    // Zero channels counts as unknown and gives no notice. The notice only informs: the controls
    // below stay usable, and their values are still stored.
    if (format.valid && format.channels != 0 && format.channels != 2)
        disabledText(theme, row.left, y, gap,
                     format.channels == 1 ? "Mono output: crossfeed and swap bypassed"
                                          : "Crossfeed and swap require stereo output");
    CrossfeedSettings& crossfeed = tab.library().config().crossfeed;
    bool changed = false;
    float mix = crossfeed.amount * 100.0f;
    if (widgets::valueSliderRow(theme, "##crossfeed_amount", "Mix", &mix, 0.0f, 100.0f, "%.0f%%", ImVec2(row.left, y),
                                row.width, label, px(tab, 22), {0.0f, true})
            .changed) {
        crossfeed.amount = std::clamp(mix / 100.0f, 0.0f, 1.0f);
        changed = true;
    }
    y += px(tab, 22) + gap;
    float low = crossfeed.lowHz, high = crossfeed.highHz;
    if (widgets::logSliderRow(theme, "##crossfeed_range", "Range", &low, &high, 20.0f, 20000.0f, ImVec2(row.left, y),
                              row.width, label, px(tab, 36), {20.0f, true}, {500.0f, true})
            .changed) {
        // Both ends are stored before orderCrossfeedRange is called, because it works on the pair
        // in the settings.
        crossfeed.lowHz = low;
        crossfeed.highHz = high;
        orderCrossfeedRange(crossfeed);
        changed = true;
    }
    y += px(tab, 36);
    // The graph draws the crossfeed's paths while the pointer is on this section.
    const ImVec2 origin = ImGui::GetWindowPos();
    // The rows use scrolled content coordinates while the mouse test needs screen coordinates.
    // With the window at 300, the section top at 200 and a scroll of 50, the area starts at 450.
    // Its lower edge is the end of the range slider, so the swap button lies outside.
    const float scrollY = ImGui::GetScrollY();
    const ImVec2 min(origin.x + row.left, origin.y + sectionTop - scrollY), max(min.x + row.width, origin.y + y - scrollY);
    // The flag keeps the section hovered while one of its sliders is being dragged. The rectangle
    // is not clipped, so the window test is what rules out a pointer outside the tile's scroll
    // area.
    const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                         ImGui::IsMouseHoveringRect(min, max, false);
    // A frame is requested only when the state flips; asking on every pass would keep the page
    // redrawing under a resting pointer.
    if (hovered != tab.pageViews().crossfeedSectionHovered) {
        tab.pageViews().crossfeedSectionHovered = hovered;
        tab.requestFrameNow();
    }
    y += gap;
    ImGui::SetCursorPos(ImVec2(row.left, y));
    bool swap = tab.library().config().swapChannels;
    if (widgets::labelledButton(theme, "swap_channels", swap ? "Swap L/R: On" : "Swap L/R: Off", &swap)) {
        tab.library().config().swapChannels = swap;
        changed = true;
    }
    if (ImGui::IsItemHovered()) widgets::tooltip(theme, "Swaps left and right before rendering and correction.");
    y = ImGui::GetCursorPosY() + gap;
    return changed;
}

// Draws the switches, the band and depth rows and a status area of fixed height, moving y past all
// of it. The result tells whether a setting was edited; a change of status alone does not count.
bool drawVibrolan(SystemEQTab& tab, const Theme& theme, const TileScroll& row, float& y) {
    const float gap = px(tab, 6);
    VibrolanSettings& v = tab.library().config().vibrolan;
    sectionHeader(theme, row.left, y, gap, "VIBROLAN",
                  "The bass waveform modulates the rest of the audio. Runs after ZIRK, before headphone correction.");
    bool changed = false;
    ImGui::SetCursorPos(ImVec2(row.left, y));
    bool enabled = v.enabled != 0;
    if (widgets::labelledButton(theme, "vibrolan_enabled", enabled ? "On" : "Off", &enabled)) {
        v.enabled = enabled ? 1 : 0;
        changed = true;
    }
    ImGui::SameLine(0, gap);
    bool isolate = v.isolate != 0;
    if (widgets::labelledButton(theme, "vibrolan_isolate", isolate ? "Isolate: On" : "Isolate: Off", &isolate)) {
        v.isolate = isolate ? 1 : 0;
        changed = true;
    }
    if (ImGui::IsItemHovered()) widgets::tooltip(theme, "Hear only the effect output.");
    y = ImGui::GetCursorPosY() + gap;
    const float label = std::max(ImGui::CalcTextSize("Bass From").x + px(tab, 6), px(tab, 52));
    const float rowH = ImGui::GetFrameHeight();
    // The band edges are stored in hundredths of a hertz: 4500 is shown as 45.00 Hz.
    float low = v.bassLowHz / 100.0f;
    // The upper limit is one stored step below the other edge, so with 120 Hz there the slider
    // ends at 119.99. The setter stands before "|| changed" in each of these rows; the other way
    // round, an earlier change would skip the call and lose the edit.
    if (widgets::dragFloatRow(theme, "##vibrolan_bass_low", "Bass From", &low, 0.1f, 1.0f, v.bassHighHz / 100.0f - 0.01f,
                              "%.2f Hz", ImVec2(row.left, y), row.width, label)
            .changed)
        changed = setVibrolanBassLow(v, low) || changed;
    y += rowH + gap;
    // Read after the lower edge was handled, so the minimum of this row already follows an edit
    // made there.
    float high = v.bassHighHz / 100.0f;
    if (widgets::dragFloatRow(theme, "##vibrolan_bass_high", "Bass To", &high, 0.1f, v.bassLowHz / 100.0f + 0.01f, 200.0f,
                              "%.2f Hz", ImVec2(row.left, y), row.width, label)
            .changed)
        changed = setVibrolanBassHigh(v, high) || changed;
    y += rowH + gap;
    float depth = v.modulationDepthPercent;
    if (widgets::dragFloatRow(theme, "##vibrolan_modulation_depth", "Depth", &depth, 0.5f, 0.0f, 100.0f, "%.0f%%",
                              ImVec2(row.left, y), row.width, label)
            .changed)
        changed = setVibrolanDepth(v, depth) || changed;
    y += rowH + gap;
    char affected[64];
    // The shown limit does not go below 80 Hz: an upper bass edge of 60 Hz gives 80.00, one of 120
    // Hz gives 120.00.
    std::snprintf(affected, sizeof affected, "Affected audio: above %.2f Hz", std::max(v.bassHighHz / 100.0, 80.0));
    disabledText(theme, row.left, y, gap, affected);

    // The status area keeps one height whatever it says, so the rows below never jump.
    const float statusH = vibrolanStatusHeight(row.width);
    // An edit from this pass is marked only at the end of the tile, after this status is built.
    // Adding changed makes the status treat it as pending right away.
    VibrolanStatusInput input{tab.outputEndpoint().endpointFormat(), tab.outputEndpoint().outputActive(), tab.publisher().publishPending() || changed};
    // Stays default-constructed when the status does not need it or there is no backend, which
    // also spares the endpoint query on those frames.
    ProcessingTelemetry telemetry;
    if (vibrolanStatusNeedsTelemetry(v, input) && tab.backend)
        telemetry = tab.backend->queryProcessingTelemetry(tab.outputEndpoint().endpointId());
    const VibrolanStatus status = vibrolanStatus(v, input, telemetry);
    ImGui::PushTextWrapPos(row.left + row.width);
    ImGui::PushStyleColor(ImGuiCol_Text,
                          status.kind == VibrolanStatusKind::Disabled ? theme.textDisabled : theme.textPrimary);
    // Runs separately from y, so the number and wrapping of the lines do not move what follows.
    // Empty lines are skipped and take no room.
    float lineY = y;
    for (const std::string& line : status.lines) {
        if (line.empty()) continue;
        ImGui::SetCursorPos(ImVec2(row.left, lineY));
        ImGui::TextWrapped("%s", line.c_str());
        lineY = ImGui::GetCursorPosY();
    }
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    // Moves on by the reserved height, not by where the last line ended.
    y += statusH + gap;
    ImGui::SetCursorPos(ImVec2(row.left, y));
    // Moving the cursor submits nothing to ImGui. This small item makes the scroll content reach
    // the end of the reserved area even when the status text is short.
    ImGui::Dummy(ImVec2(1, 1));
    // Keeps the status current without any input by asking for another frame after a quarter of a
    // second, for as long as the effect is on.
    if (v.enabled) tab.requestFrameIn(0.25);
    return changed;
}

}  // namespace

// The three sections share one y, each drawing from it and moving it on. Their results go into
// separate variables because joining the calls with || would leave later sections undrawn after an
// earlier edit.
void drawAdditionalProcessingTile(SystemEQTab& tab, float width, float height) {
    const Theme& theme = currentTheme().theme();
    widgets::TileFrameDesc frame;
    frame.title = "OTHER EFFECTS";
    frame.width = width;
    frame.height = height;
    const widgets::TileFrameResult box = widgets::drawTileFrame(theme, frame);
    const TileScroll row = beginTileScroll(tab, "##additional_processing_scroll", box, 120.0f);
    float y = row.top;
    const bool pitchChanged = drawPitch(tab, theme, row, y);
    y += px(tab, 6);
    const bool crossfeedChanged = drawCrossfeed(tab, theme, row, y);
    y += px(tab, 6);
    const bool vibrolanChanged = drawVibrolan(tab, theme, row, y);
    endTileScroll();
    if (pitchChanged) {
        // The pitch shifter replaces the older tube and vinyl stages and the impedance model.
        tab.library().config().additionalProcessing.tubeEnabled = false;
        tab.library().config().additionalProcessing.vinylEnabled = false;
        tab.library().config().additionalProcessing.impedanceMode = 0;
    }
    // One mark covers the edits of all sections. It comes after the older stages are switched off,
    // so those changes are in the configuration by the time it is marked.
    if (pitchChanged || crossfeedChanged || vibrolanChanged) tab.editMarks().markSettingsEdited();
}

}  // namespace zemb::system_eq
