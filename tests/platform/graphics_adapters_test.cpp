#include "platform/graphics_adapters.hpp"

#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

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

// A kernel listing no display devices has no GPU: no adapters (the OpenGL driver is not asked, so
// the program starts no processor renderer with a thread per core).
TEST(GraphicsAdapters, NoDisplayDevicesMeanNoAdapters) {
    zemb::test::TemporaryFolder folder("graphics-adapters");
    const auto adapters = platform::listGraphicsAdapters(folder.path() / "drm");
    ASSERT_TRUE(adapters.has_value());
    EXPECT_TRUE(adapters->empty());
}

}  // namespace
