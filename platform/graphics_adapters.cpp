#include "platform/graphics_adapters.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform {

namespace {

std::optional<std::uint32_t> readHexId(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!in || !(in >> text)) {
        return std::nullopt;
    }
    try {
        return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
    } catch (...) {
        return std::nullopt;
    }
}

// The few EGL entry points the probe needs, loaded at run time so that a machine without an
// EGL library still starts.
using EglDisplay = void*;
using EglContext = void*;
using EglGetPlatformDisplay = EglDisplay (*)(unsigned, void*, const std::intptr_t*);
using EglInitialize = unsigned (*)(EglDisplay, int*, int*);
using EglBindApi = unsigned (*)(unsigned);
using EglCreateContext = EglContext (*)(EglDisplay, void*, EglContext, const int*);
using EglMakeCurrent = unsigned (*)(EglDisplay, void*, void*, EglContext);
using EglDestroyContext = unsigned (*)(EglDisplay, EglContext);
using EglTerminate = unsigned (*)(EglDisplay);
using EglGetProcAddress = void* (*)(const char*);
using GlGetString = const unsigned char* (*)(unsigned);

constexpr unsigned kEglPlatformSurfacelessMesa = 0x31DD;
constexpr unsigned kEglOpenGlApi = 0x30A2;
constexpr unsigned kGlRenderer = 0x1F01;

std::vector<GraphicsAdapter> readDrmCards(const std::filesystem::path& folder, std::error_code& ec) {
    std::vector<GraphicsAdapter> adapters;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        return adapters;
    }
    std::vector<std::string> cards;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // "card0", not the connectors ("card0-HDMI-A-1") or render nodes.
        if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos) {
            cards.push_back(name);
        }
    }
    std::sort(cards.begin(), cards.end());
    for (const std::string& card : cards) {
        const std::filesystem::path device = folder / card / "device";
        const auto vendor = readHexId(device / "vendor");
        const auto id = readHexId(device / "device");
        if (!vendor || !id) {
            continue;  // an adapter whose description cannot be read is left out
        }
        adapters.push_back({*vendor, *id, false});
    }
    return adapters;
}

}  // namespace

bool isSoftwareOpenGlRenderer(std::string_view rendererName) {
    for (std::string_view name : {"llvmpipe", "softpipe", "swrast"}) {
        if (rendererName.find(name) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> openGlRendererName() {
    void* egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (egl == nullptr) {
        return std::nullopt;
    }
    const auto getDisplay = reinterpret_cast<EglGetPlatformDisplay>(::dlsym(egl, "eglGetPlatformDisplay"));
    const auto initialize = reinterpret_cast<EglInitialize>(::dlsym(egl, "eglInitialize"));
    const auto bindApi = reinterpret_cast<EglBindApi>(::dlsym(egl, "eglBindAPI"));
    const auto createContext = reinterpret_cast<EglCreateContext>(::dlsym(egl, "eglCreateContext"));
    const auto makeCurrent = reinterpret_cast<EglMakeCurrent>(::dlsym(egl, "eglMakeCurrent"));
    const auto destroyContext = reinterpret_cast<EglDestroyContext>(::dlsym(egl, "eglDestroyContext"));
    const auto terminate = reinterpret_cast<EglTerminate>(::dlsym(egl, "eglTerminate"));
    const auto getProc = reinterpret_cast<EglGetProcAddress>(::dlsym(egl, "eglGetProcAddress"));
    std::optional<std::string> name;
    if (getDisplay && initialize && bindApi && createContext && makeCurrent && destroyContext && terminate && getProc) {
        // The surfaceless platform needs no window system, and picks the driver a window would get.
        EglDisplay display = getDisplay(kEglPlatformSurfacelessMesa, nullptr, nullptr);
        int major = 0;
        int minor = 0;
        if (display != nullptr && initialize(display, &major, &minor) && bindApi(kEglOpenGlApi)) {
            const int attributes[] = {0x3038};  // EGL_NONE
            // No configuration and no surface: the driver only has to name itself.
            EglContext context = createContext(display, nullptr, nullptr, attributes);
            if (context != nullptr && makeCurrent(display, nullptr, nullptr, context)) {
                const auto getString = reinterpret_cast<GlGetString>(getProc("glGetString"));
                if (const unsigned char* text = getString ? getString(kGlRenderer) : nullptr) {
                    name = reinterpret_cast<const char*>(text);
                }
                makeCurrent(display, nullptr, nullptr, nullptr);
            }
            if (context != nullptr) {
                destroyContext(display, context);
            }
        }
        if (display != nullptr) {
            terminate(display);
        }
    }
    // The library stays loaded: its driver keeps state that unloading would only strand.
    return name;
}

std::optional<std::vector<GraphicsAdapter>> listGraphicsAdapters() { return listGraphicsAdapters("/sys/class/drm"); }

std::optional<std::vector<GraphicsAdapter>> listGraphicsAdapters(const std::filesystem::path& drmFolder) {
    std::error_code ec;
    std::vector<GraphicsAdapter> adapters = readDrmCards(drmFolder, ec);
    // A kernel with no display devices at all has no GPU to draw with: asking the OpenGL driver
    // would only start the processor renderer (a compiler and a thread per core) for nothing.
    std::error_code parentError;
    if (ec == std::errc::no_such_file_or_directory && std::filesystem::is_directory(drmFolder.parent_path(), parentError)) {
        return adapters;
    }
    // The driver that would draw the window: when it is a processor renderer, that is the
    // adapter a window would really get, whatever cards the kernel lists.
    const auto renderer = openGlRendererName();
    if (renderer && isSoftwareOpenGlRenderer(*renderer)) {
        for (GraphicsAdapter& adapter : adapters) {
            adapter.software = true;
        }
        if (adapters.empty()) {
            adapters.push_back({0, 0, true});
        }
        return adapters;
    }
    if (ec) {
        return std::nullopt;
    }
    return adapters;
}

}  // namespace platform
