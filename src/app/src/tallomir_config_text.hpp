#pragma once
// The Tallomir configuration text is made of sections headed by "## " and a title; the settings
// window's viewer shows the whole text or one section of it.
#include <string>
#include <string_view>

namespace zemb {

inline constexpr const char* kTallomirViewLabels[] = {
    "Full view",           "Pipeline summary", "Convolution",          "EQ bands",
    "Channel corrections", "Runtime snapshot", "Generated text config"};

// The section headed "## " + title up to the line feed before the next heading, or a
// "(section not present: <title>)" placeholder.
std::string extractConfigSection(std::string_view text, std::string_view title);
// The text of view 1..6 (one section); any other view shows the whole text.
std::string tallomirViewSectionTitle(std::string_view text, int view);

}  // namespace zemb
