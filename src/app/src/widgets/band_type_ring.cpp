#include "widgets/band_type_ring.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include "graph/band_handles.hpp"
#include "ui/channel_colours.hpp"
#include "ui/font_roles.hpp"

namespace zemb::widgets {
namespace {

constexpr int kPointsPerSlice = 24;
constexpr int kIconSamples = 64;

}  // namespace

RingMenuResult drawRingMenu(ImDrawList* dl, const Theme& theme, const RingMenuSpec& ring, bool clicked,
                            float pointerX, float pointerY) {
    const auto n = static_cast<int>(ring.sliceTypes.size());
    if (dl == nullptr || n <= 0) return {};
    const RingMenuResult result = ringMenuHitTest(ring, clicked, pointerX, pointerY);
    constexpr float kPi = std::numbers::pi_v<float>;
    const float inner = ringInnerRadius(ring), outer = ringOuterRadius(ring);
    const float mid = (inner + outer) / 2.0f;
    const float seg = 2.0f * kPi / static_cast<float>(n);
    const float width = scalePx(1.0f);

    const int count = kPointsPerSlice * n;
    std::vector<ImVec2> innerPoints(static_cast<std::size_t>(count)), outerPoints(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const float a = -kPi / 2.0f - seg / 2.0f + static_cast<float>(i) * seg / kPointsPerSlice;
        innerPoints[i] = ImVec2(ring.centerX + std::cos(a) * inner, ring.centerY + std::sin(a) * inner);
        outerPoints[i] = ImVec2(ring.centerX + std::cos(a) * outer, ring.centerY + std::sin(a) * outer);
    }

    for (int i = 0; i < n; ++i) {
        const std::uint32_t fill = i == result.hoveredSlot ? theme.accent
                                   : static_cast<std::int32_t>(ring.sliceTypes[i]) == ring.currentType
                                       ? scaleAlpha(kLeftChannelColour, 0.55f)
                                       : scaleAlpha(theme.bgPanel, 0.82f);
        // Solid quads without anti-aliasing: neighbouring quads meet without seams.
        const ImDrawListFlags flags = dl->Flags;
        dl->Flags &= ~ImDrawListFlags_AntiAliasedFill;
        for (int j = 0; j < kPointsPerSlice; ++j) {
            const int k = kPointsPerSlice * i + j, next = (k + 1) % count;
            dl->AddQuadFilled(innerPoints[k], outerPoints[k], outerPoints[next], innerPoints[next], fill);
        }
        dl->Flags = flags;

        const float c = -kPi / 2.0f + static_cast<float>(i) * seg;
        const float iconX = ring.centerX + std::cos(c) * mid, iconY = ring.centerY + std::sin(c) * mid;
        const float w = std::min(0.72f * (outer - inner), 34.0f);
        dl->AddLine(ImVec2(iconX - w / 2.0f, iconY), ImVec2(iconX + w / 2.0f, iconY), scaleAlpha(0xFFFFFFFFu, 0.25f),
                    width);
        const std::vector<float> shape = filterShapeSamples(ring.sliceTypes[i], kIconSamples);
        ImVec2 icon[kIconSamples];
        for (int j = 0; j < kIconSamples; ++j)
            icon[j] = ImVec2(iconX + w * (static_cast<float>(j) / (kIconSamples - 1) - 0.5f), iconY - shape[j] * w / 4.0f);
        dl->AddPolyline(icon, kIconSamples, 0xFFFFFFFFu, ImDrawFlags_None, width);

        if (i < static_cast<int>(ring.sliceLabels.size()) && ring.sliceLabels[i] != nullptr) {
            const ImVec2 size = ImGui::CalcTextSize(ring.sliceLabels[i]);
            const float r = inner + 9.0f;
            dl->AddText(ImVec2(ring.centerX + std::cos(c) * r - size.x / 2.0f,
                               ring.centerY + std::sin(c) * r - size.y / 2.0f),
                        i == result.hoveredSlot ? 0xFFFFFFFFu : scaleAlpha(0xFFFFFFFFu, 0.75f), ring.sliceLabels[i]);
        }
    }

    const std::uint32_t outline = scaleAlpha(theme.outlineColor, 0.9f);
    dl->AddPolyline(innerPoints.data(), count, outline, ImDrawFlags_Closed, width);
    dl->AddPolyline(outerPoints.data(), count, outline, ImDrawFlags_Closed, width);
    for (int i = 0; i < n; ++i)
        dl->AddLine(innerPoints[kPointsPerSlice * i], outerPoints[kPointsPerSlice * i], outline, width);
    return result;
}

RingMenuResult bandTypeRingMenu(ImDrawList* drawList, const Theme& theme, std::int32_t& openBandIndex,
                                std::int32_t hoveredBand, bool allowOpen, std::span<EQBand> bands,
                                const std::function<float(float)>& baseCurve, const EQGraphLayout& layout,
                                const GraphViewport& viewport, float originX, float originY, float pointerX,
                                float pointerY) {
    openBandIndex = ringMenuOpenBand(openBandIndex, hoveredBand, allowOpen, ImGui::GetIO().KeyShift, bands.size());
    if (openBandIndex < 0) return {};
    const EQBand& band = bands[static_cast<std::size_t>(openBandIndex)];
    const GraphPlotRect plot = layout.plot();
    BandOverlayStyle style;
    style.baseLevelAt = baseCurve;
    const RingMenuSpec ring = bandTypeRingSpec(band, bandHandleX(plot, viewport, band) + originX,
                                               bandHandleY(plot, viewport, style, band) + originY);
    const RingMenuResult result =
        drawRingMenu(drawList, theme, ring, ImGui::IsMouseClicked(ImGuiMouseButton_Left, false), pointerX, pointerY);
    applyRingMenuChoice(result, bands, openBandIndex);
    return result;
}

}  // namespace zemb::widgets
