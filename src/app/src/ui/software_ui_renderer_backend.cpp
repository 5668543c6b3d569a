// The CPU renderer backend: draws the UI with the tiled rasterizer into the main window's SDL
// surface, keeps uploaded textures in memory, copies and presents only changed rectangles, and
// paces presents to the display when the surface cannot wait for vertical sync itself.
#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ui/imgui_compat.hpp"
#include "ui/ui_rasterizer.hpp"
#include "ui/ui_renderer_backends.hpp"

namespace zemb {

namespace {

constexpr const char* kRendererName = "zemb_cpu_tiles";

class SoftwareUiRendererBackend;

struct PendingWindowEvent {
    uint32_t windowId = 0;
    bool redraw = false;
};

// One drawn window.
struct SoftwareWindowTarget {
    SoftwareWindowTarget(SoftwareUiRendererBackend* owner, int workers) : backend(owner), rasterizer(workers) {
        rasterizer.setClearColor(0x121212);
    }
    SoftwareUiRendererBackend* backend;
    SDL_Window* window = nullptr;
    uint32_t windowId = 0;
    UiRasterizer rasterizer;
    SDL_Surface* surface = nullptr;
    int surfaceWidth = 0, surfaceHeight = 0;
    bool fullPresentPending = true;
    bool redrawPending = false;
    bool pacePresents = false;
    std::vector<SDL_Rect> updateRects;
    uint64_t lastPresentNs = 0;
};

struct StoredTexture {
    std::vector<uint8_t> bytes;
    UiRasterTexture view;
};

class SoftwareUiRendererBackend final : public IUiRendererBackend, public UiRasterTextureSource {
public:
    ~SoftwareUiRendererBackend() override = default;

    bool initialize(const UiRendererWindow& description, std::string& error) override {
        mainTarget_ = std::make_unique<SoftwareWindowTarget>(this, -1);
        mainTarget_->window = description.window;
        mainTarget_->windowId = SDL_GetWindowID(description.window);
        mainTarget_->pacePresents = description.vsync && !imgui_compat::setWindowSurfaceVSync(description.window, 1);
        if (!description.window || !SDL_GetWindowSurface(description.window)) {
            error = std::string("SDL window surface initialization failed: ") + SDL_GetError();
            return false;
        }
        SDL_AddEventWatch(&SoftwareUiRendererBackend::onWindowEvent, this);
        eventWatchInstalled_ = true;
        ImGuiIO& io = ImGui::GetIO();
        if (!imgui_compat::platformInitForOther(description.window)) {
            error = "ImGui SDL platform initialization failed";
            return false;
        }
        platformBackendReady_ = true;
        io.BackendRendererName = kRendererName;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        windowTargets_.push_back(mainTarget_.get());
        if (!storeFontAtlas()) {
            error = "Software font texture initialization failed";
            return false;
        }
        viewportHooksInstalled_ = true;
        return true;
    }

    void newFrame(float) override {
        applyWindowEvents();
        imgui_compat::platformNewFrame();
    }

    void render() override {
        if (!renderToWindow(*mainTarget_, ImGui::GetDrawData()))
            SDL_LogError(SDL_LOG_CATEGORY_RENDER, "Cannot render software UI: %s", SDL_GetError());
        present(*mainTarget_);
        imgui_compat::updatePlatformWindows();
        imgui_compat::renderPlatformWindowsDefault();
    }

    void resize(uint32_t, uint32_t) override {}

    bool rebuildFontTexture() override { return storeFontAtlas(); }

    uint64_t uploadTexture(uint64_t id, uint32_t width, uint32_t height, const uint8_t* rgba,
                           uint64_t byteCount) override {
        if (!rgba || width == 0 || height == 0 || width > 0x3FFFFFFFu / height ||
            byteCount < uint64_t(width) * height * 4)
            return kNoTexture;
        if (id == kSoftwareFontTexture || !textures_.contains(id)) id = nextTextureId_++;
        store(id, width, height, rgba);
        return id;
    }

    void releaseTexture(uint64_t id) override {
        if (id == kSoftwareFontTexture) return;
        textures_.erase(id);
    }

    void shutdown() override {
        if (eventWatchInstalled_) SDL_DelEventWatch(&SoftwareUiRendererBackend::onWindowEvent, this);
        if (ImGui::GetCurrentContext()) {
            ImGuiIO& io = ImGui::GetIO();
            if (io.BackendRendererName && std::string_view(io.BackendRendererName) == kRendererName)
                io.BackendRendererName = nullptr;
            if (viewportHooksInstalled_ || platformBackendReady_)
                io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
        }
        if (platformBackendReady_) imgui_compat::platformShutdown();
        windowTargets_.clear();
        textures_.clear();
        mainTarget_.reset();
        eventWatchInstalled_ = platformBackendReady_ = viewportHooksInstalled_ = false;
    }

    const UiRasterTexture* findTexture(uint64_t id) const override {
        auto it = textures_.find(id);
        return it == textures_.end() ? nullptr : &it->second.view;
    }

private:
    // The atlas is kept as coverage alone unless its glyphs carry colour: converting it to RGBA
    // and copying that is a large part of the time to the first frame. Its pixels are drawn where
    // the atlas holds them, not copied (each page of a copy is fresh memory the first frame waits
    // for): they live until the atlas is cleared, and a clear is always followed by this call.
    bool storeFontAtlas() {
        ImGuiIO& io = ImGui::GetIO();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
        const bool alphaOnly = !io.Fonts->TexPixelsUseColors;
        if (!alphaOnly) io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        if (!pixels || w <= 0 || h <= 0) {
            textures_.erase(kSoftwareFontTexture);
            return false;
        }
        StoredTexture& atlas = textures_[kSoftwareFontTexture];
        atlas.bytes = {};
        atlas.view = UiRasterTexture{pixels, uint32_t(w), uint32_t(h), ++uploadCount_, true, alphaOnly};
        io.Fonts->SetTexID(imgui_compat::toTextureId(kSoftwareFontTexture));
        return true;
    }

    void store(uint64_t id, uint32_t width, uint32_t height, const uint8_t* rgba) {
        StoredTexture& t = textures_[id];
        t.bytes.assign(rgba, rgba + size_t(width) * height * 4);
        t.view = UiRasterTexture{t.bytes.data(), width, height, ++uploadCount_, false, false};
    }

    static int SDLCALL onWindowEvent(void* user, SDL_Event* event) {
        if (!imgui_compat::isWindowEvent(*event)) return 1;
        bool redraw = imgui_compat::windowEventNeedsRedraw(*event);
        if (!redraw && !imgui_compat::windowEventIsExposed(*event)) return 1;
        auto* self = static_cast<SoftwareUiRendererBackend*>(user);
        std::lock_guard lock(self->eventMutex_);
        for (PendingWindowEvent& pending : self->pendingEvents_) {
            if (pending.windowId == event->window.windowID) {
                pending.redraw = pending.redraw || redraw;
                return 1;
            }
        }
        self->pendingEvents_.push_back({event->window.windowID, redraw});
        return 1;
    }

    void applyWindowEvents() {
        {
            std::lock_guard lock(eventMutex_);
            std::swap(pendingEvents_, drainedEvents_);
        }
        for (const PendingWindowEvent& e : drainedEvents_) {
            for (SoftwareWindowTarget* t : windowTargets_) {
                if (t->windowId != e.windowId) continue;
                t->fullPresentPending = true;
                t->redrawPending = t->redrawPending || e.redraw;
            }
        }
        drainedEvents_.clear();
    }

    bool renderToWindow(SoftwareWindowTarget& target, ImDrawData* drawData) {
        if (!drawData || !target.window) return true;
        SDL_Surface* surface = SDL_GetWindowSurface(target.window);
        if (!surface) return false;
        if (surface != target.surface || surface->w != target.surfaceWidth || surface->h != target.surfaceHeight) {
            target.surface = surface;
            target.surfaceWidth = surface->w;
            target.surfaceHeight = surface->h;
            target.redrawPending = true;
        }
        if (target.redrawPending) {
            target.rasterizer.invalidate();
            target.fullPresentPending = true;
            target.redrawPending = false;
        }
        // A surface of 32-bit pixels in the rasterizer's own layout is drawn into directly: the
        // window's image is then the only window-sized buffer, and no frame is copied.
        const uint32_t format = surface->format->format;
        if ((format == SDL_PIXELFORMAT_XRGB8888 || format == SDL_PIXELFORMAT_ARGB8888) && !SDL_MUSTLOCK(surface) &&
            surface->pitch % 4 == 0) {
            const auto& rects = target.rasterizer.render(
                *drawData, drawData->FramebufferScale.x, drawData->FramebufferScale.y, surface->w, surface->h, *this,
                static_cast<uint32_t*>(surface->pixels), surface->pitch / 4);
            for (const UiRasterRect& r : rects) target.updateRects.push_back(SDL_Rect{r.x, r.y, r.width, r.height});
            return true;
        }
        const auto& rects = target.rasterizer.render(*drawData, drawData->FramebufferScale.x,
                                                     drawData->FramebufferScale.y, surface->w, surface->h, *this);
        if (rects.empty()) return true;
        bool locked = false;
        if (SDL_MUSTLOCK(surface)) {
            if (SDL_LockSurface(surface) != 0) return false;
            locked = true;
        }
        const int bpp = SDL_BYTESPERPIXEL(format);
        const uint32_t* source = target.rasterizer.pixels();
        const int sourceWidth = target.rasterizer.width();
        for (const UiRasterRect& r : rects) {
            auto* dst = static_cast<uint8_t*>(surface->pixels) + size_t(r.y) * surface->pitch + size_t(r.x) * bpp;
            const uint32_t* src = source + size_t(r.y) * sourceWidth + r.x;
            if (format == SDL_PIXELFORMAT_XRGB8888 || format == SDL_PIXELFORMAT_ARGB8888) {
                for (int row = 0; row < r.height; ++row)
                    std::copy_n(reinterpret_cast<const uint8_t*>(src + size_t(row) * sourceWidth), size_t(r.width) * 4,
                                dst + size_t(row) * surface->pitch);
            } else {
                SDL_ConvertPixels(r.width, r.height, SDL_PIXELFORMAT_ARGB8888, src, sourceWidth * 4, format, dst,
                                  surface->pitch);
            }
            target.updateRects.push_back(SDL_Rect{r.x, r.y, r.width, r.height});
        }
        if (locked) SDL_UnlockSurface(surface);
        return true;
    }

    bool present(SoftwareWindowTarget& target) {
        bool ok = true;
        if (target.surface) {
            if (target.fullPresentPending) {
                ok = SDL_UpdateWindowSurface(target.window) == 0;
                target.fullPresentPending = !ok;
            } else if (!target.updateRects.empty()) {
                ok = SDL_UpdateWindowSurfaceRects(target.window, target.updateRects.data(),
                                                  int(target.updateRects.size())) == 0;
            }
        }
        target.updateRects.clear();
        if (target.pacePresents) pace(target);
        return ok;
    }

    // Sleeps the remainder of the refresh period and keeps presents on a grid of whole periods.
    static void pace(SoftwareWindowTarget& target) {
        int refresh = imgui_compat::displayRefreshRate(target.window);
        if (refresh <= 0) refresh = 60;
        const auto period = uint64_t(1e9 / double(refresh));
        uint64_t now = imgui_compat::ticksNs();
        if (target.lastPresentNs != 0 && now - target.lastPresentNs < period) {
            imgui_compat::delayNs(target.lastPresentNs + period - now);
            now = imgui_compat::ticksNs();
        }
        if (target.lastPresentNs != 0 && now - target.lastPresentNs <= 1'000'000'000ull)
            target.lastPresentNs = now - ((now - target.lastPresentNs) % period);
        else
            target.lastPresentNs = now;
    }

    std::unique_ptr<SoftwareWindowTarget> mainTarget_;
    std::vector<SoftwareWindowTarget*> windowTargets_;
    std::unordered_map<uint64_t, StoredTexture> textures_;
    std::mutex eventMutex_;
    std::vector<PendingWindowEvent> pendingEvents_, drainedEvents_;
    uint64_t nextTextureId_ = 1;
    uint64_t uploadCount_ = 0;
    bool platformBackendReady_ = false, viewportHooksInstalled_ = false, eventWatchInstalled_ = false;
};

}  // namespace

std::unique_ptr<IUiRendererBackend> makeSoftwareUiRendererBackend() {
    return std::make_unique<SoftwareUiRendererBackend>();
}

std::unique_ptr<IUiRendererBackend> createUiRendererBackend(UiRendererKind kind) {
    if (kind == UiRendererKind::Software) return makeSoftwareUiRendererBackend();
    return makeHardwareUiRendererBackend();
}

}  // namespace zemb
