// The axis metrics and margins every graph lays its plot out with.
#include "graph/eq_graph.hpp"

#include "ui/font_roles.hpp"
#include "ui/fonts.hpp"
#include "ui/theme.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string_view>

namespace zemb {

namespace {

float sizeOf(const ImFont* font) { return font ? font->FontSize : ImGui::GetFontSize(); }

// At the font's own size; in the current font while the role has none.
float widthOf(const ImFont* font, std::string_view text) {
    if (font) return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

}  // namespace

EQGraphLayout makeEQGraphLayout(const Theme& theme, bool axisTitles, float labelGap) {
    EQGraphLayout layout;
    layout.axisFont = roleFont(FontRole::graphAxis);
    layout.labelFont = roleFont(FontRole::graphLabel);
    layout.axisTitleFont = roleFont(FontRole::graphAxisTitle);
    layout.legendFont = layout.labelFont;

    GraphAxisMetrics& m = layout.metrics;
    m.labelFontSize = sizeOf(layout.labelFont);
    m.widestLevelLabel = widthOf(layout.labelFont, "-100");
    m.axisTitleFontSize = sizeOf(layout.axisTitleFont);
    m.widestFrequencyLabel = widthOf(layout.labelFont, "20k");
    m.labelGap = labelGap;
    m.padding = std::round(std::clamp(theme.graphPadding, 0.0f, 80.0f));
    m.axisTitles = axisTitles;

    const float title = axisTitles ? m.axisTitleFontSize + 6.0f : 0.0f;
    GraphMargins& g = layout.margins;
    g.left = std::max(0.0f, m.padding + m.widestLevelLabel + 6.0f + title);
    g.top = std::max(0.0f, m.padding);
    g.right = std::max(0.0f, m.padding + m.widestFrequencyLabel / 2.0f);
    g.bottom = std::max(0.0f, m.padding + labelGap + 6.0f + m.labelFontSize + title);
    return layout;
}

}  // namespace zemb
