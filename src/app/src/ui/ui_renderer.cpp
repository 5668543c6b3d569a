#include "ui/ui_renderer.hpp"

#include "ui/gl_draw_data_renderer.hpp"

namespace zemb {

const char* uiRendererKindLabel(UiRendererKind kind) {
    return kind == UiRendererKind::Software ? "CPU (tiled software)" : "GPU (OpenGL)";
}

UiRenderer::UiRenderer() : factory_(createUiRendererBackend) {}

UiRenderer::UiRenderer(UiRendererBackendFactory factory) : factory_(std::move(factory)) {}

UiRenderer::~UiRenderer() { shutdown(); }

bool UiRenderer::selectBackend(const UiRendererWindow& window, UiRendererKind kind, std::string& error) {
    shutdown();
    if (!factory_) {
        error = "UI renderer factory is unavailable";
        return false;
    }
    std::unique_ptr<IUiRendererBackend> backend = factory_(kind);
    if (!backend) {
        error = "UI renderer backend is unavailable";
        return false;
    }
    if (!backend->initialize(window, error)) {
        backend->shutdown();
        return false;
    }
    activeKind_ = kind;
    backend_ = std::move(backend);
    return true;
}

void UiRenderer::newFrame(float deltaSeconds) {
    if (backend_) backend_->newFrame(deltaSeconds);
}

void UiRenderer::render() {
    if (backend_) backend_->render();
}

void UiRenderer::resize(uint32_t width, uint32_t height) {
    if (backend_) backend_->resize(width, height);
}

bool UiRenderer::rebuildFontTexture() { return backend_ && backend_->rebuildFontTexture(); }

uint64_t UiRenderer::uploadTexture(uint64_t id, uint32_t width, uint32_t height, const uint8_t* rgba,
                                   uint64_t byteCount) {
    if (!backend_ || !rgba || width == 0 || height == 0) return kNoTexture;
    if (id != kNoTexture && !trackedIds_.contains(id)) id = kNoTexture;
    uint64_t result = backend_->uploadTexture(id, width, height, rgba, byteCount);
    // A refused or re-numbered update drops the old id; the backend keeps that texture until shutdown.
    if (id != kNoTexture && result != id) trackedIds_.erase(id);
    if (result == kNoTexture) return kNoTexture;
    trackedIds_.insert(result);
    return result;
}

void UiRenderer::releaseTexture(uint64_t id) {
    if (!backend_ || !trackedIds_.contains(id)) return;
    trackedIds_.erase(id);
    backend_->releaseTexture(id);
}

UiFrameStats UiRenderer::frameStats() const {
    if (!backend_ || activeKind_ != UiRendererKind::Hardware) return {};
    return UiGlRenderer::frameStats();
}

void UiRenderer::shutdown() {
    if (!backend_) return;
    for (uint64_t id : trackedIds_) backend_->releaseTexture(id);
    trackedIds_.clear();
    backend_->shutdown();
    backend_.reset();
}

}  // namespace zemb
