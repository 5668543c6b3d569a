// The general configuration tile, the stage tiles and the processing-chain column.
#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "tabs/input_correction/input_correction_page.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"

namespace zemb {

namespace {

// Draws one level bar from -60 to 0 dB.
void levelBar(const char* label, float db, float width) {
    const float fraction = std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f);
    char text[32];
    std::snprintf(text, sizeof text, "%s %.0f dB", label, static_cast<double>(std::max(db, -120.0f)));
    ImGui::ProgressBar(fraction, ImVec2(width, 0.0f), text);
}

}  // namespace

void InputCorrectionPage::drawGeneralTile(float width, float) {
    const float inner = width - 16.0f;
    ImGui::SetCursorPos(ImVec2(8.0f, 6.0f));
    ImGui::BeginGroup();
    ImGui::TextUnformatted("GENERAL");
    ImGui::SetNextItemWidth(inner);
    const std::string current = tab.deviceDisplayName();
    if (ImGui::BeginCombo("##ic_device", current.c_str())) {
        for (int i = 0; i < static_cast<int>(tab.devices.size()); ++i) {
            const AudioEndpointEntry& entry = tab.devices[static_cast<std::size_t>(i)];
            const std::string name = entry.isDefault ? entry.name + " [Default]" : entry.name;
            if (ImGui::Selectable((name + "##ic_device_" + std::to_string(i)).c_str(), tab.selectedDeviceId() == entry.id))
                tab.selectDevice(i);
        }
        if (tab.selectedPresetIndex >= 0 && ImGui::Selectable("None##ic_device_none")) tab.selectNoDevice();
        ImGui::EndCombo();
    }
    const bool taskRunning = tab.endpointTaskRunning;
    const std::string badge = describeInputApoState(taskRunning ? "Configuring input endpoint..." : tab.inputStatusText.text(),
                                                    !taskRunning && tab.inputApoActive,
                                                    isInputChainActive(tab.eqEnabled, tab.fxEnabled, tab.humRemoval.enabled),
                                                    !taskRunning && tab.inputAwaitingAudio &&
                                                        tab.lastMicrophoneStartTime >= 0.0 &&
                                                        tab.now() - tab.lastMicrophoneStartTime < 5.0);
    ImGui::TextWrapped("%s", badge.c_str());
    ImGui::BeginDisabled(taskRunning);
    if (ImGui::Button("APPLY##ic_apply")) tab.startConfigureSelectedDevice(true);
    ImGui::SameLine();
    if (ImGui::Button("Apply all##ic_apply_all")) tab.startConfigureAllMicrophones();
    ImGui::SameLine();
    if (ImGui::Button("Remove APO##ic_detach")) tab.startDetachSelectedDevice();
    ImGui::EndDisabled();
    bool loop = tab.loopbackRunning || tab.restartLoopbackAfterTask;
    if (ImGui::Checkbox("Loop##ic_loopback", &loop)) tab.setLoopbackButton(loop);
    ImGui::SameLine();
    if (ImGui::Checkbox("EQ##ic_eq", &tab.eqEnabled)) tab.publishRuntime();
    ImGui::SameLine();
    if (ImGui::Checkbox("FX##ic_fx", &tab.fxEnabled)) tab.publishRuntime();
    if (ImGui::Checkbox("Hum##ic_hum", &tab.humRemoval.enabled)) tab.publishRuntime();
    ImGui::SameLine();
    int mains = tab.humRemoval.mainsHz < 55.0f ? 0 : 1;
    ImGui::SetNextItemWidth(70.0f);
    if (ImGui::Combo("##ic_mains", &mains, "50 Hz\0" "60 Hz\0")) {
        tab.humRemoval.mainsHz = mains == 0 ? 50.0f : 60.0f;
        if (tab.humRemoval.enabled) tab.publishRuntime();
    }
    ImGui::SetNextItemWidth(inner);
    if (ImGui::SliderFloat("##ic_preamp", &tab.preampDb, -24.0f, 24.0f, "Preamp %.1f dB")) tab.publishRuntime();
    ImGui::SetNextItemWidth(inner);
    if (ImGui::SliderFloat("##ic_postamp", &tab.postAmpDb, -24.0f, 24.0f, "Post %.1f dB")) tab.publishRuntime();
    levelBar("In", tab.meterReport.values[0], inner);
    levelBar("Out", tab.meterReport.values[4], inner);
    ImGui::TextWrapped("%s", tab.statusLine.text().c_str());
    if (!tab.endpointTaskDetail.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tab.endpointTaskDetail.c_str());
    ImGui::EndGroup();
}

void InputCorrectionPage::drawStageTile(std::size_t position, float width, float) {
    const float inner = width - 16.0f;
    InputCorrectionTab::StageTile& tile = tab.stageTiles[position];
    ImGui::SetCursorPos(ImVec2(8.0f, 6.0f));
    ImGui::BeginGroup();
    ImGui::TextUnformatted(tile.title.c_str());
    ImGui::SameLine(std::max(width - 110.0f, 80.0f));
    bool enabled = tile.stage == InputStageBands ? tab.eqEnabled
                   : tile.stage == InputStageCompressor ? tab.compressor.enabled
                                                        : tab.gate.enabled;
    if (ImGui::Checkbox(enabled ? "Enabled##ic_stage_on" : "Bypassed##ic_stage_on", &enabled)) tab.toggleStage(tile.stage);
    bool changed = false;
    auto slider = [&](const char* id, float* value, float low, float high, const char* format) {
        ImGui::SetNextItemWidth(inner);
        changed |= ImGui::SliderFloat(id, value, low, high, format);
    };
    if (tile.stage == InputStageBands) {
        for (int i = 0; i < static_cast<int>(tab.bands.size()); ++i) {
            EQBand& band = tab.bands[static_cast<std::size_t>(i)];
            ImGui::PushID(i);
            ImGui::Text("%d", i + 1);
            ImGui::SameLine();
            ImGui::SetNextItemWidth(inner * 0.45f);
            if (ImGui::DragFloat("##ic_band_freq", &band.freqHz, 5.0f, 20.0f, 20000.0f, "%.0f Hz")) changed = true;
            ImGui::SameLine();
            ImGui::SetNextItemWidth(inner * 0.35f);
            if (ImGui::DragFloat("##ic_band_gain", &band.gainDb, 0.1f, -30.0f, 30.0f, "%.1f dB")) changed = true;
            if (ImGui::IsItemHovered()) tab.listHoveredBand = i;
            ImGui::PopID();
        }
        if (changed) tab.responseStale = true;
        if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) tab.bandsTileHovered = true;
    } else if (tile.stage == InputStageCompressor) {
        slider("##ic_comp_threshold", &tab.compressor.thresholdDb, -60.0f, 0.0f, "Threshold %.1f dB");
        slider("##ic_comp_ratio", &tab.compressor.ratio, 1.0f, 20.0f, "Ratio %.1f:1");
        slider("##ic_comp_attack", &tab.compressor.attackMs, 0.1f, 200.0f, "Attack %.1f ms");
        slider("##ic_comp_release", &tab.compressor.releaseMs, 5.0f, 2000.0f, "Release %.0f ms");
        slider("##ic_comp_knee", &tab.compressor.kneeDb, 0.0f, 24.0f, "Knee %.1f dB");
        slider("##ic_comp_makeup", &tab.compressor.makeupDb, 0.0f, 24.0f, "Makeup %.1f dB");
        slider("##ic_comp_mix", &tab.compressor.mix, 0.0f, 1.0f, "Mix %.2f");
    } else {
        slider("##ic_gate_threshold", &tab.gate.thresholdDb, -90.0f, 0.0f, "Threshold %.1f dB");
        slider("##ic_gate_range", &tab.gate.rangeDb, -90.0f, 0.0f, "Range %.1f dB");
        slider("##ic_gate_attack", &tab.gate.attackMs, 0.1f, 100.0f, "Attack %.1f ms");
        slider("##ic_gate_hold", &tab.gate.holdMs, 0.0f, 500.0f, "Hold %.0f ms");
        slider("##ic_gate_release", &tab.gate.releaseMs, 5.0f, 2000.0f, "Release %.0f ms");
        slider("##ic_gate_hysteresis", &tab.gate.hysteresisDb, 0.0f, 20.0f, "Hysteresis %.1f dB");
    }
    if (changed) tab.publishRuntime();
    ImGui::EndGroup();
}

void InputCorrectionPage::drawPipelinePanel(float width, float) {
    ImGui::SetCursorPos(ImVec2(8.0f, 6.0f));
    ImGui::BeginGroup();
    ImGui::TextUnformatted("PROCESSING CHAIN");
    ImGui::TextDisabled("Hum removal %s", tab.humRemoval.enabled ? "on" : "off");
    ImGui::TextDisabled("Preamp %.1f dB", static_cast<double>(tab.preampDb));
    for (std::size_t i = 0; i < tab.stageTiles.size(); ++i) {
        const InputCorrectionTab::StageTile& tile = tab.stageTiles[i];
        ImGui::PushID(static_cast<int>(i));
        char label[128];
        std::snprintf(label, sizeof label, "%zu  %s  %s##ic_stage", i + 1, tile.title.c_str(), tile.summary.c_str());
        if (!tile.active) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);
        if (ImGui::Selectable(label, selectedStage == static_cast<int>(i), 0, ImVec2(width - 16.0f, 0.0f)))
            selectedStage = static_cast<int>(i);
        if (!tile.active) ImGui::PopStyleVar();
        if (ImGui::BeginDragDropSource()) {
            const int position = static_cast<int>(i);
            ImGui::SetDragDropPayload("IC_STAGE", &position, sizeof position);
            ImGui::TextUnformatted(tile.title.c_str());
            ImGui::EndDragDropSource();
        }
        if (ImGui::BeginDragDropTarget()) {
            if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload("IC_STAGE")) {
                const int from = *static_cast<const int*>(payload->Data);
                // Dropped on a row: the stage goes before it, or after it when it came from above.
                const std::size_t to = from < static_cast<int>(i) ? i + 1 : i;
                if (tab.moveStage(static_cast<std::size_t>(from), to)) selectedStage = static_cast<int>(i);
            }
            ImGui::EndDragDropTarget();
        }
        ImGui::PopID();
    }
    ImGui::TextDisabled("Post-amp %.1f dB", static_cast<double>(tab.postAmpDb));
    ImGui::EndGroup();
}

}  // namespace zemb
