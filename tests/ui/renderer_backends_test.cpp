// The two real backends on a window of the display (Xvfb in the test run): the CPU backend's
// window surface holds the golden demo frame (compared as golden_picture.hpp explains), and the OpenGL draw-data renderer draws the
// same frame within a small per-pixel tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "demo_frame.hpp"
#include "golden_picture.hpp"
#include "ui/gl_draw_data_renderer.hpp"
#include "ui/gl_functions.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/ui_renderer.hpp"

// The display's system libraries keep a few allocations until process exit.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook by name and ignores leaks whose call stack passes through a
    // listed library; otherwise they would fail the test run.
    return "leak:libdbus-1.so\nleak:libX11.so\nleak:libGLX_mesa.so\n";
}

namespace zemb {
namespace {

using testing::DemoUi;

constexpr int kWidth = 480, kHeight = 300;

// Skips its tests when there is no display, and owns the one hidden window that a test may create.
class RendererBackends : public ::testing::Test {
protected:
    // Video stays up until the process ends: quitting it unloads the display libraries, whose few
    // process-lifetime allocations would then show up as leaks of an unknown module.
    void SetUp() override {
        // A function-local static runs the initialisation once per process, and later tests reuse
        // its result.
        static const bool videoUp = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (!videoUp) GTEST_SKIP() << "no display: " << SDL_GetError();
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a skipped or failed test too, so the window may never
        // have been created.
        if (window_) SDL_DestroyWindow(window_);
    }
    // Call it once per test, since only the last window is remembered for TearDown. It returns
    // null on failure, which the caller has to check.
    SDL_Window* makeWindow(uint32_t flags) {
        window_ = SDL_CreateWindow("test", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN | flags);
        return window_;
    }
    SDL_Window* window_ = nullptr;
};

std::vector<uint32_t> softwareReference(DemoUi& ui) {
    // The id must be set before the frame is built, because ImGui copies it into the draw commands
    // that the rasterizer reads.
    ImGui::GetIO().Fonts->SetTexID(imgui_compat::toTextureId(kSoftwareFontTexture));
    UiRasterizer r(0);
    r.render(*ui.buildFrame(), 1, 1, ui.width, ui.height, ui.atlas);
    // The pixels are copied out because the rasterizer that owns them ends with this function.
    return std::vector<uint32_t>(r.pixels(), r.pixels() + size_t(ui.width) * ui.height);
}

TEST_F(RendererBackends, SoftwareBackendPresentsTheGoldenFrameInTheWindowSurface) {
    SDL_Window* window = makeWindow(imgui_compat::kRendererWindowFlags);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    DemoUi ui(kWidth, kHeight);
    UiRenderer renderer;
    std::string error;
    ASSERT_TRUE(renderer.selectBackend(UiRendererWindow{window, nullptr, nullptr, kWidth, kHeight, false},
                                       UiRendererKind::Software, error))
        << error;
    EXPECT_STREQ(ImGui::GetIO().BackendRendererName, "zemb_cpu_tiles");
    // The order matters: the renderer's newFrame, then building the ImGui frame, then render,
    // which draws what was built.
    renderer.newFrame(1.0f / 60.0f);
    ui.buildFrame();
    renderer.render();

    SDL_Surface* surface = SDL_GetWindowSurface(window);
    ASSERT_NE(surface, nullptr);
    std::vector<uint8_t> shown(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = shown.data() + size_t(y) * kWidth * 4;
        // Rows are converted one at a time because the surface has its own pixel format and its
        // pitch may exceed the width in bytes, while the comparison needs tightly packed RGBA.
        SDL_ConvertPixels(kWidth, 1, surface->format->format,
                          static_cast<uint8_t*>(surface->pixels) + y * surface->pitch, surface->pitch,
                          SDL_PIXELFORMAT_RGBA32, row, kWidth * 4);
        for (int x = 0; x < kWidth; ++x) row[x * 4 + 3] = 255;  // the window surface has no alpha
    }
    test::expectMatchesGoldenPicture(shown, kWidth, kHeight, std::filesystem::path(ZEMB_TEST_DATA_DIR) / "demo_frame.png");

    // Textures: ids count up, the font atlas id is never handed out or released.
    const uint8_t pixel[4] = {1, 2, 3, 4};
    uint64_t a = renderer.uploadTexture(kNoTexture, 1, 1, pixel, 4);
    // Passing the font atlas id must yield a new id, not overwrite the atlas.
    uint64_t b = renderer.uploadTexture(kSoftwareFontTexture, 1, 1, pixel, 4);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    // One RGBA pixel needs 4 bytes. The refused upload uses up no id, which is why the next one
    // below is 3.
    EXPECT_EQ(renderer.uploadTexture(a, 1, 1, pixel, 3), kNoTexture);  // too few bytes
    renderer.releaseTexture(a);
    EXPECT_EQ(renderer.uploadTexture(a, 1, 1, pixel, 4), 3u);  // a released id is not reused
    renderer.shutdown();
    EXPECT_EQ(ImGui::GetIO().BackendRendererName, nullptr);
}

TEST_F(RendererBackends, OpenGlDrawsTheDemoFrameWithinTolerance) {
    // SDL reads these attributes when it creates the window and the context, so they have to be
    // set before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* window = makeWindow(SDL_WINDOW_OPENGL);
    if (!window) GTEST_SKIP() << "no OpenGL window: " << SDL_GetError();
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) GTEST_SKIP() << "no OpenGL context: " << SDL_GetError();
    // Loading the functions needs a current context, which SDL_GL_CreateContext has just made so.
    ASSERT_TRUE(loadGlFunctions());
    DemoUi ui(kWidth, kHeight);
    // The reference is drawn before the OpenGL renderer starts, because softwareReference points
    // the font atlas at the software texture id. Done later, it would leave that id in place for
    // the OpenGL frame.
    const std::vector<uint32_t> reference = softwareReference(ui);

    ASSERT_TRUE(UiGlRenderer::init());
    // The frame is drawn into a texture of its own, since OpenGL does not guarantee the pixels of
    // a hidden window's framebuffer.
    GLuint target = 0, framebuffer = 0;
    gl.GenTextures(1, &target);
    gl.BindTexture(GL_TEXTURE_2D, target);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.GenFramebuffers(1, &framebuffer);
    gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(gl.CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    gl.ClearColor(0x12 / 255.0f, 0x12 / 255.0f, 0x12 / 255.0f, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT);

    UiGlRenderer::newFrame(kWidth, kHeight, 1.0f / 60.0f);
    ImDrawData* frame = ui.buildFrame();
    UiGlRenderer::renderDrawData(frame, kWidth, kHeight);
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const UiFrameStats stats = UiGlRenderer::frameStats();
    // The counts must equal the totals of the draw data, which shows that no list was dropped on
    // the way to the buffers.
    EXPECT_EQ(stats.vertices, uint32_t(frame->TotalVtxCount));
    EXPECT_EQ(stats.indices, uint32_t(frame->TotalIdxCount));
    EXPECT_GT(stats.drawCalls, 0u);
    EXPECT_EQ(stats.overflowLists, 0u);

    int maxDiff = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* gpu =
                &pixels[(size_t(kHeight - 1 - y) * kWidth + size_t(x)) * 4];  // rows count from the bottom
            uint32_t cpu = reference[size_t(y) * kWidth + size_t(x)];
            // The reference packs red in bits 16 to 23, whereas ReadPixels delivers red as the
            // first byte. Alpha is not compared.
            const int expected[3] = {int(cpu >> 16 & 0xff), int(cpu >> 8 & 0xff), int(cpu & 0xff)};
            int diff = 0;
            for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(int(gpu[c]) - expected[c]));
            maxDiff = std::max(maxDiff, diff);
        }
    // Stores the measured difference in the test report, so it can be seen even when the test
    // passes.
    RecordProperty("maxChannelDifference", maxDiff);
    // Float blending and the GPU's own edge arithmetic differ from the integer reference by a few
    // levels at most.
    EXPECT_LE(maxDiff, 8);

    // A command whose indices point past its list's vertices is skipped; the rest still draws.
    frame->CmdLists[0]->IdxBuffer[0] = ImDrawIdx(frame->CmdLists[0]->VtxBuffer.Size);
    // The same draw data is drawn again. Its first index now equals the vertex count, one past the
    // last valid index, so exactly one draw call fewer is expected.
    UiGlRenderer::newFrame(kWidth, kHeight, 1.0f / 60.0f);
    UiGlRenderer::renderDrawData(frame, kWidth, kHeight);
    EXPECT_EQ(UiGlRenderer::frameStats().drawCalls, stats.drawCalls - 1);

    // The framebuffer is unbound before it is deleted, and the context goes last because the
    // deletions and the renderer's shutdown need it.
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &framebuffer);
    gl.DeleteTextures(1, &target);
    UiGlRenderer::shutdown();
    SDL_GL_DeleteContext(context);
}

TEST_F(RendererBackends, HardwareBackendRunsFramesThroughTheRenderer) {
    SDL_Window* window = makeWindow(imgui_compat::kRendererWindowFlags);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    DemoUi ui(kWidth, kHeight);
    UiRenderer renderer;
    std::string error;
    if (!renderer.selectBackend(UiRendererWindow{window, nullptr, nullptr, kWidth, kHeight, false},
                                UiRendererKind::Hardware, error))
        GTEST_SKIP() << error;
    EXPECT_TRUE(renderer.rebuildFontTexture());
    for (int frame = 0; frame < 2; ++frame) {
        renderer.newFrame(1.0f / 60.0f);
        ui.buildFrame(float(frame) * 10);
        renderer.render();
    }
    EXPECT_GT(renderer.frameStats().vertices, 1000u);
    EXPECT_GT(renderer.frameStats().drawCalls, 0u);
    std::vector<uint8_t> pixels(64 * 32 * 4, 200);
    // The claimed size is far larger than the 8192 bytes behind the pointer, so the width has to
    // be refused before any pixel is read.
    EXPECT_EQ(renderer.uploadTexture(kNoTexture, 65536, 1, pixels.data(), 65536ull * 4), kNoTexture);
    uint64_t id = renderer.uploadTexture(kNoTexture, 64, 32, pixels.data(), pixels.size());
    ASSERT_NE(id, kNoTexture);
    // Uploading the same size under a live id replaces the contents and keeps the id.
    EXPECT_EQ(renderer.uploadTexture(id, 64, 32, pixels.data(), pixels.size()), id);
    std::vector<uint8_t> wider(128 * 32 * 4, 90);
    EXPECT_EQ(renderer.uploadTexture(id, 128, 32, wider.data(), wider.size()), kNoTexture)
        << "a larger picture than the texture is refused";
    uint64_t fresh = renderer.uploadTexture(id, 64, 32, pixels.data(), pixels.size());
    EXPECT_NE(fresh, kNoTexture);
    EXPECT_NE(fresh, id) << "the refused id is no longer the renderer's, so it asks for a new texture";
    renderer.resize(400, 200);
    renderer.shutdown();
    // Shutdown also resets the statistics, which held more than 1000 vertices before.
    EXPECT_EQ(renderer.frameStats().vertices, 0u);
}

TEST(UiGlRendererHelpers, BufferCapacitiesAndCommandRanges) {
    // Capacities start at 4096 and double until the request fits, so 5000 gives 8192. Above
    // 0x80000000 another doubling would overflow 32 bits, and the request itself is returned.
    EXPECT_EQ(UiGlRenderer::growCapacity(1), 4096u);
    EXPECT_EQ(UiGlRenderer::growCapacity(4096), 4096u);
    EXPECT_EQ(UiGlRenderer::growCapacity(5000), 8192u);
    EXPECT_EQ(UiGlRenderer::growCapacity(0x80000001u), 0x80000001u);
    // No range comes back for a command without indices, for a vertex offset of 10 that leaves
    // none of the 10 vertices, or for indices 28 to 30 when the last valid one is 29.
    EXPECT_FALSE(UiGlRenderer::commandRange(10, 30, 0, 0, 0));
    EXPECT_FALSE(UiGlRenderer::commandRange(10, 30, 10, 0, 3));
    EXPECT_FALSE(UiGlRenderer::commandRange(10, 30, 0, 28, 3));
    // Indices 27 to 29 just fit into 30, and vertex offset 4 leaves 10 - 4 = 6 vertices that the
    // command may address.
    auto range = UiGlRenderer::commandRange(10, 30, 4, 27, 3);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->vertexCount, 6u);
    EXPECT_EQ(range->firstIndex, 27u);
}

}  // namespace
}  // namespace zemb
