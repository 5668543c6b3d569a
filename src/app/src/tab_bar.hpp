#pragma once
// The strip of page tabs across the top of the main window's content region and the host of
// the pages. Switching slides the old and the new page sideways with an eased animation when
// the theme allows it; the underline glides to the selected tab; the bar asks for frames only
// while something moves, so a settled bar lets the program sleep.
//
// UI thread, except setTabProgress, which any thread may call.
#include "ui/easing.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zemb {

struct Theme;

class TabBar {
public:
    struct Tab {
        std::string id;     // stable key, persisted as the last and the start page
        std::string title;  // the button's text and identifier
        std::function<void(float width, float height, bool active)> drawContent;
        std::function<void(bool active, bool atRest)> notifyActive;  // may be empty
    };

    struct TabProgress {
        bool active = false;
        float fraction = 0.0f;
    };

    struct TabSlide {
        float current = 0, from = 0, to = 0, elapsed = 0;
        bool active = false;
    };

    // --- pages ---
    void addTab(std::string id, std::string title, std::function<void(float, float, bool)> drawContent,
                std::function<void(bool, bool)> notifyActive = {});
    int indexOf(std::string_view id) const;
    std::size_t count() const { return tabs_.size(); }

    // --- selection ---
    std::string_view activeTabId() const;
    int selectedIndex() const { return selected_; }
    bool isSliding() const { return slide_.active; }
    // A switch by the user or a caller; cancels a pending id.
    void select(int index);
    // An immediate switch without animation.
    void jumpTo(int index);
    // Selects by id; an id not registered yet is selected when it is added (the fallback now).
    void selectById(std::string_view id, std::string_view fallbackId);
    // Draw every page once in the next frame (start-up warm-up).
    void requestWarmUp() { warmUpPending_ = true; }

    // Any thread: a page's activity report (fraction clamped to 0..1).
    void setTabProgress(const std::string& id, bool active, float fraction);
    TabProgress tabProgress(const std::string& id) const;

    // --- per frame ---
    // Advances the slide and the underline with the theme in effect.
    void update(float dt, const Theme& theme);
    void update(float dt);
    // Draws the strip and the selected page (inside the window whose corner is the strip's).
    void drawImGui(unsigned width, unsigned height);

    // --- state read by tests and the shell ---
    float displayPos() const { return displayPos_; }
    const TabSlide& slide() const { return slide_; }
    bool animatedSwitching(const Theme& theme) const;

private:
    void retargetSlide(float x, bool animate);

    std::vector<Tab> tabs_;
    int selected_ = 0;
    float displayPos_ = 0.0f;
    bool displayInitialized_ = false;
    float snapWidth_ = 80.0f;
    float indicatorX_ = 0.0f, indicatorWidth_ = 0.0f;
    int dragHoverIndex_ = -1;
    float dragHoverSeconds_ = 0.0f;
    TabSlide slide_;
    bool warmUpPending_ = false;
    std::string pendingId_;
    mutable std::mutex progressLock_;
    std::unordered_map<std::string, TabProgress> progress_;
};

}  // namespace zemb
