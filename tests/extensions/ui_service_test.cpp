// The UI capability: turns, scopes closed after a draw call, images, the canvas and widget
// checks, and the sample module's panel drawn through recording program callbacks.
#include "extension_test_support.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zemb::extensions::v1::test {
namespace {

// Program callbacks that record what they were asked to draw.
struct RecordingProgram {
    std::vector<std::string> calls;
    bool clickButtons = false;
    // Texture numbers start at 100, so the first image a test creates holds texture 100 and the
    // second 101.
    std::uint64_t nextTexture = 100;

    // The lambdas capture this object's address. It must stay in place and outlive the service or
    // host that holds the returned callbacks.
    UiCallbacks callbacks() {
        UiCallbacks c;
        c.text = [this](Sv text, std::uint32_t tone) { calls.push_back("text " + std::string(text) + " " + std::to_string(tone)); };
        c.button = [this](Sv id, Sv, bool) {
            calls.push_back("button " + std::string(id));
            return clickButtons;
        };
        // Plays a program with a 300 by 160 canvas and the pointer hovering at its centre.
        // Returning true lets the canvas open; the height asked for is ignored.
        c.beginCanvas = [this](Sv id, float, ZEMBUiCanvasInputV1& input) {
            calls.push_back("beginCanvas " + std::string(id));
            input.width = 300;
            input.height = 160;
            input.pointerX = 150;
            input.pointerY = 80;
            input.hovered = 1;
            return true;
        };
        c.endCanvas = [this] { calls.push_back("endCanvas"); };
        c.canvasLine = [this](const ZEMBUiCanvasLineV1&) { calls.push_back("line"); };
        c.canvasCircle = [this](const ZEMBUiCanvasCircleV1&) { calls.push_back("circle"); };
        c.canvasText = [this](const ZEMBUiCanvasTextV1&, Sv text) { calls.push_back("canvasText " + std::string(text)); };
        c.canvasRect = [this](const ZEMBUiCanvasRectV1&) { calls.push_back("rect"); };
        // The size counts floats, two to a point, so three points are recorded as "polyline 6".
        c.canvasPolyline = [this](const ZEMBUiCanvasPolylineV1&, std::vector<float> xy) {
            calls.push_back("polyline " + std::to_string(xy.size()));
        };
        c.canvasColoredPolyline = [this](const ZEMBUiCanvasColoredPolylineV1&, std::vector<float>, std::vector<std::uint32_t>) {
            calls.push_back("coloredPolyline");
        };
        c.canvasHitRegion = [this](ZEMBUiCanvasHitRegionV1& region) {
            calls.push_back("hit");
            region.hovered = 1;
        };
        // Grants every capture and records nothing, so a refused capture in a test comes from the
        // service, and the recorded list holds no trace of captures.
        c.beginPointerCapture = [](Sv) { return true; };
        c.checkbox = [this](const ZEMBUiCheckboxV1&, bool& checked) {
            calls.push_back("checkbox");
            (void)checked;
            return false;
        };
        // Writes 3.0 without looking at the slider's range and reports an edit, so a test can tell
        // that a value came from here.
        c.slider = [this](const ZEMBUiSliderV1&, float& value) {
            calls.push_back("slider");
            value = 3.0f;
            return true;
        };
        c.beginRegion = [this](const ZEMBUiRegionV1&) { return calls.push_back("beginRegion"), true; };
        c.endRegion = [this] { calls.push_back("endRegion"); };
        c.beginTabBar = [this](Sv) { return calls.push_back("beginTabBar"), true; };
        c.endTabBar = [this] { calls.push_back("endTabBar"); };
        c.beginTab = [](const ZEMBUiTabV1&) { return true; };
        c.endTab = [this] { calls.push_back("endTab"); };
        c.isKeyPressed = [](std::uint32_t, bool) { return false; };
        c.createTexture = [this](std::uint32_t, std::uint32_t, const std::uint8_t*, std::uint64_t) -> std::optional<std::uint64_t> {
            return nextTexture++;
        };
        c.updateTexture = [this](std::uint64_t, std::uint32_t, std::uint32_t, const std::uint8_t*, std::uint64_t) {
            calls.push_back("upload");
            return true;
        };
        c.releaseTexture = [this](std::uint64_t texture) { calls.push_back("releaseTexture " + std::to_string(texture)); };
        return c;
    }
};

// A panel whose draw function is a test lambda acting as module `owner`.
struct TestPanel {
    ExtensionUiService* service = nullptr;
    // Only the address is used: it serves as the module handle, so two live panels count as two
    // modules. The value is never read.
    int owner = 0;
    std::function<void(ExtensionUiService&, ModuleHandle)> body;
    std::uint64_t handle = 0;

    // Hands the service this object's address as the draw function's self, so the panel must not
    // move or die while the service may still draw it. The ASSERT stops this helper alone, not the
    // calling test.
    void registerOn(ExtensionUiService& ui, const char* id) {
        service = &ui;
        const ZEMBStringViewV1 i = sv(id), title = sv(id);
        ASSERT_EQ(ui.registerPanel(&owner, &i, &title, &TestPanel::draw, this, &handle), ZEMB_RESULT_OK);
    }
    // Static, because the service takes a plain function pointer with a self pointer. It gets the
    // panel back from self and runs the body under the owner's handle, the module whose turn it is
    // during that draw.
    static void draw(void* self, const ZEMBUiPanelFrameV1*) {
        auto* panel = static_cast<TestPanel*>(self);
        panel->body(*panel->service, &panel->owner);
    }
};

// The member order matters: ui_ is given program_'s callbacks and immediate_ while it is built, so
// both come before it and are destroyed after it. GoogleTest builds a new fixture for each test,
// so handles and texture numbers start afresh.
class UiService : public ::testing::Test {
protected:
    RecordingProgram program_;
    ExtensionImmediateUiService immediate_{[](ZEMBImmediateUiCommandV1&) { return ZEMB_RESULT_OK; }};
    ExtensionUiService ui_{program_.callbacks(), immediate_};
};

TEST_F(UiService, PanelsHaveUniqueIdsAndRevisionsOnlyGrow) {
    int module = 0;
    ZEMBStringViewV1 id = sv("p"), title = sv("P");
    std::uint64_t first = 0, second = 7;
    auto draw = [](void*, const ZEMBUiPanelFrameV1*) {};
    ASSERT_EQ(ui_.registerPanel(&module, &id, &title, draw, nullptr, &first), ZEMB_RESULT_OK);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(ui_.registerPanel(&module, &id, &title, draw, nullptr, &second), ZEMB_RESULT_FAILED);
    EXPECT_EQ(second, 0u);
    id = sv("q");
    ASSERT_EQ(ui_.registerPanel(&module, &id, &title, draw, nullptr, &second), ZEMB_RESULT_OK);
    EXPECT_EQ(second, 2u);
    // Revisions must rise for a panel: 5 is taken, 5 again is stale, 6 is taken. Zero is invalid
    // in itself, not merely old.
    EXPECT_EQ(ui_.setPanelActive(&module, first, 1, 5), ZEMB_RESULT_OK);
    EXPECT_EQ(ui_.setPanelActive(&module, first, 1, 5), ZEMB_RESULT_STALE);
    EXPECT_EQ(ui_.setPanelActive(&module, first, 1, 0), ZEMB_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(ui_.setPanelActive(&module, first, 0, 6), ZEMB_RESULT_OK);
    int other = 0;
    // Revision 7 would be new enough, so the refusal comes from the handle belonging to another
    // module.
    EXPECT_EQ(ui_.setPanelActive(&other, first, 1, 7), ZEMB_RESULT_INVALID_ARGUMENT);
}

TEST_F(UiService, InTurnOperationsOutsideTheCallersDrawAreNotFoundAndOpenScopesAreClosedAfterIt) {
    int module = 0;
    std::uint32_t clicked = 0;
    const ZEMBStringViewV1 id = sv("b"), label = sv("B");
    EXPECT_EQ(ui_.button(&module, &id, &label, 1, &clicked), ZEMB_RESULT_NOT_FOUND);
    TestPanel panel;
    // The body opens a region and a tab bar and returns without closing them, so both end calls in
    // the recorded list come from the service.
    panel.body = [&](ExtensionUiService& ui, ModuleHandle me) {
        ZEMBUiRegionV1 region{};
        region.size = sizeof region;
        region.version = 1;
        region.id = sv("r");
        EXPECT_EQ(ui.beginRegion(me, &region), ZEMB_RESULT_OK);
        const ZEMBStringViewV1 bar = sv("bar");
        EXPECT_EQ(ui.beginTabBar(me, &bar), ZEMB_RESULT_OK);
        EXPECT_EQ(ui.button(&module, &id, &label, 1, &clicked), ZEMB_RESULT_NOT_FOUND);  // not this module's turn
    };
    panel.registerOn(ui_, "scoped");
    program_.calls.clear();
    ui_.drawPanel(panel.handle, {});
    EXPECT_EQ(program_.calls, (std::vector<std::string>{"beginRegion", "beginTabBar", "endRegion", "endTabBar"}));
    program_.calls.clear();
    ui_.drawPanel(panel.handle, {});  // the next frame starts with nothing open
    EXPECT_EQ(program_.calls, (std::vector<std::string>{"beginRegion", "beginTabBar", "endRegion", "endTabBar"}));
}

// The checks run inside one draw, where the module has its turn, so a refusal is about the
// argument or the scope and not about the turn. Refused calls must open nothing, or the later
// scope checks would fail.
TEST_F(UiService, ScopeRulesAndWidgetArgumentsAreChecked) {
    TestPanel panel;
    panel.body = [](ExtensionUiService& ui, ModuleHandle me) {
        std::uint32_t out = 0;
        const ZEMBStringViewV1 id = sv("w"), empty = sv("");
        EXPECT_EQ(ui.button(me, &id, &id, 2, &out), ZEMB_RESULT_INVALID_ARGUMENT);
        EXPECT_EQ(ui.button(me, &id, &empty, 1, &out), ZEMB_RESULT_INVALID_ARGUMENT);
        ZEMBUiSliderV1 slider{};
        slider.size = sizeof slider;
        slider.version = 1;
        slider.id = id;
        slider.format = sv("%.1f");
        slider.min = 1;
        slider.max = 0;
        float value = 0.5f;
        EXPECT_EQ(ui.slider(me, &slider, &value, &out), ZEMB_RESULT_INVALID_ARGUMENT);
        // With the range put right, NaN is the one fault left. NaN compares false with both
        // limits, so a check written as "below min or above max" would let it through.
        slider.max = 2;
        value = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(ui.slider(me, &slider, &value, &out), ZEMB_RESULT_INVALID_ARGUMENT);
        value = 1;
        // The recorder writes 3.0 although max is 2, so the edited value comes back without being
        // clamped to the range.
        EXPECT_EQ(ui.slider(me, &slider, &value, &out), ZEMB_RESULT_OK);
        EXPECT_EQ(value, 3.0f);  // the program's edit reaches the module
        ZEMBUiCheckboxV1 box{};
        box.size = sizeof box;
        box.version = 1;
        box.id = id;
        box.width = 10;
        std::uint32_t checked = 2;
        EXPECT_EQ(ui.checkbox(me, &box, &checked, &out), ZEMB_RESULT_INVALID_ARGUMENT);
        // Every item is a good view, so the count of 513 is what gets refused. The vector must
        // outlive the call, as combo points into it.
        std::vector<ZEMBStringViewV1> items(513, sv("item"));
        ZEMBUiComboV1 combo{};
        combo.size = sizeof combo;
        combo.version = 1;
        combo.id = id;
        combo.items = items.data();
        combo.itemCount = 513;
        std::uint32_t index = 0;
        EXPECT_EQ(ui.combo(me, &combo, &index, &out), ZEMB_RESULT_INVALID_ARGUMENT);
        ZEMBUiSplitterV1 splitter{};
        splitter.size = sizeof splitter;
        splitter.version = 1;
        splitter.id = id;
        // The two minimum sizes add up to 6 + 5 = 11, more than the total of 10, so no position
        // could satisfy both.
        splitter.total = 10;
        splitter.minFirst = 6;
        splitter.minSecond = 5;
        float position = 5;
        EXPECT_EQ(ui.splitter(me, &splitter, &position, &out), ZEMB_RESULT_INVALID_ARGUMENT);
        ZEMBUiTextEditV1 edit{};
        edit.size = sizeof edit;
        edit.version = 1;
        edit.id = id;
        // Four characters fill the four bytes with no terminator, so the service must look for the
        // end within the given capacity and refuse the text when there is none.
        char noNul[4] = {'a', 'b', 'c', 'd'};
        std::uint32_t committed = 0;
        EXPECT_EQ(ui.textEdit(me, &edit, noNul, 4, &out, &committed), ZEMB_RESULT_INVALID_ARGUMENT);
        // The array really holds 4 bytes, so this capacity has to be refused before the text is
        // read.
        EXPECT_EQ(ui.textEdit(me, &edit, noNul, 16386, &out, &committed), ZEMB_RESULT_INVALID_ARGUMENT);
        ZEMBUiTabV1 tab{};
        tab.size = sizeof tab;
        tab.version = 1;
        tab.id = id;
        tab.label = sv("Tab");
        EXPECT_EQ(ui.beginTab(me, &tab, &out), ZEMB_RESULT_INVALID_ARGUMENT);  // no tab bar
        const ZEMBStringViewV1 bar = sv("bar");
        EXPECT_EQ(ui.beginTabBar(me, &bar), ZEMB_RESULT_OK);
        EXPECT_EQ(ui.beginTab(me, &tab, &out), ZEMB_RESULT_OK);
        EXPECT_EQ(ui.beginTab(me, &tab, &out), ZEMB_RESULT_INVALID_ARGUMENT);
        EXPECT_EQ(ui.endTabBar(me), ZEMB_RESULT_INVALID_ARGUMENT);  // a tab is open
        EXPECT_EQ(ui.endTab(me), ZEMB_RESULT_OK);
        EXPECT_EQ(ui.endTabBar(me), ZEMB_RESULT_OK);
        ZEMBUiRegionV1 region{};
        region.size = sizeof region;
        region.version = 1;
        region.id = id;
        // Sixteen regions may be open at once, even with the same id. The seventeenth has good
        // arguments, so the answer is FAILED instead of INVALID_ARGUMENT. The body leaves them for
        // the service to close.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(ui.beginRegion(me, &region), ZEMB_RESULT_OK);
        EXPECT_EQ(ui.beginRegion(me, &region), ZEMB_RESULT_FAILED);
        EXPECT_EQ(ui.isKeyPressed(me, 5, 0, &out), ZEMB_RESULT_INVALID_ARGUMENT);
        EXPECT_EQ(ui.beginContextPopup(me, &id, 3, &out), ZEMB_RESULT_INVALID_ARGUMENT);
    };
    panel.registerOn(ui_, "checks");
    ui_.drawPanel(panel.handle, {});
}

TEST_F(UiService, CanvasPrimitivesAreCheckedWholeAndOnlyDrawnInsideTheCanvas) {
    TestPanel panel;
    panel.body = [](ExtensionUiService& ui, ModuleHandle me) {
        const ZEMBStringViewV1 id = sv("c");
        ZEMBUiCanvasInputV1 input{};
        input.size = sizeof input;
        input.version = 1;
        // A negative height is refused and opens nothing, so the next call can still open the
        // canvas; zero is accepted.
        EXPECT_EQ(ui.beginCanvas(me, &id, -1, &input), ZEMB_RESULT_INVALID_ARGUMENT);
        ASSERT_EQ(ui.beginCanvas(me, &id, 0, &input), ZEMB_RESULT_OK);
        EXPECT_EQ(input.width, 300.0f);
        EXPECT_EQ(ui.beginCanvas(me, &id, 0, &input), ZEMB_RESULT_FAILED);
        ZEMBUiCanvasLineV1 line{};
        line.size = sizeof line;
        line.version = 1;
        line.thickness = 1;
        line.color = 8;
        EXPECT_EQ(ui.canvasLine(me, &line), ZEMB_RESULT_INVALID_ARGUMENT);
        line.color = 7;
        EXPECT_EQ(ui.canvasLine(me, &line), ZEMB_RESULT_OK);
        std::vector<float> xy(2 * 8193, 1.0f);
        ZEMBUiCanvasPolylineV1 poly{};
        poly.size = sizeof poly;
        poly.version = 1;
        poly.points = xy.data();
        poly.thickness = 1;
        // One point makes no line, and 8193 points are too many.
        for (std::uint32_t count : {1u, 8193u}) {
            poly.pointCount = count;
            EXPECT_EQ(ui.canvasPolyline(me, &poly), ZEMB_RESULT_INVALID_ARGUMENT) << count;
        }
        poly.pointCount = 3;
        // Point i lies at 2i and 2i + 1, so index 5 is the y of the third and last point. Checking
        // fewer than all six floats would miss it.
        xy[5] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(ui.canvasPolyline(me, &poly), ZEMB_RESULT_INVALID_ARGUMENT);
        xy[5] = 0;
        EXPECT_EQ(ui.canvasPolyline(me, &poly), ZEMB_RESULT_OK);
        std::uint32_t colors[3] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
        ZEMBUiCanvasColoredPolylineV1 items[3]{};
        for (auto& item : items) {
            item.size = sizeof item;
            item.version = 1;
            item.points = xy.data();
            item.colors = colors;
            item.pointCount = 3;
            item.thickness = 1;
        }
        // Only the last of the three items is bad. If the service drew items as it checked them,
        // two "coloredPolyline" entries would turn up in the recorded list.
        items[2].colors = nullptr;
        ZEMBUiCanvasColoredPolylineBatchV1 batch{};
        batch.size = sizeof batch;
        batch.version = 1;
        batch.items = items;
        batch.itemCount = 3;
        EXPECT_EQ(ui.canvasColoredPolylines(me, &batch), ZEMB_RESULT_INVALID_ARGUMENT);
        const ZEMBStringViewV1 drag = sv("drag"), other = sv("other");
        EXPECT_EQ(ui.beginPointerCapture(me, &drag), ZEMB_RESULT_OK);
        // Taking the same capture again is fine, while another id is refused as long as the first
        // is held, and cannot end it either.
        EXPECT_EQ(ui.beginPointerCapture(me, &drag), ZEMB_RESULT_OK);
        EXPECT_EQ(ui.beginPointerCapture(me, &other), ZEMB_RESULT_FAILED);
        EXPECT_EQ(ui.endPointerCapture(me, &other), ZEMB_RESULT_INVALID_ARGUMENT);
        EXPECT_EQ(ui.endCanvas(me), ZEMB_RESULT_OK);
        EXPECT_EQ(ui.canvasLine(me, &line), ZEMB_RESULT_NOT_FOUND);
        ZEMBUiCanvasRectV1 rect{};
        rect.size = sizeof rect;
        rect.version = 1;
        rect.thickness = 1;
        // No canvas is open here either, yet the answer is INVALID_ARGUMENT: the rect's own fields
        // are checked before the canvas is looked for.
        EXPECT_EQ(ui.canvasRect(me, &rect), ZEMB_RESULT_INVALID_ARGUMENT);
    };
    panel.registerOn(ui_, "canvas");
    program_.calls.clear();
    ui_.drawPanel(panel.handle, {});
    EXPECT_EQ(program_.calls,
              (std::vector<std::string>{"beginCanvas c", "line", "polyline 6", "endCanvas"}));  // nothing of the bad batch
}

TEST_F(UiService, ImagesKeepTheirLimitsRevisionsAndOwners) {
    int module = 0, other = 0;
    // One row of 8192 pixels at 4 bytes each, 32768 bytes in all, tries the greatest width without
    // a large buffer.
    std::vector<std::uint8_t> pixels(8192 * 4);
    ZEMBUiImageDataV1 data{};
    data.size = sizeof data;
    data.version = 1;
    data.pixels = pixels.data();
    data.width = 8192;
    data.height = 1;
    data.stride = 8192 * 4;
    data.byteSize = pixels.size();
    std::uint64_t image = 0;
    ASSERT_EQ(ui_.createImage(&module, &data, &image), ZEMB_RESULT_OK);
    // Each change goes into a fresh copy of the good data. The stride case is 8192 * 4 - 1 =
    // 32767, one byte short of a row.
    for (auto change : std::vector<std::function<void(ZEMBUiImageDataV1&)>>{
             [](ZEMBUiImageDataV1& d) { d.width = 8193; }, [](ZEMBUiImageDataV1& d) { d.stride = d.width * 4 - 1; },
             [](ZEMBUiImageDataV1& d) { d.format = 1; }}) {
        ZEMBUiImageDataV1 bad = data;
        change(bad);
        std::uint64_t refused = 0;
        EXPECT_EQ(ui_.createImage(&module, &bad, &refused), ZEMB_RESULT_INVALID_ARGUMENT);
    }
    data.revision = 4;
    program_.calls.clear();
    EXPECT_EQ(ui_.updateImage(&module, image, &data), ZEMB_RESULT_OK);
    EXPECT_EQ(ui_.updateImage(&module, image, &data), ZEMB_RESULT_OK);
    EXPECT_EQ(program_.calls, std::vector<std::string>{"upload"});  // the same revision uploads once
    EXPECT_EQ(ui_.updateImage(&other, image, &data), ZEMB_RESULT_INVALID_ARGUMENT);
    // Counts from 1 because the module's own image already fills one place. The rest belong to
    // another module, so the limit is shared by all modules of the service.
    for (std::size_t i = 1; i < ExtensionUiService::kMaxImages; ++i) {
        std::uint64_t more = 0;
        ASSERT_EQ(ui_.createImage(&other, &data, &more), ZEMB_RESULT_OK);
    }
    std::uint64_t tooMany = 0;
    EXPECT_EQ(ui_.createImage(&module, &data, &tooMany), ZEMB_RESULT_INVALID_ARGUMENT);
    program_.calls.clear();
    // Releases what this module owns, the first texture handed out. The other module's images must
    // leave no entry.
    ui_.release(&module);
    EXPECT_EQ(program_.calls, std::vector<std::string>{"releaseTexture 100"});
}

class SamplePanel : public ExtensionHostFixture {};

TEST_F(SamplePanel, TheSampleModulesPanelDrawsItsWidgetsAndCanvasAndHearsItsClicks) {
    RecordingProgram program;
    program.clickButtons = true;
    std::vector<std::pair<std::uint64_t, std::string>> tabs;
    ExtensionHostV1Config c = config();
    c.uiCallbacks = program.callbacks();
    // Set before the config is moved into the host, as the panel is registered while the module
    // loads: tabs has its entry right after loadModule.
    c.uiCallbacks.registerPanel = [&](std::uint64_t handle, Sv id, Sv) { tabs.emplace_back(handle, std::string(id)); };
    c.immediateUiCommand = [](ZEMBImmediateUiCommandV1& command) {
        command.f0 = 17;
        return ZEMB_RESULT_OK;
    };
    ExtensionHostV1 host(std::move(c));
    ASSERT_EQ(host.loadModule(modulePath("ext_sample_module")).status, ExtensionLoadStatus::Loaded);
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].second, "sample-panel");
    SampleModuleState& state = sampleState();
    state.immediateCommands = 3;
    host.ui().drawPanel(tabs[0].first, {800, 600, 1, true, 1});
    EXPECT_EQ(state.lastDrawResult, ZEMB_RESULT_OK);
    EXPECT_EQ(state.buttonClicks, 1u);
    EXPECT_EQ(state.level, 3.0f);
    EXPECT_EQ(state.hitHovered, 1u);
    EXPECT_EQ(program.calls, (std::vector<std::string>{"text Sample extension 1", "button press", "checkbox", "slider",
                                                       "beginCanvas scope", "rect", "line", "circle",
                                                       "canvasText Scope", "hit", "endCanvas"}));
    // Outside its draw call the module's in-turn operations and immediate commands are refused.
    std::uint32_t clicked = 0;
    const ZEMBStringViewV1 id = sv("x");
    // The slot must be cast to the button signature before the call. No module handle is passed;
    // the context stands for the module.
    EXPECT_EQ(reinterpret_cast<ZEMBUiButtonFnV1>(state.ui->slots[ZEMB_UI_BUTTON])(state.ui->context, &id, &id, 1, &clicked),
              ZEMB_RESULT_NOT_FOUND);
    ZEMBImmediateUiCommandV1 command{};
    command.size = sizeof command;
    command.version = 1;
    command.kind = 7;
    // The callback above would have answered OK, so the refusal comes before it is reached.
    EXPECT_EQ(state.immediateUi->submitCommand(state.immediateUi->context, &command), ZEMB_RESULT_NOT_FOUND);
    state.immediateCommands = 0;
}

TEST_F(SamplePanel, TenThousandWidgetsAreDrawnAndAPanelWhoseModuleIsGoneDrawsNothing) {
    RecordingProgram program;
    std::vector<std::uint64_t> panels;
    ExtensionHostV1Config c = config();
    c.uiCallbacks = program.callbacks();
    c.uiCallbacks.registerPanel = [&](std::uint64_t handle, Sv, Sv) { panels.push_back(handle); };
    auto host = std::make_unique<ExtensionHostV1>(std::move(c));
    ASSERT_EQ(host->loadModule(modulePath("ext_faulty_many_widgets")).status, ExtensionLoadStatus::Loaded);
    ASSERT_EQ(panels.size(), 1u);
    host->ui().drawPanel(panels[0], {});
    EXPECT_EQ(program.calls.size(), 10000u);
    // The module's UI is released (as when it unloads) while the program's tab still asks.
    ModuleHandle module = host->loader().modules()[0]->hostState.get();
    // The UI knows the module by the address of its host state. Releasing it drops its panels, so
    // the program's old handle must lead to no draw call into the module.
    host->ui().release(module);
    program.calls.clear();
    host->ui().drawPanel(panels[0], {});
    EXPECT_TRUE(program.calls.empty());
    EXPECT_EQ(host->ui().panelCount(), 0u);
}

}  // namespace
}  // namespace zemb::extensions::v1::test
