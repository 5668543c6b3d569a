// The software renderer's frames reach the screen through the windowing library's OpenGL texture
// or through its plain framebuffer (chosen when the OpenGL driver itself draws on the CPU): the
// window shows the same pixels either way.
#include "ui/imgui_compat.hpp"

#include <gtest/gtest.h>

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kWidth = 96, kHeight = 64;

// A pattern with every channel varying, drawn into the window surface and presented; the window's
// pixels as the X server holds them, 0xRRGGBB each.
std::vector<std::uint32_t> presentedPixels(bool plainFramebuffer) {
    std::vector<std::uint32_t> out;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, plainFramebuffer ? "0" : "1");
    SDL_Window* window = SDL_CreateWindow("presentation", 10, 10, kWidth, kHeight,
                                          zemb::imgui_compat::kRendererWindowFlags | SDL_WINDOW_BORDERLESS);
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
    EXPECT_NE(surface, nullptr) << SDL_GetError();
    if (surface) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const auto r = Uint8(x * 255 / (kWidth - 1)), g = Uint8(y * 255 / (kHeight - 1)), b = Uint8((x * 7 + y * 13) & 0xff);
                Uint32 pixel = SDL_MapRGB(surface->format, r, g, b);
                std::memcpy(static_cast<Uint8*>(surface->pixels) + y * surface->pitch + x * 4, &pixel, 4);
            }
        }
        EXPECT_EQ(SDL_UpdateWindowSurface(window), 0) << SDL_GetError();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        EXPECT_TRUE(SDL_GetWindowWMInfo(window, &info));
        Display* display = info.info.x11.display;
        XSync(display, False);
        XImage* image = XGetImage(display, info.info.x11.window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        EXPECT_NE(image, nullptr);
        if (image) {
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) out.push_back(std::uint32_t(XGetPixel(image, x, y)) & 0xffffffu);
            XDestroyImage(image);
        }
    }
    if (window) SDL_DestroyWindow(window);
    SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    return out;
}

TEST(WindowPresentation, BothPathsShowTheSamePixels) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs an X display (run the tests through xvfb-run)";
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    const std::vector<std::uint32_t> texture = presentedPixels(false);
    const std::vector<std::uint32_t> plain = presentedPixels(true);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    ASSERT_EQ(texture.size(), std::size_t(kWidth * kHeight));
    EXPECT_EQ(plain, texture);
    EXPECT_EQ(plain[std::size_t(kHeight - 1) * kWidth + kWidth - 1] >> 16, 0xffu);  // the pattern arrived
}

}  // namespace
