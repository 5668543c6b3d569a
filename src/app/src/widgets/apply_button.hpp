// The "Apply" control that ends the System EQ output bar and the Input Correction pipeline bar:
// the button, the processing latency beside or under it, an optional second line, and the
// right-click "Remove APO" menu.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ui/theme.hpp"

namespace zemb::widgets {

struct ApplyButtonDesc {
    float right = 0, top = 0;
    float width = 0;
    std::string idSuffix = "##apply";
    bool busy = false, canRemove = false, offerRemove = false;
    std::string latencyText, latencyTooltip;
    float leftLimit = 0;
    bool latencyBelow = false;
    std::string secondaryText;
};

enum class ApplyAction : int32_t { None = 0, Apply = 1, Remove = 2 };

// Where `secondaryText` is drawn, in the window's cursor coordinates; empty (left == right) when there is none.
struct SecondaryTextBox {
    float left = 0, top = 0, right = 0, bottom = 0;
};

ApplyAction applyButton(const Theme& theme, const ApplyButtonDesc& desc);
SecondaryTextBox applyButtonSecondaryBox(const ApplyButtonDesc& desc);
std::string formatLatency(float milliseconds);
void formatLatencySuffix(std::string& text, std::string_view label, float milliseconds);
std::string fitLatencyText(std::string_view text, float maxWidth,
                           const std::function<float(std::string_view)>& measure);
// Opens the one-item "Remove APO" menu; `chosen` runs on a later frame when it was picked.
bool showRemoveApoMenu(std::function<void()> chosen);

}  // namespace zemb::widgets
