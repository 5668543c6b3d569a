#include "telemetry_text.hpp"

#include <gtest/gtest.h>

#include "headless_ui_context.hpp"

namespace zemb {
namespace {

TEST(StatusTelemetry, FitsOnlyBesideVersionWithThreePads) {
    struct Case {
        float status, telemetry, version, pad;
        bool fits;
    };
    const Case cases[] = {
        {300.0f, 200.0f, 60.0f, 8.0f, true},   // 284 needed
        {284.0f, 200.0f, 60.0f, 8.0f, true},   // exactly enough
        {283.0f, 200.0f, 60.0f, 8.0f, false},  // a narrow bar shows the version alone
        {0.0f, 0.0f, 0.0f, 0.0f, false},       // no status bar width at all
    };
    for (const Case& c : cases) {
        EXPECT_EQ(telemetryFitsStatusBar(c.status, c.telemetry, c.version, c.pad), c.fits) << c.status;
    }
}

class TelemetryTextDrawing : public ::testing::Test {
protected:
    void SetUp() override { ImGui::NewFrame(); }
    void TearDown() override { ImGui::EndFrame(); }

    HeadlessUiContext ui;
};

TEST_F(TelemetryTextDrawing, HiddenTextTakesNoRoomAndSeparatorAddsItsWidth) {
    const TelemetryText hidden{false, "APO 12 MB", "tip"};
    EXPECT_EQ(telemetryTextWidth(hidden, true), 0.0f);

    const TelemetryText shown{true, "APO 12 MB", ""};
    const float alone = telemetryTextWidth(shown, false);
    EXPECT_FLOAT_EQ(alone, ImGui::CalcTextSize("APO 12 MB").x);
    EXPECT_FLOAT_EQ(telemetryTextWidth(shown, true), alone + ImGui::CalcTextSize("  |  ").x);

    ImGui::Begin("status");
    const Theme theme;
    EXPECT_FALSE(drawTelemetryText(theme, hidden, ImVec4(1, 1, 1, 1), true));
    EXPECT_TRUE(drawTelemetryText(theme, shown, ImVec4(1, 1, 1, 1), true));
    ImGui::End();
}

}  // namespace
}  // namespace zemb
