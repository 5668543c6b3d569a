// The canvas operations of the UI capability: a surface opened in the caller's draw call, its
// primitives (checked whole before anything is drawn), hit regions and the pointer capture.
#include "extensions/v1/ui_checks.hpp"
#include "extensions/v1/ui_service.hpp"

namespace zemb::extensions::v1 {

namespace {

// Caps plain polylines, convex fills and each line of a coloured batch. It is tested before
// copyPoints runs, so one copy never exceeds 16384 floats.
constexpr std::uint32_t kMaxPolylinePoints = 8192;
constexpr std::uint32_t kMaxBatchItems = 4096;

// 2 × count coordinates, all finite, copied in one pass; false when one is not.
bool copyPoints(const float* points, std::uint32_t count, std::vector<float>& out) {
    // The count is widened before doubling, so the product cannot wrap in 32 bits. Three points
    // give six floats.
    out.resize(std::size_t{count} * 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // On refusal the vector keeps its full size with only the leading part filled, so callers
        // must not use it after false.
        if (!isFiniteFloat(points[i])) return false;
        out[i] = points[i];
    }
    return true;
}

// The header test must stay first: && stops there, before a refused record's other fields are
// read. The end points are not compared, so a line of zero length is accepted.
bool lineAccepted(const ZEMBUiCanvasLineV1* l) {
    return headerAccepts(l) && isFiniteFloat(l->x1) && isFiniteFloat(l->y1) && isFiniteFloat(l->x2) &&
           isFiniteFloat(l->y2) && finitePositive(l->thickness) && colorRole(l->color);
}

// Thickness must be above zero even when filled is 1.
bool circleAccepted(const ZEMBUiCanvasCircleV1* c) {
    return headerAccepts(c) && isFiniteFloat(c->centerX) && isFiniteFloat(c->centerY) && finitePositive(c->radius) &&
           finitePositive(c->thickness) && colorRole(c->color) && flagValue(c->filled);
}

bool textAccepted(const ZEMBUiCanvasTextV1* t) {
    return headerAccepts(t) && isFiniteFloat(t->x) && isFiniteFloat(t->y) && uiText(t->text, true) && colorRole(t->color);
}

// A width or height of zero is accepted, but a zero thickness is not, filled or outlined.
bool rectAccepted(const ZEMBUiCanvasRectV1* r) {
    return headerAccepts(r) && isFiniteFloat(r->x) && isFiniteFloat(r->y) && finiteNonNegative(r->width) &&
           finiteNonNegative(r->height) && finitePositive(r->thickness) && colorRole(r->color) && flagValue(r->filled);
}

// The four answer fields are not tested, because canvasHitRegion overwrites them.
bool hitRegionAccepted(const ZEMBUiCanvasHitRegionV1* h) {
    return headerAccepts(h) && uiIdentifier(h->id) && isFiniteFloat(h->x) && isFiniteFloat(h->y) &&
           finiteNonNegative(h->width) && finiteNonNegative(h->height);
}

// Texture coordinates need only be finite; neither range nor order is imposed, so left may exceed
// right. The image handle is resolved later, by findImage.
bool imageRecordAccepted(const ZEMBUiCanvasImageV1* i) {
    return headerAccepts(i) && isFiniteFloat(i->x) && isFiniteFloat(i->y) && finiteNonNegative(i->width) &&
           finiteNonNegative(i->height) && isFiniteFloat(i->uvLeft) && isFiniteFloat(i->uvTop) &&
           isFiniteFloat(i->uvRight) && isFiniteFloat(i->uvBottom) && flagValue(i->flags);
}

// copyPoints comes last so that the pointer and the count are checked before it reads. On success
// the coordinates stay with the caller for the drawing pass.
bool coloredPolylineAccepted(const ZEMBUiCanvasColoredPolylineV1* p, std::vector<float>& coordinates) {
    return headerAccepts(p) && p->points != nullptr && p->colors != nullptr && p->pointCount >= 2 &&
           p->pointCount <= kMaxPolylinePoints && flagValue(p->closed) && finitePositive(p->thickness) &&
           copyPoints(p->points, p->pointCount, coordinates);
}

}  // namespace

// One canvas can be open at a time, whoever owns it: a second begin fails, even from the same
// module.
ZEMBResult ExtensionUiService::beginCanvas(ModuleHandle caller, const ZEMBStringViewV1* id, float height,
                                           ZEMBUiCanvasInputV1* input) {
    if (!headerAccepts(input) || !finiteNonNegative(height) || !uiIdentifier(id)) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (canvasOwner_ != nullptr) return ZEMB_RESULT_FAILED;
    if (!cb_.beginCanvas) return ZEMB_RESULT_UNAVAILABLE;
    // The callback fills a local record, so a refusal leaves the module's own record untouched.
    ZEMBUiCanvasInputV1 fresh{};
    fresh.size = sizeof fresh;
    fresh.version = 1;
    const std::string copy(viewText(*id));
    if (!cb_.beginCanvas(copy, height, fresh)) return ZEMB_RESULT_FAILED;
    *input = fresh;
    // Ownership is set only after the callback agrees; the other canvas operations compare their
    // caller with it.
    canvasOwner_ = caller;
    return ZEMB_RESULT_OK;
}

// The null test matters because canvasOwner_ is null while no canvas is open, so a null caller
// would otherwise match. Ownership is dropped even when there is no callback.
ZEMBResult ExtensionUiService::endCanvas(ModuleHandle caller) {
    if (caller == nullptr || canvasOwner_ != caller) return ZEMB_RESULT_NOT_FOUND;
    if (cb_.endCanvas) cb_.endCanvas();
    canvasOwner_ = nullptr;
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::canvasLine(ModuleHandle caller, const ZEMBUiCanvasLineV1* line) {
    if (!lineAccepted(line)) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (caller == nullptr || canvasOwner_ != caller) return ZEMB_RESULT_NOT_FOUND;
    if (cb_.canvasLine) cb_.canvasLine(*line);
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::canvasCircle(ModuleHandle caller, const ZEMBUiCanvasCircleV1* circle) {
    if (!circleAccepted(circle)) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (caller == nullptr || canvasOwner_ != caller) return ZEMB_RESULT_NOT_FOUND;
    if (cb_.canvasCircle) cb_.canvasCircle(*circle);
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::canvasText(ModuleHandle caller, const ZEMBUiCanvasTextV1* text) {
    if (!textAccepted(text)) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (caller == nullptr || canvasOwner_ != caller) return ZEMB_RESULT_NOT_FOUND;
    // The temporary string lives until the callback returns, which keeps the view valid for the
    // whole call.
    if (cb_.canvasText) cb_.canvasText(*text, std::string(viewText(text->text)));
    return ZEMB_RESULT_OK;
}

// Two refusals are kept apart: out of turn gives not found, while in turn without owning the open
// canvas gives invalid argument. canvasLine, canvasCircle and canvasText answer not found for a
// missing canvas.
ZEMBResult ExtensionUiService::canvasRect(ModuleHandle caller, const ZEMBUiCanvasRectV1* rect) {
    if (!rectAccepted(rect)) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (canvasOwner_ != caller) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (cb_.canvasRect) cb_.canvasRect(*rect);
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::canvasPolyline(ModuleHandle caller, const ZEMBUiCanvasPolylineV1* polyline) {
    std::vector<float> coordinates;
    if (!headerAccepts(polyline) || polyline->points == nullptr || polyline->pointCount < 2 ||
        polyline->pointCount > kMaxPolylinePoints || !flagValue(polyline->closed) ||
        !finitePositive(polyline->thickness) || !colorRole(polyline->color) ||
        !copyPoints(polyline->points, polyline->pointCount, coordinates))
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (canvasOwner_ != caller) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (cb_.canvasPolyline) cb_.canvasPolyline(*polyline, std::move(coordinates));
    return ZEMB_RESULT_OK;
}

// A fill needs at least three points, against two for a polyline, and its opacity may be exactly 0
// or 1.
ZEMBResult ExtensionUiService::canvasConvexFill(ModuleHandle caller, const ZEMBUiCanvasConvexFillV1* fill) {
    std::vector<float> coordinates;
    if (!headerAccepts(fill) || fill->points == nullptr || fill->pointCount < 3 || fill->pointCount > kMaxPolylinePoints ||
        !colorRole(fill->color) || !isFiniteFloat(fill->opacity) || fill->opacity < 0.0f || fill->opacity > 1.0f ||
        !copyPoints(fill->points, fill->pointCount, coordinates))
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (canvasOwner_ != caller) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (cb_.canvasConvexFill) cb_.canvasConvexFill(*fill, std::move(coordinates));
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::canvasHitRegion(ModuleHandle caller, ZEMBUiCanvasHitRegionV1* region) {
    if (!hitRegionAccepted(region)) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (canvasOwner_ != caller) return ZEMB_RESULT_INVALID_ARGUMENT;
    // Clearing first keeps answers from an earlier use of the same record from being read as new
    // ones, even when the callback is missing.
    region->hovered = region->clicked = region->down = region->released = 0;
    if (!cb_.canvasHitRegion) return ZEMB_RESULT_UNAVAILABLE;
    cb_.canvasHitRegion(*region);
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::canvasImage(ModuleHandle caller, const ZEMBUiCanvasImageV1* image) {
    if (!imageRecordAccepted(image)) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller) || canvasOwner_ != caller) return ZEMB_RESULT_NOT_FOUND;
    const Image* known = findImage(caller, image->image);
    if (known == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (cb_.canvasImage) {
        // The module's record is const, so its handle is swapped for the host texture in a copy.
        ZEMBUiCanvasImageV1 copy = *image;
        copy.image = known->texture;
        cb_.canvasImage(copy);
    }
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::canvasColoredPolylines(ModuleHandle caller, const ZEMBUiCanvasColoredPolylineBatchV1* batch) {
    if (!headerAccepts(batch) || batch->items == nullptr || batch->itemCount < 1 || batch->itemCount > kMaxBatchItems)
        return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller) || canvasOwner_ != caller) return ZEMB_RESULT_NOT_FOUND;
    // Every element is checked before the first is drawn.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(batch->items);
    // The first pass stores each line's checked coordinates here and the second moves them out, so
    // a bad last line means that nothing is drawn.
    std::vector<std::vector<float>> coordinates(batch->itemCount);
    for (std::uint32_t i = 0; i < batch->itemCount; ++i) {
        // Items are found by a fixed step of 56 bytes: item 2 starts at byte 112. Both loops must
        // use the same step.
        const auto* item = reinterpret_cast<const ZEMBUiCanvasColoredPolylineV1*>(bytes + std::size_t{i} * 56);
        if (!coloredPolylineAccepted(item, coordinates[i])) return ZEMB_RESULT_INVALID_ARGUMENT;
    }
    // Tested after the checking pass, so a malformed batch is refused even when nothing would be
    // drawn.
    if (!cb_.canvasColoredPolyline) return ZEMB_RESULT_OK;
    for (std::uint32_t i = 0; i < batch->itemCount; ++i) {
        const auto* item = reinterpret_cast<const ZEMBUiCanvasColoredPolylineV1*>(bytes + std::size_t{i} * 56);
        std::vector<std::uint32_t> colors(item->colors, item->colors + item->pointCount);
        cb_.canvasColoredPolyline(*item, std::move(coordinates[i]), std::move(colors));
    }
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionUiService::beginPointerCapture(ModuleHandle caller, const ZEMBStringViewV1* id) {
    if (!uiIdentifier(id)) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (canvasOwner_ != caller) return ZEMB_RESULT_INVALID_ARGUMENT;
    const std::string wanted(viewText(*id));
    // Asking again for a capture already held succeeds without a second callback. If a module
    // holds "a", its request for "a" succeeds and one for "b" fails, as does any request from
    // another module.
    if (captureOwner_ != nullptr)
        return captureOwner_ == caller && captureId_ == wanted ? ZEMB_RESULT_OK : ZEMB_RESULT_FAILED;
    if (!cb_.beginPointerCapture) return ZEMB_RESULT_UNAVAILABLE;
    if (!cb_.beginPointerCapture(wanted)) return ZEMB_RESULT_FAILED;
    captureOwner_ = caller;
    captureId_ = wanted;
    return ZEMB_RESULT_OK;
}

// Only the turn, the owner and the identifier must match; unlike the begin, no open canvas is
// needed.
ZEMBResult ExtensionUiService::endPointerCapture(ModuleHandle caller, const ZEMBStringViewV1* id) {
    if (!uiIdentifier(id)) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!inTurn(caller)) return ZEMB_RESULT_NOT_FOUND;
    if (captureOwner_ != caller || captureId_ != viewText(*id)) return ZEMB_RESULT_INVALID_ARGUMENT;
    // The callback gets a view of captureId_, so the string is cleared only afterwards.
    if (cb_.endPointerCapture) cb_.endPointerCapture(captureId_);
    captureOwner_ = nullptr;
    captureId_.clear();
    return ZEMB_RESULT_OK;
}

}  // namespace zemb::extensions::v1
