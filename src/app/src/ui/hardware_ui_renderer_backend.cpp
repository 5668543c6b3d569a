// The GPU renderer backend: an OpenGL 3.3 context on the main window, the UI's SDL platform
// backend, and the draw-data renderer. Only one may run at a time (the draw-data renderer and the
// platform backend are process-wide); UiRenderer guarantees it.
#include <algorithm>
#include <cmath>

#include "ui/gl_draw_data_renderer.hpp"
#include "ui/gl_functions.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/ui_renderer_backends.hpp"

namespace zemb {

namespace {

struct GlContextConfig {
    SDL_Window* window = nullptr;
    uint32_t width = 1280, height = 720;
    bool vsync = true;
    uint32_t maxWidth = 0, maxHeight = 0;
};

// The GL context and the size bookkeeping of the window's framebuffer.
class GlContext {
public:
    bool init(const GlContextConfig& config) {
        window_ = config.window;
        width = config.width;
        height = config.height;
        backbufferWidth = std::max(width, config.maxWidth);
        backbufferHeight = std::max(height, config.maxHeight);
        vsync = config.vsync;
        if (!window_) return false;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        context_ = SDL_GL_CreateContext(window_);
        if (!context_) return false;
        if (SDL_GL_MakeCurrent(window_, context_) != 0 || !loadGlFunctions()) {
            shutdown();
            return false;
        }
        SDL_GL_SetSwapInterval(vsync ? 1 : 0);
        return true;
    }

    void beginFrame() {
        gl.Viewport(0, 0, GLsizei(width), GLsizei(height));
        gl.ClearColor(0x12 / 255.0f, 0x12 / 255.0f, 0x12 / 255.0f, 1.0f);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    void endFrame() { SDL_GL_SwapWindow(window_); }

    // The window's framebuffer follows the window; the backbuffer figures only grow.
    void resize(uint32_t newWidth, uint32_t newHeight) {
        width = newWidth;
        height = newHeight;
        backbufferWidth = std::max(backbufferWidth, newWidth);
        backbufferHeight = std::max(backbufferHeight, newHeight);
    }

    void shutdown() {
        if (context_) SDL_GL_DeleteContext(context_);
        context_ = nullptr;
    }

    bool ready() const { return context_ != nullptr; }

    uint32_t width = 0, height = 0, backbufferWidth = 0, backbufferHeight = 0;
    bool vsync = true;

private:
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
};

class HardwareUiRendererBackend final : public IUiRendererBackend {
public:
    bool initialize(const UiRendererWindow& window, std::string& error) override {
        GlContextConfig config;
        config.window = window.window;
        config.width = window.width;
        config.height = window.height;
        config.vsync = window.vsync;
        for (int i = 0, n = SDL_GetNumVideoDisplays(); i < n; ++i) {
            SDL_DisplayMode mode;
            if (SDL_GetDesktopDisplayMode(i, &mode) != 0) continue;
            config.maxWidth = std::max(config.maxWidth, uint32_t(std::lround(mode.w)));
            config.maxHeight = std::max(config.maxHeight, uint32_t(std::lround(mode.h)));
        }
        if (!context_.init(config)) {
            error = "OpenGL renderer initialization failed";
            return false;
        }
        glReady_ = true;
        if (!imgui_compat::platformInitForOpenGL(window.window, SDL_GL_GetCurrentContext())) {
            error = "ImGui SDL platform initialization failed";
            return false;
        }
        platformReady_ = true;
        if (!UiGlRenderer::init()) {
            error = "ImGui OpenGL initialization failed";
            return false;
        }
        rendererReady_ = true;
        UiGlRenderer::installViewportHooks();
        width_ = window.width;
        height_ = window.height;
        return true;
    }

    void newFrame(float deltaSeconds) override {
        UiGlRenderer::newFrame(width_, height_, deltaSeconds);
        imgui_compat::platformNewFrame();
    }

    void render() override {
        context_.beginFrame();
        UiGlRenderer::renderMainViewport();
        imgui_compat::updatePlatformWindows();
        imgui_compat::renderPlatformWindowsDefault();
        context_.endFrame();
        UiGlRenderer::collectRetiredWindows();
    }

    void resize(uint32_t width, uint32_t height) override {
        width_ = width;
        height_ = height;
        context_.resize(width, height);
    }

    bool rebuildFontTexture() override { return rendererReady_ && UiGlRenderer::rebuildFontTexture(); }

    uint64_t uploadTexture(uint64_t id, uint32_t w, uint32_t h, const uint8_t* rgba, uint64_t byteCount) override {
        if (!rgba || w > 65535 || h > 65535 || byteCount < uint64_t(w) * h * 4 || uint64_t(w) * h * 4 > 0xFFFFFFFFull ||
            !rendererReady_)
            return kNoTexture;
        if (UiGlRenderer::ownsTexture(id)) return UiGlRenderer::updateTexture(id, w, h, rgba) ? id : kNoTexture;
        return UiGlRenderer::createTexture(w, h, rgba);
    }

    void releaseTexture(uint64_t id) override {
        if (rendererReady_) UiGlRenderer::destroyTexture(id);
    }

    void shutdown() override {
        if (rendererReady_) {
            UiGlRenderer::removeViewportHooks();
            UiGlRenderer::shutdown();
        }
        if (platformReady_) imgui_compat::platformShutdown();
        if (glReady_) context_.shutdown();
        rendererReady_ = platformReady_ = glReady_ = false;
    }

private:
    GlContext context_;
    uint32_t width_ = 0, height_ = 0;
    bool glReady_ = false, platformReady_ = false, rendererReady_ = false;
};

}  // namespace

std::unique_ptr<IUiRendererBackend> makeHardwareUiRendererBackend() {
    return std::make_unique<HardwareUiRendererBackend>();
}

}  // namespace zemb
