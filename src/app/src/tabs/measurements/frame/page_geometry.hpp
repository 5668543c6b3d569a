#pragma once
// The page's geometry between frames: the four divider ratios, kept in layout.json, and the
// rectangle of the local list where dropped files are taken. UI thread only.
#include <filesystem>

#include "tabs/measurements/frame/page_layout.hpp"

namespace zemb::measurements {

class PageGeometry {
public:
    struct Rect {
        float minX = 0, minY = 0, maxX = 0, maxY = 0;
    };

    explicit PageGeometry(std::filesystem::path layoutDocumentPath);

    const PageRatios& layout() const { return layout_; }
    // A divider moved: the ratio takes `value` and the document is written.
    void moveDivider(float PageRatios::*ratio, float value);
    void loadLayout();
    void saveLayout();

    // Where the local list was drawn this frame; drops are taken inside it, borders included.
    void setDropRect(const Rect& rect);
    const Rect& dropRect() const { return dropRect_; }
    bool dropRectValid() const { return dropRectValid_; }  // read by tests
    bool acceptsDropAt(float x, float y) const;

private:
    std::filesystem::path layoutDocumentPath_;
    PageRatios layout_;
    Rect dropRect_;
    bool dropRectValid_ = false;
};

}  // namespace zemb::measurements
