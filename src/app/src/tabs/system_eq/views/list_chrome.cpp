// What the sidebar's lists share: the search field of a long list and the text of an empty one.
#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "tabs/system_eq/views/views.hpp"
#include "widgets/value_controls.hpp"

namespace zemb::system_eq {

float drawListSearchBox(const Theme& theme, const char* id, const char* hint, float width, std::size_t threshold,
                        const std::vector<std::string>& names, ListSearchIndex& index) {
    if (names.size() <= threshold) {
        // A short list shows every row: a query left from when it was long is dropped.
        index.query[0] = '\0';
        index.syncNames(names);
        index.setQuery("");
        return 0.0f;
    }
    const float top = ImGui::GetCursorPosY();
    widgets::SearchFieldDesc search;
    search.hint = hint;
    search.width = width;
    widgets::searchField(theme, id, index.query, sizeof index.query, search);
    index.syncNames(names);
    index.setQuery(index.query);
    return std::round(ImGui::GetCursorPosY() - top);
}

void drawEmptyListMessage(const SystemEQTab& tab, const Theme& theme, const char* message, const char* detail,
                          float width, float height) {
    const ImVec2 origin = ImGui::GetCursorPos();
    const float y = origin.y + std::max(0.0f, 0.42f * height);
    const auto centred = [&](const char* text, float top, std::uint32_t colour) {
        const float textW = ImGui::CalcTextSize(text).x;
        ImGui::SetCursorPos(ImVec2(origin.x + std::max(px(tab, 8), std::floor((width - textW) * 0.5f)), top));
        ImGui::PushStyleColor(ImGuiCol_Text, colour | 0xFF000000u);
        ImGui::TextUnformatted(text);
        ImGui::PopStyleColor();
    };
    centred(message, y, theme.textDisabled);
    if (detail && detail[0] != '\0') centred(detail, y + px(tab, 20), theme.textPrimary);
}

}  // namespace zemb::system_eq
