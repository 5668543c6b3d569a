#pragma once
// The page's panel sizes at the interface scale: the sidebar's width and the tools' height, which
// the state document keeps unscaled. UI thread only.

namespace zemb::equalizer {

class PanelSizes {
public:
    float& sidebarWidth() { return sidebarWidth_; }
    float sidebarWidth() const { return sidebarWidth_; }
    float& toolsHeight() { return toolsHeight_; }
    float toolsHeight() const { return toolsHeight_; }
    float& interfaceScale() { return interfaceScale_; }
    float interfaceScale() const { return interfaceScale_; }

private:
    float sidebarWidth_ = 340.0f;
    float toolsHeight_ = 280.0f;
    float interfaceScale_ = 1.0f;
};

}  // namespace zemb::equalizer
