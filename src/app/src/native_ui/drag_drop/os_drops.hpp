#pragma once
// Drops from the desktop: the shell collects a drop's files and texts from the window's drop
// events and hands them here; they become drag items delivered to the one installed handler.
// The hover state says whether a desktop drag is over the window and where. UI thread only.
#include "native_ui/drag_drop/drag_items.hpp"

#include <functional>
#include <string>
#include <vector>

namespace zemb::DragDrop {

struct OsDragHover {
    bool active = false;
    float x = 0.0f;  // user-interface coordinates
    float y = 0.0f;
};

// One drop holds at most this many files; the rest is counted by one overflow notice.
inline constexpr std::size_t kMaxOsDropFiles = 512;
inline constexpr const char* kOsDropOverflowText = "OS drop exceeded the 512-file limit";

// The items of a drop of `paths` (UTF-8): at most 511 files plus the notice when over 512.
std::vector<DragItem> osDropItems(const std::vector<std::string>& paths);
// The item of one dropped text: type 8 for an https link to a calibration file, else 0.
DragItem osDropTextItem(const std::string& text);

void takeOsDrop(const std::vector<std::string>& paths);
void takeOsDropFile(const std::string& path);
void takeOsDropText(const std::string& text);

void setOsDropHandler(std::function<void(const std::vector<DragItem>&)> handler);
void setOsDropItemHandler(std::function<void(const DragItem&)> handler);
// The list handler once, else the item handler per item, else nothing.
void deliverOsDrop(const std::vector<DragItem>& items);
void deliverOsDropItem(const DragItem& item);

void markOsDragActive();
void setOsDragHover(float x, float y);
void clearOsDragHover();
OsDragHover osDragHover();

}  // namespace zemb::DragDrop
