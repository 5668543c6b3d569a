// The page's divider ratios and layout.json, and the local list's drop rectangle.
#include "tabs/measurements/frame/page_geometry.hpp"

#include <string>
#include <utility>

namespace zemb::measurements {

PageGeometry::PageGeometry(std::filesystem::path layoutDocumentPath)
    : layoutDocumentPath_(std::move(layoutDocumentPath)) {}

void PageGeometry::moveDivider(float PageRatios::*ratio, float value) {
    layout_.*ratio = value;
    saveLayout();
}

void PageGeometry::loadLayout() { layout_ = loadPageLayout(layoutDocumentPath_, layout_); }

void PageGeometry::saveLayout() {
    // Not saved is not reported: the next divider move tries again.
    std::string error;
    savePageLayout(layoutDocumentPath_, layout_, error);
}

void PageGeometry::setDropRect(const Rect& rect) {
    dropRect_ = rect;
    dropRectValid_ = true;
}

bool PageGeometry::acceptsDropAt(float x, float y) const {
    return dropRectValid_ && x >= dropRect_.minX && x <= dropRect_.maxX && y >= dropRect_.minY && y <= dropRect_.maxY;
}

}  // namespace zemb::measurements
