#include "widgets/level_meter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "ui/font_roles.hpp"
#include "widgets/draw_primitives.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::widgets {

namespace {
constexpr int kMeterSmallRole = int(FontRole::small);

}  // namespace

void updateMeterMemory(MeterMemory& m, float levelDb, bool active, float now) {
    if (active) {
        float decayed = m.peakDb;
        if (now - m.peakTime > kMeterHoldSeconds)
            decayed = m.peakDb - (now - m.peakTime - kMeterHoldSeconds) * kMeterFallDbPerSecond;
        if (levelDb >= decayed) {
            m.peakDb = levelDb;
            m.peakTime = now;
        } else if (now - m.peakTime > kMeterHoldSeconds) {
            m.peakDb = decayed;
            m.peakTime = now - kMeterHoldSeconds;
        }
        if (levelDb >= -0.1f) m.clipTime = now;
    }
    if (m.clipTime >= 0 && now - m.clipTime > kMeterClipSeconds) m.clipTime = -1;
}

uint32_t meterZoneColor(const Theme& theme, int zone) {
    switch (zone) {
        case 0: return 0xff524a46u;
        case 1: return 0xff80746cu;
        case 2: return bandColor(theme, 2);
        case 3: return bandColor(theme, 3);
        case 4: return bandColor(theme, 0);
        default: return theme.textSecondary;
    }
}

float levelMeterHeight(float height, bool showTicks) { return showTicks ? height + px(16) : height; }

float levelMeterLabelWidth() { return px(8) + measureFontRoleText(kMeterSmallRole, "-60").x; }

namespace {

void drawBody(const Theme& theme, ImDrawList* dl, ImVec2 min, ImVec2 max, bool vertical, const LevelMeterDesc& d,
              const MeterMemory& m) {
    const float L = vertical ? max.y - min.y : max.x - min.x;
    auto p = [&](float v) { return vertical ? max.y - meterFraction(v) * L : min.x + meterFraction(v) * L; };
    const float hl = hairlineWidth();
    const uint32_t tick = withAlpha(theme.textSecondary, 150);
    auto band = [&](float a, float b, float inset, uint32_t color) {
        const float lo = std::min(a, b), hi = std::max(a, b);
        if (vertical)
            dl->AddRectFilled(ImVec2(min.x + inset, lo), ImVec2(max.x - inset, hi), color);
        else
            dl->AddRectFilled(ImVec2(lo, min.y + inset), ImVec2(hi, max.y - inset), color);
    };
    dl->AddRectFilled(min, max, withAlpha(theme.graphBg, 255));
    for (int i = 0; i < 5; ++i)
        band(roundPx(p(kMeterZones[i].fromDb)), roundPx(p(kMeterZones[i].belowDb)), hl,
             withAlpha(meterZoneColor(theme, i), 38));
    if (d.active && d.levelDb > -60)
        band(roundPx(p(-60)), roundPx(p(std::min(d.levelDb, 0.0f))), px(2),
             withAlpha(meterZoneColor(theme, meterZone(d.levelDb)), 230));
    for (int i = 0; i <= 10; ++i) {
        const float at = std::floor(p(-60.0f + 6.0f * float(i)));
        const float len = roundPx(px(4));
        if (vertical)
            dl->AddRectFilled(ImVec2(min.x - len, at), ImVec2(min.x, at + hl), tick);
        else
            dl->AddRectFilled(ImVec2(at, max.y), ImVec2(at + hl, max.y + len), tick);
    }
    auto mark = [&](float v, float thickness, float inset, uint32_t color) {
        const float t = std::max(roundPx(thickness), 1.0f);
        const float s = std::floor(p(v) - (vertical ? 0.0f : t / 2));
        const float in = roundPx(inset);
        if (vertical)
            dl->AddRectFilled(ImVec2(min.x + in, s), ImVec2(max.x - in, s + t), color);
        else
            dl->AddRectFilled(ImVec2(s, min.y + in), ImVec2(s + t, max.y - in), color);
    };
    if (!std::isnan(d.targetDb))
        mark(d.targetDb, std::max(roundPx(1.5f * interfaceScale()), 1.0f), 0, theme.accent | 0xff000000u);
    if (d.active && !std::isnan(d.thresholdDb) && d.thresholdDb > -60 && d.thresholdDb < d.levelDb)
        mark(d.thresholdDb, px(2), px(2), 0xff000000u);
    if (d.active && m.peakDb > -60)
        mark(m.peakDb, px(2), 0, withAlpha(meterZoneColor(theme, meterZone(m.peakDb)), 255));
    drawCrispRectOutline(dl, min, max, tick, 0, hl);
    if (d.showClipLight) {
        const uint32_t light = withAlpha(bandColor(theme, 0), m.clipTime >= 0 ? 255 : 90);
        if (vertical)
            dl->AddRectFilled(min, ImVec2(max.x, min.y + px(3)), light);
        else
            dl->AddRectFilled(ImVec2(max.x - px(3), min.y), max, light);
    }
}

}  // namespace

void levelMeter(const Theme& theme, const LevelMeterDesc& d) {
    ImGui::PushID(d.id);
    const ImGuiID key = ImGui::GetID("##lm");
    ImGuiStorage* storage = ImGui::GetStateStorage();
    MeterMemory m{storage->GetFloat(key + 1, -120.0f), storage->GetFloat(key + 2, -1e9f),
                  storage->GetFloat(key + 3, -1.0f)};
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const ImVec2 origin(roundPx(cursor.x), roundPx(cursor.y));
    updateMeterMemory(m, d.levelDb, d.active, float(ImGui::GetTime()));

    const bool reading = d.active && d.levelDb > -90;
    char readout[16];
    if (reading)
        std::snprintf(readout, sizeof readout, "%.1f dB", double(d.levelDb));
    else
        std::snprintf(readout, sizeof readout, "--");
    const uint32_t label = withAlpha(theme.textSecondary, 220);
    const uint32_t readoutColor = reading ? withAlpha(meterZoneColor(theme, meterZone(d.levelDb)), 255) : label;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float F = ImGui::GetFontSize();
    const float x = origin.x, y = origin.y, w = d.width, h = d.height;
    const ImVec2 readoutSize = ImGui::CalcTextSize(readout);
    char tickText[16];
    if (d.vertical) {
        const float barHeight = std::max(h - (px(8) + 2 * F), px(24));
        const float barBottom = y + barHeight;
        drawBody(theme, dl, ImVec2(x, y), ImVec2(x + w, barBottom), true, d, m);
        if (d.showTicks) {
            float lastBottom = -1e30f;
            for (int v = 0; v >= -60; v -= 6) {
                std::snprintf(tickText, sizeof tickText, "%d", v);
                const ImVec2 ts = measureFontRoleText(kMeterSmallRole, tickText);
                const float top = roundPx(barBottom - meterFraction(float(v)) * barHeight - ts.y * 0.5f);
                if (v != 0 && top < lastBottom + 1) continue;
                drawFontRoleText(dl, kMeterSmallRole, ImVec2(x - px(6) - ts.x, top), label, tickText);
                lastBottom = top + ts.y;
            }
        }
        dl->AddText(ImVec2(roundPx((w - readoutSize.x) * 0.5f + x), barBottom + px(7)), readoutColor, readout);
        if (!d.caption.empty()) {
            const ImVec2 cs = ImGui::CalcTextSize(d.caption.data(), d.caption.data() + d.caption.size());
            dl->AddText(ImVec2(roundPx((w - cs.x) * 0.5f + x), barBottom + px(7) + F), label, d.caption.data(),
                        d.caption.data() + d.caption.size());
        }
    } else {
        const float captionWidth = d.caption.empty() ? 0.0f : px(46);
        if (!d.caption.empty())
            dl->AddText(ImVec2(x, y + roundPx((h - F) * 0.5f)), label, d.caption.data(),
                        d.caption.data() + d.caption.size());
        const float barLeft = x + captionWidth, barRight = x + w - px(64), barBottom = y + h;
        drawBody(theme, dl, ImVec2(barLeft, y), ImVec2(barRight, barBottom), false, d, m);
        dl->AddText(ImVec2(barRight + px(64) - readoutSize.x - px(6), y + roundPx((h - readoutSize.y) * 0.5f)),
                    readoutColor, readout);
        if (d.showTicks) {
            float lastLeft = 1e30f;
            for (int v = 0; v >= -60; v -= 6) {
                std::snprintf(tickText, sizeof tickText, "%d", v);
                const ImVec2 ts = measureFontRoleText(kMeterSmallRole, tickText);
                const float left = roundPx(meterFraction(float(v)) * (barRight - barLeft) + barLeft - ts.x * 0.5f);
                if (v != 0 && left + ts.x > lastLeft - px(4)) continue;
                drawFontRoleText(dl, kMeterSmallRole, ImVec2(left, barBottom + px(5)), label, tickText);
                lastLeft = left;
            }
        }
    }
    const ImVec2 box(std::max(w, 1.0f), std::max(d.vertical ? h : levelMeterHeight(h, d.showTicks), 1.0f));
    ImGui::SetCursorScreenPos(origin);
    ImGui::InvisibleButton("##clear", box);
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) m.clipTime = -1;
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(box);
    storage->SetFloat(key + 1, m.peakDb);
    storage->SetFloat(key + 2, m.peakTime);
    storage->SetFloat(key + 3, m.clipTime);
    ImGui::PopID();
}

}  // namespace zemb::widgets
