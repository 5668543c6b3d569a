#pragma once
// The main window's icon: the program's mark drawn by its own code at the size the window's pixel
// density asks for, and given to the window again when that density changes. The desktop reads
// the one icon SDL sets for everything it shows (title, task list, window switcher).
#include <array>
#include <cstdint>
#include <vector>

struct SDL_Window;

namespace native_ui {

// The sizes of the icon set, in pixels.
inline constexpr std::array<int, 15> kWindowIconSizes{16, 20, 24, 30, 32, 36, 40, 42, 48, 60, 64, 72, 96, 128, 256};

// lround(base x dpi / 96), rounded half away from zero; a dpi of 0 counts as 96.
int iconSizeForDpi(int basePixels, double dpi);
// The smallest size of the set that is at least `pixels` (the largest for more than 256).
int iconSetSize(int pixels);
// The mark as straight RGBA bytes, `size` x `size`, rows top first; transparent outside.
std::vector<std::uint8_t> drawWindowIcon(int size);

class WindowIcons {
public:
    // Gives the window its icon; false for no window or when SDL could not take the picture.
    bool attach(SDL_Window* window, float pixelDensity);
    // Gives it again when the density changed since the last time; true when the icon is in place.
    bool apply(float pixelDensity);
    void detach() { window_ = nullptr; }

private:
    SDL_Window* window_ = nullptr;
    int appliedSize_ = 0;
};

}  // namespace native_ui
