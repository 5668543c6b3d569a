// The "GENERAL CONFIG" tile: the preset's microphone, the chain's switches, the gains, Apply and
// "Apply all", the level meters and the microphone's status.
#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>

#include "audio_backend/audio_backend.hpp"
#include "graph/microphone_presets.hpp"
#include "audio_backend/endpoint_task_mailbox.hpp"
#include "graph/eq_graph.hpp"
#include "tabs/input_correction/input_correction_page.hpp"
#include "tabs/input_correction/endpoint_tasks.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/microphone_list.hpp"
#include "tabs/input_correction/microphone_status.hpp"
#include "tabs/input_correction/meter_levels.hpp"
#include "tabs/input_correction/microphone_monitors.hpp"
#include "ui/font_roles.hpp"
#include "ui/theme_state.hpp"
#include "widgets/apply_button.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/input_correction/edited_chain.hpp"
#include "tabs/input_correction/preset_library.hpp"

namespace zemb {

// Draws the general tile from top to bottom and turns its controls into calls on the tab. The
// microphone's status is refreshed first, because the badge, the Apply button and the status lines
// read it. Edits to the switches, hum removal and gains go straight into the edited chain and are
// then handed on with `publishRuntime`, while configuring or detaching an endpoint starts a task,
// and only when none was running as the tile began. The engine format is kept in members between
// frames. The layout runs on explicit offsets from the first row, so a change of one row's height
// has to be carried through the rows below.
void drawInputMeterPair(const Theme& theme, float x, float y, float width, const char* labelA, float peakA,
                        float rmsA, const char* labelB, float peakB, float rmsB);
float inputMeterPairHeight();

namespace {

// The toggles wear the theme's fixed palette colours (counted from 1), opaque.
ImU32 toggleColour(const Theme& theme, int number) { return widgets::bandColor(theme, number - 1) | 0xFF000000u; }

// Measures with the current ImGui font, so it has to be called with the font the text will be
// drawn in. A width of zero or less gives an empty text.
std::string fitText(const std::string& text, float width) {
    if (width <= 0.0f) return {};
    return fitTextToWidth(text, width, [](std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; });
}

// Three kinds have a fixed colour; for the rest the wording decides. `rfind` from position 0 is a
// prefix test, so a text that begins with "Attached" turns blue and others grey: rewording that
// status changes its colour.
ImU32 statusColour(EndpointStatusKind kind, const std::string& text) {
    switch (kind) {
        case EndpointStatusKind::Active: return IM_COL32(0x46, 0xDC, 0x78, 0xFF);
        case EndpointStatusKind::Working: return IM_COL32(0xE6, 0xBE, 0x46, 0xFF);
        case EndpointStatusKind::Attention: return IM_COL32(0xEB, 0x5F, 0x50, 0xFF);
        default:
            return text.rfind("Attached", 0) == 0 ? IM_COL32(0x5A, 0xB4, 0xFF, 0xFF) : IM_COL32(0x91, 0x91, 0x91, 0xFF);
    }
}

}  // namespace

// Rounds to the nearest 0.1 kHz by adding 50 Hz before both divisions, and leaves out a zero
// tenth. 44100 gives 44 and 1, so "44.1 kHz"; 48000 gives "48 kHz"; 47960 becomes 48010 and
// carries over to "48 kHz" as well.
std::string engineRateText(std::uint32_t rate) {
    const std::uint32_t whole = (rate + 50) / 1000, tenth = ((rate + 50) / 100) % 10;
    return std::to_string(whole) + (tenth != 0 ? "." + std::to_string(tenth) : std::string()) + " kHz";
}

void InputCorrectionPage::drawGeneralTile(float width, float height) {
    const Theme& theme = currentTheme().theme();
    widgets::TileFrameDesc frame;
    frame.title = "GENERAL CONFIG";
    frame.width = width;
    frame.height = height;
    const widgets::TileFrameResult box = widgets::drawTileFrame(theme, frame);
    const float pad = box.padding, gap = scalePx(5.0f);
    const float row0 = box.contentY + pad;
    // Sampled once, so the whole tile describes the same state; a task started by a button further
    // down shows from the next frame.
    const bool taskRunning = tab.endpointTasks().running();

    // Status inputs: refreshed when due, so a microphone another tile changed earlier in this frame
    // (a preset's row) is described here, not the one before it.
    tab.refreshInputStatus(false, true);
    const std::string statusText =
        taskRunning ? "Configuring input endpoint..." : tab.microphoneStatus().statusText().text();
    const bool awaiting = !taskRunning && tab.microphoneStatus().awaitingAudioRecently(tab.now());
    // During a task the active and awaiting flags are passed as false, so the endpoint's earlier
    // state does not mix with the "Configuring" text.
    const std::string badge =
        describeInputApoState(statusText, !taskRunning && tab.microphoneStatus().apoActive(),
                              hasEnabledStage(tab.editedChain().eqEnabled(), tab.editedChain().fxEnabled(),
                                              tab.editedChain().humRemoval().enabled),
                              awaiting);

    // Microphone combo.
    widgets::pushControlStyle(theme);
    ImGui::SetCursorPos(ImVec2(pad, row0));
    // ImGui reads a width of zero as its default and a negative one as a distance from the right
    // edge, so a very narrow tile is held at 1.
    ImGui::SetNextItemWidth(std::max(width - 2.0f * pad, 1.0f));
    // Both ends are checked because the index is used on the preset list below; -1 stands for no
    // selection.
    const bool presetSelected =
        tab.presetLibrary().selectedPresetIndex() >= 0 &&
        tab.presetLibrary().selectedPresetIndex() < static_cast<int>(tab.presetLibrary().presets().size());
    const bool noDevice =
        presetSelected &&
        tab.presetLibrary().presets()[static_cast<std::size_t>(tab.presetLibrary().selectedPresetIndex())].noDevice;
    if (ImGui::BeginCombo("##ic_input_device", tab.deviceDisplayName().c_str())) {
        if (presetSelected) {
            // Offered only with a preset selected, since it is the preset that records having no
            // microphone.
            if (ImGui::Selectable("None##ic_device_none", noDevice)) tab.selectNoDevice();
            if (ImGui::IsItemHovered()) widgets::tooltip(theme, "This preset corrects no microphone.");
        }
        for (int i = 0; i < static_cast<int>(tab.microphones().entries().size()); ++i) {
            const AudioEndpointEntry& entry = tab.microphones().entries()[static_cast<std::size_t>(i)];
            std::string label = entry.name + (entry.isDefault ? " [Default]" : "");
            // A microphone held by another preset carries that preset's name in its label, for
            // example "Mic [Default] - Voice". Without a selected preset no holder is looked up.
            const int holder =
                presetSelected ? tab.presetUsingDevice(entry.id, tab.presetLibrary().selectedPresetIndex()) : -1;
            if (holder >= 0) label += " - " + tab.presetLibrary().presets()[static_cast<std::size_t>(holder)].name;
            // A preset without a microphone overrides the list's own selection; otherwise "None"
            // and a microphone would both be marked.
            const bool selected = i == tab.microphones().selectedIndex() && !noDevice;
            // The index after "##" is not displayed but is part of the ID, so two microphones with
            // the same name remain separate entries.
            if (ImGui::Selectable((label + "##ic_device" + std::to_string(i)).c_str(), selected)) tab.selectDevice(i);
            if (selected) ImGui::SetItemDefaultFocus();
            if (ImGui::IsItemHovered())
                widgets::tooltip(theme, holder >= 0
                                            ? entry.name + "\nChoosing it moves it here and sets " +
                                                  tab.presetLibrary().presets()[static_cast<std::size_t>(holder)].name +
                                                  " to None."
                                            : entry.name);
        }
        ImGui::EndCombo();
    } else if (ImGui::IsItemHovered() && presetSelected) {
        widgets::tooltip(theme, "This preset's microphone (one preset each).");
    }
    widgets::popControlStyle();

    // First button row; the second group follows on it when the tile is wide enough.
    const float rowH = scalePx(22.0f);
    // 322 is the sum of the five button widths, 57 + 57 + 76 + 62 + 70, with four gaps between
    // them and the left padding. Adding or resizing a button means changing this sum too.
    const float buttonsWidth = scalePx(322.0f) + pad + 4.0f * gap;
    const bool oneRow = width - pad >= buttonsWidth;
    // When the buttons take two rows, everything beneath them moves down by one row step.
    const float wrap = oneRow ? 0.0f : scalePx(27.0f);
    float x = pad;
    const float row1 = row0 + scalePx(27.0f);
    // Places the next control and moves `x` past it. The width given here has to match the
    // control's own, and `x` has to be set back to `pad` when a new row begins.
    const auto place = [&](float w, float y) {
        ImGui::SetCursorPos(ImVec2(x, y));
        x += w + gap;
    };
    place(scalePx(57.0f), row1);
    // ImGui takes the ID from "###" on, so the button stays the same item when its label changes
    // between ON and OFF.
    if (widgets::toolbarButton(theme, tab.editedChain().eqEnabled() ? "EQ: ON###ic_eq" : "EQ: OFF###ic_eq",
                               tab.editedChain().eqEnabled(), toggleColour(theme, 3), scalePx(57.0f), rowH)) {
        tab.editedChain().eqEnabled() = !tab.editedChain().eqEnabled();
        tab.publishRuntime();
    }
    place(scalePx(57.0f), row1);
    if (widgets::toolbarButton(theme, tab.editedChain().fxEnabled() ? "FX: ON###ic_fx" : "FX: OFF###ic_fx",
                               tab.editedChain().fxEnabled(), toggleColour(theme, 4), scalePx(57.0f), rowH)) {
        tab.editedChain().fxEnabled() = !tab.editedChain().fxEnabled();
        tab.publishRuntime();
    }
    // A loopback waiting to restart after a task counts as on, so the button keeps showing ON, and
    // a click then asks for it to be turned off.
    const bool loop = tab.monitoring().loopbackRunning() || tab.monitoring().restartLoopbackAfterTask();
    place(scalePx(76.0f), row1);
    if (widgets::toolbarButton(theme, loop ? "Loop: ON##ic_loop" : "Loop: OFF##ic_loop", loop, toggleColour(theme, 2),
                               scalePx(76.0f), rowH))
        tab.setLoopbackButton(!loop);
    if (!oneRow) x = pad;
    // The second group either shares the first row or sits 54 below the combo's row, one step of
    // 27 under the first.
    const float row2 = oneRow ? row1 : row0 + scalePx(54.0f);
    place(scalePx(62.0f), row2);
    if (widgets::styledButton(theme, "Refresh##ic_refresh", false, scalePx(62.0f), rowH))
        tab.applyDeviceChange([this] { tab.refreshInputDevices(); });
    place(scalePx(70.0f), row2);
    // The button comes first in the condition so that it is drawn during a task too; only its
    // click is then ignored.
    if (widgets::styledButton(theme, "Apply all##ic_apply_all", false, scalePx(70.0f), rowH) && !taskRunning)
        tab.startConfigureAllMicrophones();
    if (ImGui::IsItemHovered())
        widgets::tooltip(theme, "Applies Input Correction to every connected microphone that has a preset, with one "
                                "administrator prompt.");

    // The engine format, queried again when the microphone changes and once a second.
    const std::string deviceId = tab.selectedDeviceId();
    // The answer is kept, valid or not, until a second has passed or the microphone changes, so
    // the backend is not asked on every frame. Without a backend or a microphone the format is
    // reset to its default.
    if (deviceId != formatDeviceId || tab.now() - formatQueryTime >= 1.0) {
        engineFormat = tab.backend && !deviceId.empty() ? tab.backend->queryEndpointDeviceFormat(deviceId)
                                                        : EndpointDeviceFormat{};
        formatDeviceId = deviceId;
        formatQueryTime = tab.now();
    }

    // Apply button at the right: on the first row when it fits there.
    const float firstRowWidth = oneRow ? buttonsWidth : scalePx(190.0f) + pad + 2.0f * gap;
    const bool applyOnFirstRow = firstRowWidth + gap + scalePx(58.0f) <= width - pad;
    widgets::ApplyButtonDesc apply;
    apply.right = width - pad;
    // The fallback place is level with the hum row, at the tile's right edge.
    apply.top = applyOnFirstRow ? row1 : row0 + scalePx(54.0f) + wrap;
    apply.idSuffix = "##ic_apply";
    apply.busy = taskRunning;
    apply.canRemove = !deviceId.empty();
    // The status may still describe another microphone, so removal is offered only when it belongs
    // to the selected one.
    apply.offerRemove = tab.microphoneStatus().apoAttached() && tab.microphoneStatus().statusDeviceId() == deviceId;
    if (engineFormat.valid && engineFormat.sampleRate != 0) {
        apply.secondaryText = engineRateText(engineFormat.sampleRate);
        apply.latencyText = widgets::formatLatency(0.0f);
        widgets::formatLatencySuffix(apply.latencyTooltip, "Total", 0.0f);
        apply.latencyTooltip += "\nHum removal, EQ, compressor and gate add no delay.";
        apply.latencyBelow = true;
        // The microphone and gain controls keep their room: a narrow tile shortens the latency instead.
        apply.leftLimit = scalePx(74.0f) + pad + scalePx(86.0f) + gap;
    }
    // Encloses the Apply button alone, which stays drawn but takes no clicks while no microphone
    // is selected.
    ImGui::BeginDisabled(deviceId.empty());
    const widgets::ApplyAction action = widgets::applyButton(theme, apply);
    ImGui::EndDisabled();
    // Both actions are checked against the task once more, so a press during a running task starts
    // nothing.
    if (action == widgets::ApplyAction::Apply && !taskRunning) tab.startConfigureSelectedDevice(true);
    if (action == widgets::ApplyAction::Remove && !taskRunning) tab.startDetachSelectedDevice();

    // Hum removal.
    x = pad;
    const float humRow = row0 + scalePx(54.0f) + wrap;
    place(scalePx(72.0f), humRow);
    const bool hum = tab.editedChain().humRemoval().enabled;
    if (widgets::toolbarButton(theme, hum ? "Hum: ON###ic_hum" : "Hum: OFF###ic_hum", hum, toggleColour(theme, 5), scalePx(72.0f),
                               rowH)) {
        // The setting is written before the preset is marked and the chain published, so both
        // calls see the new value.
        tab.editedChain().humRemoval().enabled = !hum;
        tab.markSelectedPresetChanged();
        tab.publishRuntime();
    }
    if (ImGui::IsItemHovered()) widgets::tooltip(theme, "Removes mains hum first in the chain. Settles in about a second.");
    place(scalePx(56.0f), humRow);
    // 55 lies midway between the two mains frequencies, so the choice needs no exact float
    // comparison. The button writes exactly 50 or 60.
    if (widgets::toolbarButton(
            theme, tab.editedChain().humRemoval().mainsHz > 55.0f ? "60 Hz###ic_hum_hz" : "50 Hz###ic_hum_hz", hum,
            toggleColour(theme, 5), scalePx(56.0f), rowH)) {
        tab.editedChain().humRemoval().mainsHz = tab.editedChain().humRemoval().mainsHz > 55.0f ? 50.0f : 60.0f;
        tab.markSelectedPresetChanged();
        // With hum removal off, the new frequency is kept and marks the preset as changed, but
        // nothing is published because the stage is not in use.
        if (tab.editedChain().humRemoval().enabled) tab.publishRuntime();
    }
    if (ImGui::IsItemHovered())
        widgets::tooltip(theme, "Your mains frequency: 50 Hz in most places, 60 Hz in North America.");

    // Gains.
    widgets::pushControlStyle(theme);
    // 84 is the hum row's offset of 54, its height of 22 and a space of 8.
    ImGui::SetCursorPosY(row0 + scalePx(84.0f) + wrap);
    bool gainChanged = false;
    for (int i = 0; i < 2; ++i) {
        const float y = ImGui::GetCursorPosY();
        ImGui::SetCursorPos(ImVec2(pad, y));
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(i == 0 ? "Preamp" : "Post-amp");
        // The label column of 74 and the field width of 86 also make up the Apply button's
        // `leftLimit`, so the two places have to change together.
        ImGui::SetCursorPos(ImVec2(pad + scalePx(74.0f), y));
        ImGui::SetNextItemWidth(scalePx(86.0f));
        // `|=` evaluates its right side even when the flag is already set, so the second field is
        // still drawn after the first has changed. `AlwaysClamp` holds typed values to the range
        // from -60 to 24 dB too, not just dragged ones.
        gainChanged |= ImGui::DragFloat(i == 0 ? "##ic_preamp_gain" : "##ic_postamp_gain",
                                        i == 0 ? &tab.editedChain().preampDb() : &tab.editedChain().postAmpDb(), 0.1f,
                                        -60.0f, 24.0f, "%.1f dB", ImGuiSliderFlags_AlwaysClamp);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + scalePx(4.0f));
    }
    widgets::popControlStyle();
    // One publish covers both fields, and it comes after the loop, when their values are final.
    if (gainChanged) tab.publishRuntime();

    // Level meters of what enters and leaves the processing object.
    const RuntimeReport& levels = tab.meterLevels().report();
    // A low tile, or a report that is not valid, leaves the meters out and gives their room to the
    // status lines.
    if (height > 190.0f && levels.valid) {
        const ImVec2 window = ImGui::GetWindowPos();
        const float y = ImGui::GetCursorPosY() + scalePx(5.0f);
        // The report's values go in as pairs of peak and RMS, input first and output second. The
        // position is in screen coordinates, hence the window offset.
        drawInputMeterPair(theme, window.x + pad, window.y + y, std::max(width - 2.0f * pad, 1.0f), "Input",
                           levels.values[0], levels.values[1], "Output", levels.values[2], levels.values[3]);
        ImGui::SetCursorPos(ImVec2(pad, y));
        // The meters are given a position of their own, so this empty item reserves their space;
        // the status lines below start from the cursor it leaves.
        ImGui::Dummy(ImVec2(std::max(width - 2.0f * pad, 1.0f), inputMeterPairHeight() + scalePx(10.0f)));
    }

    // Status lines at the tile's bottom.
    EndpointStatusInputs inputs;
    inputs.statusText = badge;
    // While a task runs its progress text is used, and afterwards the text of a failure.
    inputs.taskText = taskRunning ? tab.statusLine.text() : tab.failureStatus.text();
    inputs.taskRunning = taskRunning;
    inputs.taskFinished = tab.endpointTasks().done();
    inputs.taskSucceeded = tab.endpointTasks().succeeded();
    inputs.progressPhase = tab.endpointTasks().phase();
    inputs.hasProgressPhase = tab.endpointTasks().phaseSeen();
    const EndpointStatusLine status = endpointErrorText(inputs);
    const float font = std::round(ImGui::GetFontSize());
    const float textWidth = width - 2.0f * pad;
    std::string second = status.detail;
    // The tab's last message fills the second line only when there is no detail, no task is
    // running and it differs from the headline, so a text is not shown twice.
    if (second.empty() && !taskRunning && !tab.statusLine.text().empty() && tab.statusLine.text() != status.headline)
        second = tab.statusLine.text();
    // The second line is a whole sentence: a narrow tile wraps it and lifts both lines by the extra
    // lines, instead of cutting the sentence short.
    const float secondHeight =
        second.empty() ? font
                       : std::max(font, std::round(ImGui::CalcTextSize(second.c_str(), nullptr, false,
                                                                       std::max(textWidth, 1.0f)).y));
    // Pins the lines to the bottom, but not above the content already drawn. At a scale of 1, with
    // a height of 300, padding of 8 and a font of 13, one detail line gives 300 - 8 - 13 - 13 - 2
    // = 264; a detail wrapped to 26 lifts the start to 251.
    const float statusY =
        std::max(ImGui::GetCursorPosY() + scalePx(4.0f), height - pad - font - secondHeight - scalePx(2.0f));
    const ImVec2 window = ImGui::GetWindowPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The headline is cut to one line, since the height worked out above gives it exactly one.
    draw->AddText(ImVec2(window.x + pad, window.y + statusY), statusColour(status.kind, status.headline),
                  fitText(status.headline, textWidth).c_str());
    if (!second.empty())
        draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(window.x + pad, window.y + statusY + font),
                      theme.textPrimary, second.c_str(), nullptr, std::max(textWidth, 1.0f));
    // The lines are painted rather than submitted as items, so hovering is tested against their
    // rectangle; the window test keeps the tooltip away while another window covers the tile.
    if (ImGui::IsWindowHovered() &&
        ImGui::IsMouseHoveringRect(ImVec2(window.x + pad, window.y + statusY),
                                   ImVec2(window.x + pad + textWidth, window.y + statusY + font + secondHeight)))
        widgets::tooltip(theme, status.fullText + "\n" + badge + "\n\n" + tab.monitoring().loopbackStatus().text() +
                                    "\n" + tab.endpointTasks().detail());
    widgets::drawTileBorder(theme, frame);
}

}  // namespace zemb
