#include "native_ui/drag_drop/os_drops.hpp"

#include <cctype>

namespace zemb::DragDrop {

namespace {

struct OsDropState {
    OsDragHover hover;
    std::function<void(const std::vector<DragItem>&)> listHandler;
    std::function<void(const DragItem&)> itemHandler;
};

OsDropState& osDropState() {
    static OsDropState s;
    return s;
}

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::vector<DragItem> osDropItems(const std::vector<std::string>& paths) {
    const std::size_t n = paths.size();
    const bool overflow = n > kMaxOsDropFiles;
    const std::size_t k = overflow ? kMaxOsDropFiles - 1 : n;
    std::vector<DragItem> items;
    items.reserve(overflow ? k + 1 : k);
    for (std::size_t i = 0; i < k; ++i) {
        const std::filesystem::path native(std::u8string(paths[i].begin(), paths[i].end()));
        DragItem item;
        item.type = classifyPath(native);
        item.value = paths[i];
        items.push_back(std::move(item));
    }
    if (overflow) {
        DragItem notice(ItemType::None, kOsDropOverflowText);
        notice.count = n - kMaxOsDropFiles;
        items.push_back(std::move(notice));
    }
    return items;
}

DragItem osDropTextItem(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    DragItem item;
    item.value = text.substr(begin, end - begin);
    std::string lower = item.value;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower.size() >= 8 && lower.starts_with("https://") && lower.ends_with(".zembcal")) {
        item.type = ItemType::Calibration;
    }
    item.isText = true;
    return item;
}

void takeOsDrop(const std::vector<std::string>& paths) { deliverOsDrop(osDropItems(paths)); }

void takeOsDropFile(const std::string& path) { takeOsDrop({path}); }

void takeOsDropText(const std::string& text) { deliverOsDropItem(osDropTextItem(text)); }

void setOsDropHandler(std::function<void(const std::vector<DragItem>&)> handler) {
    osDropState().listHandler = std::move(handler);
}

void setOsDropItemHandler(std::function<void(const DragItem&)> handler) {
    osDropState().itemHandler = std::move(handler);
}

void deliverOsDrop(const std::vector<DragItem>& items) {
    if (items.empty()) {
        return;
    }
    if (osDropState().listHandler) {
        osDropState().listHandler(items);
    } else if (osDropState().itemHandler) {
        for (const DragItem& item : items) {
            osDropState().itemHandler(item);
        }
    }
}

void deliverOsDropItem(const DragItem& item) { deliverOsDrop({item}); }

void markOsDragActive() { osDropState().hover.active = true; }

void setOsDragHover(float x, float y) { osDropState().hover = {true, x, y}; }

void clearOsDragHover() { osDropState().hover = {}; }

OsDragHover osDragHover() { return osDropState().hover; }

}  // namespace zemb::DragDrop
