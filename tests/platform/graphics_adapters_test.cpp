#include "platform/graphics_adapters.hpp"

#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

// Whether a library whose file name contains `name` is mapped into this process.
bool mapsLibrary(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos) return true;
    return false;
}

TEST(GraphicsAdapters, MesaProcessorRenderersCountAsSoftware) {
    struct Case {
        const char* name;
        bool software;
    };
    for (const Case& c : {Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, Case{"softpipe", true},
                          Case{"Software Rasterizer (swrast)", true}, Case{"AMD Radeon RX 6600 (navi23)", false},
                          Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false}, Case{"", false}})
        EXPECT_EQ(platform::isSoftwareOpenGlRenderer(c.name), c.software) << c.name;
}

// This machine draws with Mesa on the processor (no GPU): the probe must say so, or the program
// would choose the slower OpenGL path over its own tiled renderer.
TEST(GraphicsAdapters, ProbeMarksTheProcessorRendererAsSoftware) {
    const auto renderer = platform::openGlRendererName();
    if (!renderer) GTEST_SKIP() << "no OpenGL driver answers through EGL on this machine";
    const auto adapters = platform::listGraphicsAdapters();
    ASSERT_TRUE(adapters.has_value());
    if (!platform::isSoftwareOpenGlRenderer(*renderer)) GTEST_SKIP() << "a GPU renders here: " << *renderer;
    // Without display devices there is no adapter at all, which is no hardware adapter either.
    if (std::filesystem::exists("/sys/class/drm")) { ASSERT_FALSE(adapters->empty()); }
    for (const auto& adapter : *adapters) EXPECT_TRUE(adapter.software);
}

// The driver is started only in a short-lived child: its libraries, threads and whatever they keep
// for good (some leave allocations behind) never reach the process that asks.
TEST(GraphicsAdapters, TheDriverIsStartedOutsideTheProcessThatAsks) {
    const auto renderer = platform::openGlRendererName();
    EXPECT_FALSE(mapsLibrary("libEGL")) << (renderer ? *renderer : "no renderer");
    EXPECT_EQ(platform::openGlRendererName(), renderer);  // the answer is kept for the process
}

// Only a child that writes a name and exits with 0 in time names the renderer: one that fails,
// crashes, says too much or hangs counts as no driver answering. The hanging one never ends by
// itself: the call returns only because it ends and reaps it.
TEST(GraphicsAdapters, OnlyAChildThatAnswersAndEndsWellNamesTheRenderer) {
    struct Case {
        const char* what;
        std::string script;
        std::chrono::milliseconds ceiling;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"answers", "printf 'llvmpipe (LLVM 15.0.6, 256 bits)' >&3", 60s, "llvmpipe (LLVM 15.0.6, 256 bits)"},
        {"ends without an answer", "exit 0", 60s, std::nullopt},
        {"fails after a part of an answer", "printf llvm >&3; exit 1", 60s, std::nullopt},
        {"crashes", "printf llvm >&3; kill -SEGV $$", 60s, std::nullopt},
        {"says far more than a name", "head -c 4096 /dev/zero | tr '\\0' x >&3", 60s, std::nullopt},
        {"hangs", "printf llvm >&3; exec sleep infinity", 200ms, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::askForOpenGlRendererName({.program = "/bin/sh", .arguments = {"-c", c.script}}, c.ceiling),
                  c.name);
    }
}

// A kernel listing no display devices has no GPU: no adapters (the OpenGL driver is not asked, so
// the program starts no processor renderer with a thread per core).
TEST(GraphicsAdapters, NoDisplayDevicesMeanNoAdapters) {
    zemb::test::TemporaryFolder folder("graphics-adapters");
    const auto adapters = platform::listGraphicsAdapters(folder.path() / "drm");
    ASSERT_TRUE(adapters.has_value());
    EXPECT_TRUE(adapters->empty());
}

}  // namespace
