#include "tab_bar.hpp"

#include "diagnostics/perf_trace.hpp"
#include "frame_wake_scheduler.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "ui/font_roles.hpp"
#include "ui/fonts.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"
#include "widgets/widget_style.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

namespace {

// The underline approaches the selected tab at this rate per second.
constexpr float kUnderlineRate = 18.0f;
// A drag resting this long on another tab opens it, so the drop can land on that page.
constexpr float kDragSwitchSeconds = 0.22f;

// Colour interpolated from b toward a by t, per channel.
ImU32 mixColour(ImU32 a, ImU32 b, float t) {
    ImU32 out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float ca = static_cast<float>((a >> shift) & 0xFF);
        const float cb = static_cast<float>((b >> shift) & 0xFF);
        const auto c = static_cast<ImU32>(std::lround(cb + (ca - cb) * t));
        out |= (std::min<ImU32>(c, 255u)) << shift;
    }
    return out;
}

// The tab backdrop in one of the theme's four gradient styles.
void fillTabBackdrop(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colourA, ImU32 colourB, int style, float strength,
                     float fadeStart) {
    style = std::clamp(style, 0, 3);
    strength = std::clamp(strength, 0.0f, 1.0f);
    fadeStart = std::clamp(fadeStart, 0.0f, 0.95f);
    const ImU32 mix = mixColour(colourA, colourB, strength);
    const float width = max.x - min.x;
    switch (style) {
        case 0: {
            const float split = std::floor(min.x + width * fadeStart);
            list->AddRectFilled(min, ImVec2(split, max.y), colourB);
            list->AddRectFilledMultiColor(ImVec2(split, min.y), max, colourB, mix, mix, colourB);
            break;
        }
        case 1: {
            const float split = std::ceil(max.x - width * fadeStart);
            list->AddRectFilledMultiColor(min, ImVec2(split, max.y), mix, colourB, colourB, mix);
            list->AddRectFilled(ImVec2(split, min.y), max, colourB);
            break;
        }
        case 2:
            list->AddRectFilledMultiColor(min, max, mixColour(mix, colourB, 0.72f), mixColour(mix, colourB, 0.82f),
                                          mixColour(mix, colourB, 0.28f), mixColour(mix, colourB, 0.22f));
            break;
        default: list->AddRectFilled(min, max, mix); break;
    }
}

// Pixels within which the underline counts as settled. Below scale 1 the rule's round(0.5 s)
// would be 0 and a single-precision approach could stop just short for ever: keep 0.5 px there.
float settleThreshold(float scale) {
    if (scale <= 1.0f) return 0.5f;
    return std::round(0.5f * scale);
}

}  // namespace

void TabBar::addTab(std::string id, std::string title, std::function<void(float, float, bool)> drawContent,
                    std::function<void(bool, bool)> notifyActive) {
    tabs_.push_back({std::move(id), std::move(title), std::move(drawContent), std::move(notifyActive)});
    if (!pendingId_.empty() && pendingId_ == tabs_.back().id) {
        pendingId_.clear();
        jumpTo(static_cast<int>(tabs_.size()) - 1);
    }
}

int TabBar::indexOf(std::string_view id) const {
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        if (tabs_[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

std::string_view TabBar::activeTabId() const {
    if (selected_ < 0 || selected_ >= static_cast<int>(tabs_.size())) return {};
    return tabs_[static_cast<std::size_t>(selected_)].id;
}

bool TabBar::animatedSwitching(const Theme& theme) const {
    return theme.animationsEnabled && theme.tabSwitchEnabled && !theme.reducedAnimations;
}

void TabBar::retargetSlide(float x, bool animate) {
    if (!animate) {
        slide_ = {x, x, x, 0.0f, false};
        return;
    }
    if (x == slide_.to) return;
    slide_.elapsed = 0.0f;
    slide_.from = slide_.current;
    slide_.to = x;
    slide_.active = slide_.current != x;
}

void TabBar::select(int index) {
    pendingId_.clear();
    if (index < 0 || index >= static_cast<int>(tabs_.size()) || index == selected_) return;
    selected_ = index;
    const bool animate = animatedSwitching(currentTheme().theme());
    retargetSlide(static_cast<float>(index), animate);
    if (!animate) displayPos_ = static_cast<float>(index);
    FrameWakeScheduler::instance().requestFrame();
}

void TabBar::jumpTo(int index) {
    if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
    selected_ = index;
    slide_ = {static_cast<float>(index), static_cast<float>(index), static_cast<float>(index), 0.0f, false};
    displayPos_ = static_cast<float>(index);
}

void TabBar::selectById(std::string_view id, std::string_view fallbackId) {
    pendingId_.clear();
    const int found = indexOf(id);
    if (found >= 0) {
        jumpTo(found);
        return;
    }
    const int fallback = indexOf(fallbackId);
    if (fallback >= 0) jumpTo(fallback);
    pendingId_ = std::string(id);
}

void TabBar::setTabProgress(const std::string& id, bool active, float fraction) {
    std::lock_guard guard(progressLock_);
    progress_[id] = {active, std::clamp(std::isnan(fraction) ? 0.0f : fraction, 0.0f, 1.0f)};
}

TabBar::TabProgress TabBar::tabProgress(const std::string& id) const {
    std::lock_guard guard(progressLock_);
    const auto it = progress_.find(id);
    return it == progress_.end() ? TabProgress{} : it->second;
}

void TabBar::update(float dt) { update(dt, currentTheme().theme()); }

void TabBar::update(float dt, const Theme& theme) {
    if (slide_.active) {
        const float duration = std::clamp(theme.tabSwitchSeconds, 0.01f, 2.0f);
        if (!animatedSwitching(theme)) {
            slide_ = {slide_.to, slide_.to, slide_.to, 0.0f, false};
        } else {
            slide_.elapsed += std::max(dt, 0.0f);
            const float p = std::clamp(slide_.elapsed / duration, 0.0f, 1.0f);
            slide_.current = slide_.from + (slide_.to - slide_.from) * applyEasing(p, theme.tabSwitchEasing);
            if (slide_.elapsed >= duration) {
                slide_ = {slide_.to, slide_.to, slide_.to, 0.0f, false};
            }
        }
    }
    const float target = static_cast<float>(selected_);
    const float k = std::exp(-kUnderlineRate * std::max(dt, 0.0f));
    displayPos_ = displayPos_ + (1.0f - k) * (target - displayPos_);
    if (settleThreshold(interfaceScale()) >= std::fabs(target - displayPos_) * snapWidth_) {
        displayPos_ = target;
    }
}

void TabBar::drawImGui(unsigned width, unsigned height) {
    const Theme& theme = currentTheme().theme();
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);
    const float barH = theme.tabBarHeight;
    const float lineH = theme.tabIndicatorHeight;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const float x0 = origin.x, y0 = origin.y;
    const float x1 = x0 + W, y1 = y0 + barH;

    list->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), theme.tabBarBg);

    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(scalePx(16), 0));
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(255, 255, 255, 13));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(255, 255, 255, 26));
    ImGui::SetCursorPos(ImVec2(0, 0));

    const int n = static_cast<int>(tabs_.size());
    const float tabW = n > 0 ? std::floor(W / static_cast<float>(n)) : 0.0f;
    std::vector<float> recordedX(static_cast<std::size_t>(n)), recordedW(static_cast<std::size_t>(n));
    const FontSpec& tabFont = theme.fonts[static_cast<std::size_t>(FontRole::tab)];
    const ImU32 ownColour = IM_COL32(tabFont.color[0], tabFont.color[1], tabFont.color[2], tabFont.color[3]);
    const bool roleHighlighted = widgets::highlightedFontRole() == static_cast<int>(FontRole::tab);
    const bool dragging = DragDrop::isDragging();
    int dragHovered = -1;
    float used = 0.0f;
    for (int i = 0; i < n; ++i) {
        Tab& tab = tabs_[static_cast<std::size_t>(i)];
        float w = i == n - 1 ? W - used : tabW;
        if (!(w > 1.0f)) w = 1.0f;
        used += w;
        ImU32 text = i == selected_ ? theme.tabTextSelected : theme.tabText;
        if (roleHighlighted)
            text = Theme::accentTextColor(theme);
        else if (tabFont.color[3] != 0)
            text = ownColour;
        ImGui::PushStyleColor(ImGuiCol_Text, text);
        const ImVec2 c = ImGui::GetCursorScreenPos();
        fillTabBackdrop(list, c, ImVec2(c.x + w, c.y + barH), theme.tabColorA, theme.tabColorB, theme.tabGradientStyle,
                        theme.tabGradientStrength, theme.tabGradientFadeStart);
        recordedX[static_cast<std::size_t>(i)] = ImGui::GetCursorPosX();
        recordedW[static_cast<std::size_t>(i)] = w;
        ImFont* font = roleFont(FontRole::tab);
        if (font != nullptr) ImGui::PushFont(font);
        if (ImGui::Button(tab.title.c_str(), ImVec2(w, barH))) {
            select(i);
        }
        if (font != nullptr) ImGui::PopFont();
        const ImVec2 rmin = ImGui::GetItemRectMin();
        const ImVec2 rmax = ImGui::GetItemRectMax();
        const TabProgress progress = tabProgress(tab.id);
        if (i != selected_ && progress.active && progress.fraction > 0.0f) {
            list->AddRectFilled(ImVec2(rmin.x, rmax.y - lineH),
                                ImVec2(rmin.x + (rmax.x - rmin.x) * progress.fraction, rmax.y), theme.accent);
        }
        if (dragging && i != selected_ && ImGui::IsMouseHoveringRect(rmin, rmax)) {
            dragHovered = i;
            list->AddRectFilled(ImVec2(rmin.x, rmax.y - scalePx(3)), rmax, (theme.accent & 0x00FFFFFFu) | (0x78u << 24));
        }
        ImGui::SameLine();
        ImGui::PopStyleColor();
    }
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);

    const float lw = std::max(1.0f, std::floor(interfaceScale() + 0.01f));
    if (n > 0) {
        const ImU32 outline = Theme::roleTextColor(theme, 6);
        const float rx0 = std::round(x0), ry0 = std::round(y0), rx1 = std::round(x1), ry1 = std::round(y1);
        list->AddRectFilled(ImVec2(rx0, ry0), ImVec2(rx1, ry0 + lw), outline);
        list->AddRectFilled(ImVec2(rx0, ry0), ImVec2(rx0 + lw, ry1), outline);
        list->AddRectFilled(ImVec2(rx1 - lw, ry0), ImVec2(rx1, ry1), outline);
        for (int i = 1; i < n; ++i) {
            const float xi = std::round(static_cast<float>(i) * tabW) + rx0;
            list->AddRectFilled(ImVec2(xi, ry0), ImVec2(xi + lw, ry1), outline);
        }
    }

    if (dragging && dragHovered >= 0) {
        if (dragHovered == dragHoverIndex_) {
            dragHoverSeconds_ += ImGui::GetIO().DeltaTime;
        } else {
            dragHoverIndex_ = dragHovered;
            dragHoverSeconds_ = 0.0f;
        }
        if (dragHoverSeconds_ >= kDragSwitchSeconds) {
            select(dragHovered);
            dragHoverIndex_ = -1;
            dragHoverSeconds_ = 0.0f;
        } else {
            // The switch falls due without further input while the pointer rests.
            FrameWakeScheduler::instance().requestFrame();
        }
    } else {
        dragHoverIndex_ = -1;
        dragHoverSeconds_ = 0.0f;
    }

    if (n > 0) {
        if (!displayInitialized_) {
            displayPos_ = static_cast<float>(selected_);
            displayInitialized_ = true;
        }
        const float p = std::clamp(displayPos_, 0.0f, static_cast<float>(n - 1));
        const int i0 = static_cast<int>(std::floor(p));
        const int i1 = std::min(i0 + 1, n - 1);
        const float f = p - static_cast<float>(i0);
        const float xa = recordedX[static_cast<std::size_t>(i0)], xb = recordedX[static_cast<std::size_t>(i1)];
        const float wa = recordedW[static_cast<std::size_t>(i0)], wb = recordedW[static_cast<std::size_t>(i1)];
        indicatorX_ = x0 + xa + (xb - xa) * f;
        indicatorWidth_ = wa + (wb - wa) * f;
        snapWidth_ = tabW > 1.0f ? tabW : 1.0f;
    }
    list->AddRectFilled(ImVec2(indicatorX_, y1 - lineH), ImVec2(indicatorX_ + indicatorWidth_, y1), theme.accent);
    if (slide_.active || displayPos_ != static_cast<float>(selected_)) {
        FrameWakeScheduler::instance().requestFrame();
    }
    list->AddRectFilled(ImVec2(std::round(x0), std::round(y1)), ImVec2(std::round(x1), std::round(y1) + lw),
                        Theme::roleTextColor(theme, 2));

    if (selected_ < 0 || selected_ >= n) {
        return;
    }
    const float Hc = H - barH - lw;
    ImGui::SetCursorPos(ImVec2(0, lw + barH));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    const bool open = ImGui::BeginChild("##content", ImVec2(W, Hc), false, ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleVar();
    if (open) {
        const bool sliding = slide_.active && animatedSwitching(theme);
        for (int i = 0; i < n; ++i) {
            if (tabs_[static_cast<std::size_t>(i)].notifyActive) {
                tabs_[static_cast<std::size_t>(i)].notifyActive(i == selected_, !sliding);
            }
        }
        ImFont* control = roleFont(FontRole::control);
        if (control != nullptr) ImGui::PushFont(control);
        auto drawPage = [&](int i, float x) {
            ImGui::SetCursorPos(ImVec2(std::round(x), 0));
            ImGui::PushID(i);
            ImGuiWindowFlags flags = ImGuiWindowFlags_NoScrollbar;
            if (i != selected_) flags |= ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav;
            if (ImGui::BeginChild("##slide_tab", ImVec2(W, Hc), false, flags)) {
                const Tab& tab = tabs_[static_cast<std::size_t>(i)];
                const bool timed = PerfTrace::enabled();
                const double started = timed ? PerfTrace::processUptimeMs() : 0.0;
                tab.drawContent(W, Hc, i == selected_);
                if (timed) PerfTrace::attribute(tab.id, PerfTrace::processUptimeMs() - started);
            }
            ImGui::EndChild();
            ImGui::PopID();
        };
        if (warmUpPending_) {
            warmUpPending_ = false;
            for (int i = 0; i < n; ++i) drawPage(i, static_cast<float>(i - selected_) * W);
        } else if (!sliding) {
            drawPage(selected_, 0.0f);
        } else {
            for (int i = 0; i < n; ++i) {
                const float x = (static_cast<float>(i) - slide_.current) * W;
                if (x >= -W && x <= W) drawPage(i, x);
            }
        }
        if (control != nullptr) ImGui::PopFont();
    }
    ImGui::EndChild();
}

}  // namespace zemb
