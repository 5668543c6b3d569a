/*
 * Checks the choice between the hardware and software UI renderers without a graphics device:
 * adapter lists, settings and start results are all made up in the tests. The first cases go from
 * an adapter list to a yes or no about hardware, and from that answer to the settings of a first
 * run. The middle ones pass a scripted starter to createUiRenderer and read back which kind became
 * active and which error text was kept. The last maps adapter lists to the way software frames are
 * shown.
 */
#include "renderer_choice.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zemb {
namespace {

using Kind = UiRendererKind;

TEST(RendererChoice, HardwareAdapterTest) {
    EXPECT_FALSE(hasHardwareAdapter({}));
    EXPECT_FALSE(hasHardwareAdapter({{0x1414, 0x8C, false}}));   // basic render driver
    EXPECT_FALSE(hasHardwareAdapter({{0x10DE, 0x2484, true}}));  // software
    EXPECT_TRUE(hasHardwareAdapter({{0x1414, 0x8C, true}, {0x8086, 0x46A6, false}}));
    // Shares its first number with the basic render driver but not its second, so an adapter is
    // ruled out only when both match.
    EXPECT_TRUE(hasHardwareAdapter({{0x1414, 0x8D, false}}));
}

TEST(RendererChoice, FirstRunDecision) {
    AppSettings fresh;
    const AppSettings noGpu = decideFirstRunRenderer(fresh, false);
    EXPECT_FALSE(noGpu.hardwareAcceleration);
    EXPECT_TRUE(noGpu.gpuChecked);
    const AppSettings gpu = decideFirstRunRenderer(fresh, true);
    EXPECT_TRUE(gpu.hardwareAcceleration);
    EXPECT_TRUE(gpu.gpuChecked);
    // Once gpuChecked is set the decision is final: hardware acceleration stays on here although
    // the second argument reports no adapter.
    AppSettings checked;
    checked.gpuChecked = true;
    checked.hardwareAcceleration = true;
    EXPECT_EQ(decideFirstRunRenderer(checked, false), checked);
}

// A starter that fails with the given texts (empty optional = succeeds) per kind.
UiRendererStarter starter(std::optional<std::string> hardware, std::optional<std::string> software,
                          std::vector<Kind>* tried) {
    // The outcomes are copied into the closure, but `tried` is a bare pointer, so the vector must
    // outlive the starter. An empty string still counts as a failure, one that gives no reason.
    return [=](Kind kind, std::string& error) {
        tried->push_back(kind);
        const auto& outcome = kind == Kind::Hardware ? hardware : software;
        if (outcome) error = *outcome;
        return !outcome;
    };
}

TEST(RendererChoice, PreferredKindStarts) {
    std::vector<Kind> tried;
    const auto c = createUiRenderer(Kind::Software, starter("A", std::nullopt, &tried));
    EXPECT_TRUE(c.ok);
    EXPECT_FALSE(c.fellBack);
    EXPECT_EQ(c.activeKind, Kind::Software);
    // A single entry proves that the other kind is not started once the preferred one succeeds.
    EXPECT_EQ(tried, std::vector<Kind>{Kind::Software});
}

TEST(RendererChoice, GpuFailureFallsBackToSoftware) {
    std::vector<Kind> tried;
    const auto c = createUiRenderer(Kind::Hardware, starter("A", std::nullopt, &tried));
    EXPECT_TRUE(c.ok);
    EXPECT_TRUE(c.fellBack);
    EXPECT_EQ(c.requestedKind, Kind::Hardware);
    EXPECT_EQ(c.activeKind, Kind::Software);
    // The hardware failure's text is kept even though the fallback succeeded and `ok` is true.
    EXPECT_EQ(c.error, "A");
}

TEST(RendererChoice, BothFailingJoinTheirReasons) {
    std::vector<Kind> tried;
    EXPECT_EQ(createUiRenderer(Kind::Hardware, starter("A", "B", &tried)).error, "A; B");
    // An empty reason is dropped together with its separator, giving "B" and not "; B".
    EXPECT_EQ(createUiRenderer(Kind::Hardware, starter("", "B", &tried)).error, "B");
    EXPECT_EQ(createUiRenderer(Kind::Hardware, starter("A", "", &tried)).error, "A");
    const auto empty = createUiRenderer(Kind::Hardware, UiRendererStarter{});
    EXPECT_FALSE(empty.ok);
    EXPECT_TRUE(empty.fellBack);
    EXPECT_EQ(empty.error, "");
}

// The software renderer's frames skip the OpenGL texture only when the OpenGL driver is known to
// draw on the CPU itself.
TEST(RendererChoice, SoftwarePresentationFollowsTheAdapters) {
    using P = SoftwarePresentation;
    // An unknown list and an empty one differ: nullopt keeps the texture, while a list known to be
    // empty allows the plain framebuffer. One hardware adapter among software ones is enough to
    // keep the texture.
    const struct {
        const char* name;
        std::optional<std::vector<GpuAdapterInfo>> adapters;
        P expected;
    } cases[] = {
        {"adapters unknown", std::nullopt, P::GlTexture},
        {"no adapter at all", std::vector<GpuAdapterInfo>{}, P::PlainFramebuffer},
        {"software driver only", std::vector<GpuAdapterInfo>{{0x10005, 0, true}}, P::PlainFramebuffer},
        {"basic render driver", std::vector<GpuAdapterInfo>{{0x1414, 0x8C, false}}, P::PlainFramebuffer},
        {"a real GPU", std::vector<GpuAdapterInfo>{{0x8086, 0x46A6, false}}, P::GlTexture},
        {"a GPU beside the software driver", std::vector<GpuAdapterInfo>{{0x10005, 0, true}, {0x10DE, 0x2484, false}},
         P::GlTexture},
    };
    for (const auto& c : cases) EXPECT_EQ(softwarePresentationFor(c.adapters), c.expected) << c.name;
}

}  // namespace
}  // namespace zemb
