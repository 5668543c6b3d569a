#include "widgets/measurement_analysis_window.hpp"

#include <cfloat>
#include <cstdio>

#include <imgui.h>

#include "measurements/comparison_targets.hpp"
#include "sources/source_identity.hpp"
#include "sources/source_registry_store.hpp"
#include "ui/fonts.hpp"
#include "ui/imgui_compat.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"

namespace zemb {

namespace {

constexpr RigFamily kCompareRigs[3] = {RigFamily::Unknown, RigFamily::Iec711, RigFamily::Bk5128};
constexpr const char* kNoTarget = "None (source uncertainty only)";

void drawBandRange(float lowHz, float highHz) {
    if (lowHz <= 0 || highHz <= 0)
        ImGui::TextUnformatted("All frequencies");
    else
        ImGui::Text("%.0f - %.0f Hz", double(lowHz), double(highHz));
}

void drawSectionHeader(const Theme& theme, const char* title) {
    widgets::headerText(theme, title, widgets::HeaderTextOptions{true, ImGui::GetContentRegionAvail().x});
}

void wrapped(const std::string& text) { ImGui::TextWrapped("%s", text.c_str()); }

}  // namespace

MeasurementAnalysisWindow& MeasurementAnalysisWindow::instance() {
    static MeasurementAnalysisWindow window;
    return window;
}

void MeasurementAnalysisWindow::open(const Measurement& m) { instance().openFor(m); }

void MeasurementAnalysisWindow::openFor(const Measurement& m) {
    SourceRegistryStore& store = SourceRegistryStore::instance();
    const uint64_t revision = store.revision();
    openWith(m, *store.current(), revision);
}

void MeasurementAnalysisWindow::openWith(const Measurement& m, const SourceRegistryState& snapshot, uint64_t revision) {
    if (!m.hasValidCurve()) return;
    measurement = m;
    registryRevision = revision;
    registry = snapshot;
    const RigFamily rig = registry.comparisonRig;
    compareRigIndex = rig == RigFamily::Iec711 ? 1 : rig == RigFamily::Bk5128 ? 2 : 0;
    selectedTargetId.clear();
    selectedTargetIndex = 0;
    recompute();
    isOpen = true;
    focusRequested = true;
}

void MeasurementAnalysisWindow::recompute() {
    SourceRegistryState copy = registry;
    copy.comparisonRig = kCompareRigs[compareRigIndex >= 0 && compareRigIndex < 3 ? compareRigIndex : 0];
    analysis = analyzeMeasurement(measurement, copy, nullptr, 2.0f);
    matchingTargets.clear();
    targetChoices.assign(1, kNoTarget);
    selectedTargetIndex = 0;
    TargetPreparationOptions options;
    options.normalize = true;
    options.calibrationEligible = true;
    for (size_t i = 0; i < copy.targets.size(); ++i) {
        const ConvertedTarget prepared = prepareComparisonTarget(copy.targets[i], copy, options);
        const bool matches = analysis.outputRig != RigFamily::Unknown && analysis.category != DeviceKind::Unknown &&
                             analysis.outputRig == prepared.outputRig && analysis.category == prepared.category;
        if (!matches) continue;
        matchingTargets.push_back(i);
        targetChoices.push_back(copy.targets[i].name);
        if (copy.targets[i].id == selectedTargetId) selectedTargetIndex = int32_t(targetChoices.size() - 1);
    }
    if (selectedTargetIndex == 0) {
        selectedTargetId.clear();
    } else {
        analysis = analyzeMeasurement(measurement, copy,
                                      &copy.targets[matchingTargets[size_t(selectedTargetIndex - 1)]], 2.0f);
    }
}

void MeasurementAnalysisWindow::draw(const Theme& theme) {
    if (!isOpen) return;
    SourceRegistryStore& store = SourceRegistryStore::instance();
    if (store.revision() != registryRevision) {
        registryRevision = store.revision();
        registry = *store.current();
        recompute();
    }
    if (focusRequested) {
        ImGui::SetNextWindowFocus();
        focusRequested = false;
    }
    widgets::PopoutDesc desc;
    desc.position = ImVec2(widgets::px(110), widgets::px(60));
    desc.positionCondition = ImGuiCond_FirstUseEver;
    desc.size = ImVec2(widgets::px(950), widgets::px(740));
    desc.resizable = true;
    desc.minSize = ImVec2(widgets::px(850), widgets::px(400));
    desc.maxSize = ImVec2(FLT_MAX, FLT_MAX);
    desc.ownPlatformWindow = true;
    if (!widgets::beginPopout(theme, "##source_measurement_analysis", "MEASUREMENT ANALYSIS", &isOpen, desc)) return;
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows) && imgui_compat::namedKeyPressed(ImGuiKey_Escape))
        isOpen = false;
    widgets::pushControlStyle(theme);
    ImFont* body = roleFont(FontRole::body);
    if (body) ImGui::PushFont(body);
    ImGui::PushStyleColor(ImGuiCol_Text, theme.textPrimary);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, theme.bgPanel);
    ImGui::PushStyleColor(ImGuiCol_TableHeaderBg, theme.bgPanelAlt);
    ImGui::PushStyleColor(ImGuiCol_TableBorderLight, theme.outlineColor);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(widgets::itemGap(theme), widgets::itemGap(theme)));
    ImGui::BeginChild("##source_analysis_body");

    static const char* const rigs[] = {"Native source rig", "IEC 711", "B&K 5128"};
    const float width = ImGui::GetContentRegionAvail().x, minLabel = widgets::px(150);
    ImVec2 at = ImGui::GetCursorPos();
    const widgets::RowResult rigRow =
        widgets::comboRow(theme, "##analysis_rig", "Compare rig", &compareRigIndex, rigs, 3, at, width, minLabel);
    if (rigRow.changed) recompute();
    at.y += rigRow.height + widgets::itemGap(theme);
    std::vector<const char*> choices;
    for (const std::string& c : targetChoices) choices.push_back(c.c_str());
    int32_t target = selectedTargetIndex;
    if (widgets::comboRow(theme, "##analysis_target", "Reviewer target", &target, choices.data(), int(choices.size()),
                          at, width, minLabel)
            .changed) {
        selectedTargetIndex = target;
        selectedTargetId = target > 0 ? registry.targets[matchingTargets[size_t(target - 1)]].id : std::string();
        recompute();
    }
    const MeasurementAnalysis& a = analysis;
    wrapped(measurement.name);
    wrapped("Source: " + (a.sourceName.empty() ? std::string("Unknown") : a.sourceName) + " | " + rigName(a.inputRig) +
            " | " + deviceKindName(a.category));
    wrapped("Analysis domain: " + rigName(a.outputRig) + ". Preview controls apply only to this window.");

    drawSectionHeader(theme, "SOURCE CONVERSION");
    wrapped(a.status);
    if (a.converted) {
        ImGui::TextWrapped("Model validation: %d independent devices.", a.validationDevices);
        wrapped("Reference: " + a.outputAnchorUrl);
    }
    drawSectionHeader(theme, "TRANSLATION UNCERTAINTY");
    wrapped(
        "Held-out residual is observed disagreement across the fitted device population, not an error bound for this "
        "measurement. Regions with at least 2 dB residual or limited fitting support are flagged below.");
    if (a.flags.empty()) {
        wrapped(a.converted
                    ? "No uncertainty flags in the available evidence. This does not establish the accuracy of this "
                      "individual measurement."
                    : "Translation uncertainty evidence is unavailable for this response. No validated cross-source "
                      "model is being applied.");
    } else {
        for (const AnalysisFlag& flag : a.flags) {
            ImGui::PushStyleColor(ImGuiCol_Text, theme.accent);
            drawBandRange(flag.lowHz, flag.highHz);
            ImGui::PopStyleColor();
            wrapped(flag.text);
        }
    }
    const ImGuiTableFlags tableFlags = ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_BordersInnerV;
    if (!a.bands.empty() && ImGui::BeginTable("##analysis_uncertainty", 6, tableFlags)) {
        const char* headers[6] = {"Frequency",   "Held-out residual", "Correction",
                                  "Outside fit", "Unsupported",       "Review"};
        const float weights[6] = {1.05f, 1.3f, 1.2f, 1.05f, 0.9f, 0.65f};
        for (int i = 0; i < 6; ++i) ImGui::TableSetupColumn(headers[i], ImGuiTableColumnFlags_WidthStretch, weights[i]);
        ImGui::TableHeadersRow();
        for (const AnalysisBand& band : a.bands) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            drawBandRange(band.lowHz, band.highHz);
            ImGui::TableNextColumn();
            if (band.hasResidual)
                ImGui::Text("%.2f dB", double(band.heldOutResidualDb));
            else
                ImGui::TextUnformatted("N/A");
            ImGui::TableNextColumn();
            ImGui::Text("%+.1f to %+.1f dB", double(band.correctionMinDb), double(band.correctionMaxDb));
            for (float fraction : {band.outsideFitFraction, band.unsupportedFraction}) {
                ImGui::TableNextColumn();
                if (a.converted)
                    ImGui::Text("%.0f%%", double(fraction) * 100.0);
                else
                    ImGui::TextUnformatted("N/A");
            }
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(!band.hasResidual ? "Unknown" : band.review ? "Uncertain" : "No flag");
        }
        ImGui::EndTable();
    }
    if (a.peak.found)
        ImGui::TextWrapped(
            "Source-response peak marker: %.0f Hz (%.1f dB prominence). This is a response-shape "
            "observation; no alignment is applied.",
            double(a.peak.frequencyHz), double(a.peak.prominenceDb));
    drawSectionHeader(theme, "TARGET DEVIATION");
    wrapped(
        "Target distance describes preference mismatch. It does not establish a measurement artifact or change the "
        "uncertainty flags above.");
    if (selectedTargetIndex > 0) {
        wrapped(a.targetStatus);
        if (a.targetCompared && ImGui::BeginTable("##analysis_target_deviation", 3, tableFlags)) {
            ImGui::TableSetupColumn("Frequency", ImGuiTableColumnFlags_WidthStretch, 1.0f);
            ImGui::TableSetupColumn("RMS distance", ImGuiTableColumnFlags_WidthStretch, 1.0f);
            ImGui::TableSetupColumn("Maximum above target", ImGuiTableColumnFlags_WidthStretch, 1.0f);
            ImGui::TableHeadersRow();
            for (const AnalysisBand& band : a.bands) {
                if (!band.targetCompared) continue;
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                drawBandRange(band.lowHz, band.highHz);
                ImGui::TableNextColumn();
                ImGui::Text("%.2f dB", double(band.rmsDistanceDb));
                ImGui::TableNextColumn();
                ImGui::Text("%.2f dB", double(band.maxAboveTargetDb));
            }
            ImGui::EndTable();
        }
    } else {
        wrapped(matchingTargets.empty() ? "No reviewer targets match the analyzed rig and category."
                                        : "Select a reviewer target to compare within this rig and category.");
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    if (body) ImGui::PopFont();
    widgets::popControlStyle();
    widgets::endPopout(false);
}

}  // namespace zemb
