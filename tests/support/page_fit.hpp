// Whether a page drawn in the current UI context fits its window: no window scrolls sideways, no
// child window (a tile) reaches past the page's sides or past the bottom of a parent that cannot
// scroll, and no letter is cut by the clip rectangle it was drawn in. The text a frame drew is
// read back from its draw lists (each glyph's place in the font atlas names its character), so a
// case can also ask whether a sentence was drawn whole, over one or several lines.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zemb::test {

struct DrawnLine {
    std::string text;  // without spaces: a space draws no glyph
    float left = 0, top = 0, right = 0, bottom = 0;
};

struct PageFit {
    std::vector<std::string> problems;  // one sentence each
    std::vector<DrawnLine> lines;       // every line of text the frame drew, in drawing order

    // All drawn text joined without spaces or line breaks, in drawing order.
    std::string allText() const {
        std::string all;
        for (const DrawnLine& line : lines) all += line.text;
        return all;
    }
    // Whether `sentence` was drawn whole, on one line or wrapped over lines that follow each other.
    bool drewWhole(const std::string& sentence) const {
        std::string wanted;
        for (char c : sentence)
            if (c != ' ' && c != '\n') wanted += c;
        return allText().find(wanted) != std::string::npos;
    }
    // The lines joined where a text goes on: a piece drawn right after another, beginning at most
    // `gap` right of where that one ended and level with it, continues it. (Glyphs whose tops differ
    // by more than 2 px, a dash or a dot beside letters, are read as pieces of their own.)
    std::vector<DrawnLine> runs(float gap = 20.0f) const {
        std::vector<DrawnLine> joined;
        for (const DrawnLine& line : lines) {
            DrawnLine* last = joined.empty() ? nullptr : &joined.back();
            if (last && line.left >= last->right - 0.5f && line.left - last->right <= gap && line.top < last->bottom &&
                last->top < line.bottom) {
                last->text += line.text;
                last->right = std::max(last->right, line.right);
                last->top = std::min(last->top, line.top);
                last->bottom = std::max(last->bottom, line.bottom);
            } else {
                joined.push_back(line);
            }
        }
        return joined;
    }
    std::string describe() const {
        std::ostringstream out;
        for (const std::string& p : problems) out << "\n  " << p;
        return out.str();
    }
};

namespace page_fit_detail {

// A drawn character as the page's texts spell it (the atlas holds only the basic plane).
inline void appendUtf8(std::string& out, unsigned int c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

inline bool scrollsVertically(const ImGuiWindow* w) {
    for (; w; w = w->ParentWindow)
        if (w->ScrollMax.y > 0.0f) return true;
    return false;
}

inline std::string windowName(const ImGuiWindow* w) {
    std::string name = w->Name;
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// `w`, or with `self` false the nearest of its parents, whose own name begins with `fragment` (an
// empty fragment names none); null when there is none.
inline const ImGuiWindow* within(const ImGuiWindow* w, const std::string& fragment, bool self) {
    if (fragment.empty()) return nullptr;
    for (w = self ? w : (w ? w->ParentWindow : nullptr); w; w = w->ParentWindow)
        if (windowName(w).rfind(fragment, 0) == 0) return w;
    return nullptr;
}

}  // namespace page_fit_detail

// Windows of the page whose content reaches past their view on an axis that shows no scroll bar:
// what lies beyond can be neither seen nor found. (A window that scrolls shows its bar.) Popups
// and tooltips are not the page and are left out, and so are windows scrolled wholly out of
// their parent's view: they drew nothing, and their sizes are those of the last frame they drew.
inline std::vector<std::string> hiddenWithoutScrollBar() {
    std::vector<std::string> problems;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (!w->WasActive || w->SkipItems || (w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)))
            continue;
        const std::string name = page_fit_detail::windowName(w);
        if (w->ScrollMax.y > 1.5f && !w->ScrollbarY) {
            std::ostringstream out;
            out << "\"" << name << "\" hides " << w->ScrollMax.y << " px below its view with no scroll bar";
            problems.push_back(out.str());
        }
        if (w->ScrollMax.x > 1.5f && !w->ScrollbarX) {
            std::ostringstream out;
            out << "\"" << name << "\" hides " << w->ScrollMax.x << " px beside its view with no scroll bar";
            problems.push_back(out.str());
        }
    }
    return problems;
}

// Asks every shown window whose own name (after its parents') begins with `fragment` to scroll to its end on the next frame, so
// that a case can see what lies below the first view; gives how many were found.
inline int scrollToEnd(const std::string& fragment) {
    int found = 0;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->WasActive && page_fit_detail::windowName(w).rfind(fragment, 0) == 0) {
            ImGui::SetScrollY(w, w->ScrollMax.y);
            ++found;
        }
    return found;
}

// Checks the frame last rendered (after ImGui::Render) of a page of `width` x `height` at the origin.
// Popups and tooltips are not the page and are left out, and so are the places of windows
// scrolled wholly out of their parent's view. The window named by `sidewaysScroller`
// (its own name's beginning) is meant to scroll sideways: it may, and what it holds may reach past
// the page's sides and be cut at the sides of its view.
inline PageFit checkPageFit(float width, float height, const std::string& sidewaysScroller = {}) {
    using namespace page_fit_detail;
    PageFit fit;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    std::map<const ImDrawList*, const ImGuiWindow*> owners;
    for (const ImGuiWindow* w : g.Windows) {
        if (!w->WasActive || (w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip))) continue;
        owners[w->DrawList] = w;
        if (w->SkipItems) continue;  // wholly out of its parent's view: it drew nothing
        const std::string name = windowName(w);
        if (w->ScrollMax.x > 0.5f && !within(w, sidewaysScroller, true)) {
            std::ostringstream out;
            out << "\"" << name << "\" scrolls sideways by " << w->ScrollMax.x << " px";
            fit.problems.push_back(out.str());
        }
        if (!(w->Flags & ImGuiWindowFlags_ChildWindow)) continue;
        const ImRect r = w->Rect();
        if ((r.Min.x < -0.5f || r.Max.x > width + 0.5f) && !within(w, sidewaysScroller, false)) {
            std::ostringstream out;
            out << "\"" << name << "\" spans x " << r.Min.x << " to " << r.Max.x << " on a page " << width << " wide";
            fit.problems.push_back(out.str());
        }
        const ImGuiWindow* parent = w->ParentWindow;
        if (parent && parent->ScrollMax.y > 0.0f && r.GetHeight() > parent->InnerRect.GetHeight() + 1.5f) {
            std::ostringstream out;
            out << "\"" << name << "\" is " << r.GetHeight() << " px tall, more than the "
                << parent->InnerRect.GetHeight() << " px its parent scrolls it through";
            fit.problems.push_back(out.str());
        }
        if (parent && !scrollsVertically(parent)) {
            const float floor = std::min(height, parent->Rect().Max.y);
            if (r.Max.y > floor + 1.5f) {
                std::ostringstream out;
                out << "\"" << name << "\" ends at y " << r.Max.y << " below its parent's " << floor
                    << ", which cannot scroll";
                fit.problems.push_back(out.str());
            }
        }
    }

    // Glyphs by their top-left corner in the atlas, over every font.
    struct AtlasGlyph {
        unsigned int codepoint;
        float u1, v1;
    };
    std::map<std::pair<float, float>, AtlasGlyph> glyphs;
    for (const ImFont* font : g.IO.Fonts->Fonts)
        for (const ImFontGlyph& glyph : font->Glyphs)
            if (glyph.Visible) glyphs[{glyph.U0, glyph.V0}] = {glyph.Codepoint, glyph.U1, glyph.V1};

    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        const auto owner = owners.find(list);
        if (owner == owners.end()) continue;  // a popup or tooltip
        const bool mayCutVertically = scrollsVertically(owner->second);
        const ImGuiWindow* scroller = within(owner->second, sidewaysScroller, true);
        DrawnLine line;
        float lastX = -1e9f, lastY = -1e9f;
        auto flush = [&] {
            if (!line.text.empty()) fit.lines.push_back(line);
            line = DrawnLine();
        };
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) continue;
            const auto index = [&](unsigned int i) {
                return cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)];
            };
            for (unsigned int i = 0; i + 5 < cmd.ElemCount;) {
                // A glyph is one quad of two triangles (a, a+1, a+2) and (a, a+2, a+3), its first
                // vertex at the top left; other shapes are skipped a triangle at a time.
                const unsigned int a = index(i);
                const bool quad = index(i + 1) == a + 1 && index(i + 2) == a + 2 && index(i + 3) == a &&
                                  index(i + 4) == a + 2 && index(i + 5) == a + 3 &&
                                  a + 3 < static_cast<unsigned int>(list->VtxBuffer.Size);
                const ImDrawVert* v = quad ? &list->VtxBuffer[static_cast<int>(a)] : nullptr;
                const auto found = v ? glyphs.find({v[0].uv.x, v[0].uv.y}) : glyphs.end();
                if (found == glyphs.end()) {
                    i += 3;
                    continue;
                }
                i += 6;
                const float x0 = v[0].pos.x, y0 = v[0].pos.y, x1 = v[2].pos.x, y1 = v[2].pos.y;
                if (std::fabs(y0 - lastY) > 2.0f || x0 < lastX - 1.0f || x0 > lastX + 40.0f) {
                    flush();
                    line.left = x0;
                    line.top = y0;
                }
                lastX = x1;
                lastY = y0;
                const unsigned int c = found->second.codepoint;
                page_fit_detail::appendUtf8(line.text, c);
                line.right = std::max(line.right, x1);
                line.bottom = std::max(line.bottom, y1);
                // Cut on the processor (its far corner no longer at the glyph's) or by the clip
                // rectangle the quad is drawn with.
                const bool trimmed = v[2].uv.x != found->second.u1 || v[2].uv.y != found->second.v1;
                const ImVec4& clip = cmd.ClipRect;
                // Cut at a side of the sideways scroller's view: scrolled out of sight, not cut.
                const bool atScrollerSides =
                    scroller && (x1 <= clip.z + 0.5f || clip.z >= scroller->InnerClipRect.Max.x - 0.5f) &&
                    (x0 >= clip.x - 0.5f || clip.x <= scroller->InnerClipRect.Min.x + 0.5f);
                const bool cutSideways = (x1 > clip.z + 0.5f || x0 < clip.x - 0.5f) && !atScrollerSides;
                const bool cutBelow = y1 > clip.w + 0.5f || y0 < clip.y - 0.5f;
                if (trimmed || cutSideways || (cutBelow && !mayCutVertically)) {
                    if (trimmed && mayCutVertically && std::fabs(v[2].uv.x - found->second.u1) < 1e-9f) continue;
                    std::ostringstream out;
                    out << "a letter '" << (c < 0x80 ? static_cast<char>(c) : '?') << "' at (" << x0 << ", " << y0
                        << ") in \"" << windowName(owner->second) << "\" is cut";
                    fit.problems.push_back(out.str());
                }
            }
            flush();
            lastX = lastY = -1e9f;
        }
    }
    return fit;
}

// What keeps a control of the frame last rendered out of the user's reach: the page's fit problems
// (a letter cut where no scroll reaches it, a window past where it may be) and views that hide
// content without a scroll bar; empty when every control is whole or a scroll bar reaches it. A
// tile taller than the view that scrolls it is reached there in parts, so it counts as reached.
inline std::string unreachableControls(float width, float height, const std::string& sidewaysScroller = {}) {
    PageFit fit = checkPageFit(width, height, sidewaysScroller);
    std::erase_if(fit.problems, [](const std::string& p) { return p.ends_with(" px its parent scrolls it through"); });
    for (std::string& hidden : hiddenWithoutScrollBar()) fit.problems.push_back(std::move(hidden));
    return fit.describe();
}

}  // namespace zemb::test
