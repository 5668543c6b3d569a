// The program's immediate-UI interpreter: results and refusals by kind, values written back, the
// scopes a panel leaves open, in-app drag and drop between two items, theme fonts and the menu.
#include "extension_bindings/context_menu_replay.hpp"
#include "extension_bindings/extension_ui_drawing.hpp"
#include "extension_bindings/immediate_ui_commands.hpp"
#include "extensions/v1/extension_ui_records.hpp"
#include "extensions/v1/immediate_ui_records.hpp"
#include "headless_ui_context.hpp"
#include "native_ui/popup_menu.hpp"
#include "ui/fonts.hpp"
#include "ui/theme_state.hpp"
#include "widgets/widget_style.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace zemb::test {
namespace {

ZEMBImmediateUiCommandV1 command(std::uint32_t kind, std::uint64_t value = 0, std::uint32_t flags = 0) {
    ZEMBImmediateUiCommandV1 c{};
    c.size = sizeof c;
    c.version = 1;
    c.kind = kind;
    c.value = value;
    c.flags = flags;
    return c;
}

ZEMBStringViewV1 view(const char* text) { return {text, static_cast<std::uint32_t>(std::strlen(text)), 0}; }

// One UI frame inside a window; whatever the commands left open is closed before the window ends.
class UiFrame {
public:
    UiFrame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("panel");
    }
    ~UiFrame() {
        closeImmediateUiScopes();
        ImGui::End();
        ImGui::Render();
    }
};

class ImmediateUi : public ::testing::Test {
protected:
    ZEMBResult run(ZEMBImmediateUiCommandV1& c) { return runImmediateUiCommand(theme, c); }

    // Drags with the left button from an item "source" onto an item "target" over six frames:
    // `give` sets the payload while the source drags, `take` reads it while the target is under
    // the pointer. The button is still down at the end.
    void dragBetweenTwoItems(const std::function<void()>& give, const std::function<void()>& take) {
        ImVec2 sourceCentre, targetCentre;
        ImGuiIO& io = ImGui::GetIO();
        const auto item = [&](const char* name) {
            ZEMBImmediateUiCommandV1 c = command(70);
            c.text0 = view(name);
            c.pos0[0] = c.pos0[1] = 60;
            run(c);
            return ImVec2(ImGui::GetItemRectMin().x + 30, ImGui::GetItemRectMin().y + 30);
        };
        for (int step = 0; step < 6; ++step) {
            io.MousePos = step < 2 ? sourceCentre : targetCentre;
            io.MouseDown[0] = step >= 1;
            UiFrame frame;
            sourceCentre = item("source");
            ZEMBImmediateUiCommandV1 c = command(120);
            if (run(c) == 0 && c.value == 1) {
                give();
                c = command(121);
                EXPECT_EQ(run(c), 0);
            }
            targetCentre = item("target");
            c = command(122);
            if (run(c) == 0 && c.value == 1) {
                take();
                c = command(123);
                EXPECT_EQ(run(c), 0);
            }
        }
    }

    HeadlessUiContext ui;
    Theme theme;
};

TEST_F(ImmediateUi, EachKindAnswersItsResultOrRefusal) {
    std::vector<float> points(6, 10.0f);
    std::vector<ZEMBImmediateUiMenuItemV1> items(65, ZEMBImmediateUiMenuItemV1{56, 1, 1, 0, view("x"), 1, 0, {}});
    struct Case {
        const char* what;
        ZEMBImmediateUiCommandV1 c;
        std::function<void(ZEMBImmediateUiCommandV1&)> arrange;
        ZEMBResult expected;
    };
    const std::vector<Case> cases = {
        {"kind 0", command(0), {}, 3},
        {"kind 15", command(15), {}, 3},
        {"kind 30", command(30), {}, 3},
        {"kind 66", command(66), {}, 3},
        {"kind 199", command(199), {}, 3},
        {"kind 999", command(999), {}, 3},
        {"an option bit on a kind that reads none", command(7, 0, 1), {}, 0},
        {"an option bit on an open popup", command(48, 0, 1), {}, 3},
        {"style number 6", command(9, 6), {}, 3},
        {"style number 2", command(9, 2), {}, 0},
        {"theme colour 23", command(12, 23), {}, 3},
        {"theme number 11", command(13, 11), {}, 3},
        {"style spacing 2", command(14, 2), {}, 3},
        {"a number pushed into a pair variable", command(25, 2), {}, 1},
        {"style variable 5", command(25, 5), {}, 3},
        {"a pair variable", command(26, 2), {}, 0},
        {"a pop without a push", command(22), {}, 1},
        {"two colour pops without pushes", command(24, 2), {}, 1},
        {"a combo with an option bit", command(44, 0, 1), {}, 3},
        {"a bordered child with a horizontal bar", command(40, 16, 1), {}, 0},
        {"a child with window bit 32", command(40, 32), {}, 3},
        {"an end of a child never begun", command(41), {}, 1},
        {"key 6", command(104, 6), {}, 3},
        {"Z with repeat", command(104, 5, 1), {}, 0},
        {"mouse button 3", command(93, 3), {}, 3},
        {"cursor 2", command(106, 2), {}, 3},
        {"accept with option bit 1", command(125, 0, 1), {}, 3},
        {"a payload with a nonzero value", command(124, 1), {}, 3},
        {"3 points in 23 bytes", command(148),
         [&](auto& c) {
             c.input = points.data();
             c.inputCount = 3;
             c.inputSize = 23;
         },
         1},
        {"3 points in 24 bytes", command(148),
         [&](auto& c) {
             c.input = points.data();
             c.inputCount = 3;
             c.inputSize = 24;
         },
         0},
        {"a filled polygon with an option bit", command(149, 0, 1), {}, 3},
        {"text input without a buffer", command(76), {}, 1},
        {"a combo without an index", command(78), {}, 1},
        {"a tile frame without records", command(180), {}, 1},
        {"a list row without a record", command(187), {}, 1},
        {"a drag field without a record", command(194), {}, 1},
        {"65 menu items", command(195),
         [&](auto& c) {
             c.input = items.data();
             c.inputCount = 65;
             c.inputSize = 65 * 56;
         },
         1},
        {"a menu item of kind 2", command(195),
         [&](auto& c) {
             items[0].kind = 2;
             c.input = items.data();
             c.inputCount = 1;
             c.inputSize = 56;
         },
         3},
        {"font choice 7", command(197, 7), {}, 3},
        {"a font pop without a push", command(198), {}, 1},
        {"a table header outside a table", command(58), {}, 1},
        {"a focus offset of -2", command(107, static_cast<std::uint64_t>(-2)), {}, 1},
        {"a drag source on an item without an id", command(120), [](auto&) { ImGui::Text("plain"); }, 1},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        UiFrame frame;
        ZEMBImmediateUiCommandV1 c = item.c;
        if (item.arrange) item.arrange(c);
        EXPECT_EQ(run(c), item.expected);
    }
}

TEST_F(ImmediateUi, QueriesWriteTheirResultsAndAcknowledgeTouchesNothingElse) {
    UiFrame frame;
    theme.accent = 0x80402010;
    theme.stylePadding = 11.0f;
    ZEMBImmediateUiCommandV1 c = command(12, 0);
    ASSERT_EQ(run(c), 0);
    EXPECT_EQ(std::vector<std::uint64_t>({c.value, c.out1, c.out2, c.out3}), std::vector<std::uint64_t>({0x10, 0x20, 0x40, 0x80}));
    c = command(13, 2);
    ASSERT_EQ(run(c), 0);
    EXPECT_EQ(c.f0, 11.0f);

    // A pair pushed into the item spacing is what the spacing query then reads.
    c = command(26, 2);
    c.pos0[0] = 13;
    c.pos0[1] = 17;
    ASSERT_EQ(run(c), 0);
    c = command(14, 1);
    ASSERT_EQ(run(c), 0);
    EXPECT_EQ(c.pos0[0], 13.0f);
    EXPECT_EQ(c.pos0[1], 17.0f);

    ZEMBImmediateUiCommandV1 ack = command(140, 77);
    ack.f2 = 3.5f;
    ZEMBImmediateUiCommandV1 before = ack;
    ASSERT_EQ(run(ack), 0);
    EXPECT_EQ(ack.acknowledged, 1u);
    before.acknowledged = 1;
    EXPECT_EQ(std::memcmp(&ack, &before, sizeof ack), 0);
}

TEST_F(ImmediateUi, ScopesLeftOpenAreClosedAfterThePanel) {
    // Without the closing step the UI library aborts at the window's end.
    UiFrame frame;
    for (ZEMBImmediateUiCommandV1 c : {command(20), command(23, 1), command(40), command(42, 1), command(188),
                                       command(197, 3), command(28), command(21, 9)}) {
        c.text0 = view("scope");
        ASSERT_EQ(run(c), 0) << c.kind;
    }
    // The id goes; the colour was pushed outside the child and cannot be popped from inside it.
    ZEMBImmediateUiCommandV1 pop = command(22);
    EXPECT_EQ(run(pop), 0);
    pop = command(24, 1);
    EXPECT_EQ(run(pop), 1);
}

// What the theme editor shows reaches a module's drawing: a tooltip takes the previewed theme
// while a preview is on, and a theme font takes the accent while the editor points at its role.
TEST_F(ImmediateUi, TooltipsAndThemeFontsShowTheThemeEditorsPreview) {
    theme.accent = 0xFF2080E0u;  // bright enough to be its own text colour
    theme.bgPanel = 0xFF101010u;
    Theme previewed = theme;
    previewed.bgPanel = 0xFF3060C0u;
    setCurrentTheme(currentTheme(), theme);
    const auto tooltipFill = [&](bool preview) {
        currentTheme().preview = previewed;
        currentTheme().previewActive = preview;
        {
            UiFrame frame;
            ZEMBImmediateUiCommandV1 c = command(110);
            c.text1 = view("Explains the item");
            EXPECT_EQ(run(c), 0);
        }
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        std::uint32_t fill = 0;
        if (tip != nullptr && tip->Active && tip->DrawList->VtxBuffer.Size > 0) fill = tip->DrawList->VtxBuffer[0].col;
        return fill;
    };
    EXPECT_EQ(tooltipFill(true), previewed.bgPanel);
    EXPECT_EQ(tooltipFill(false), theme.bgPanel);
    setCurrentTheme(currentTheme(), Theme{});

    struct Case {
        const char* name;
        std::uint64_t font;  // command 197's font choice
        int pointedAt;       // the role the theme editor points at, -1 none
        std::uint32_t text;
    };
    const std::uint32_t plain = theme.textPrimary, accent = Theme::accentTextColor(theme);
    const Case cases[] = {
        {"section header, pointed at", 4, int(FontRole::sectionHeader), accent},
        {"section header, another role pointed at", 4, int(FontRole::graphAxis), plain},
        {"compact axis font, its role pointed at", 5, int(FontRole::graphAxis), accent},
        {"compact list-meta font, nothing pointed at", 6, -1, plain},
    };
    for (const Case& k : cases) {
        widgets::highlightedFontRole() = k.pointedAt;
        UiFrame frame;
        ZEMBImmediateUiCommandV1 c = command(197, k.font);
        ASSERT_EQ(run(c), 0) << k.name;
        EXPECT_EQ(ImGui::GetColorU32(ImGuiCol_Text), k.text) << k.name;
        c = command(198);
        EXPECT_EQ(run(c), 0) << k.name;
    }
    widgets::highlightedFontRole() = -1;
}

TEST_F(ImmediateUi, CommandsStayInsideARegionTheStructuredUiOpened) {
    ExtensionUiDrawingContext drawing;
    drawing.theme = [this]() -> const Theme& { return theme; };
    extensions::v1::UiCallbacks structured = makeExtensionUiDrawing(drawing);
    UiFrame frame;
    ZEMBImmediateUiCommandV1 c = command(21, 1);
    ASSERT_EQ(run(c), 0);  // outside the region
    ZEMBUiRegionV1 region{};
    region.id = view("region");
    region.width = region.height = 100;
    ASSERT_TRUE(structured.beginRegion(region));
    c = command(22);
    EXPECT_EQ(run(c), 1);  // the id pushed outside cannot be popped from inside
    c = command(21, 2);
    ASSERT_EQ(run(c), 0);
    c = command(23, 1);
    ASSERT_EQ(run(c), 0);
    structured.endRegion();  // closes the id and colour pushed inside; the library would abort otherwise
    c = command(22);
    EXPECT_EQ(run(c), 0);  // the outer id is poppable again
}

// A module's tooltip waits for the UI's short hover delay; its combo lists the items as the
// program's themed rows, and a click on one chooses it and closes the list.
TEST_F(ImmediateUi, StructuredTooltipsWaitForTheHoverDelayAndCombosListThemedRows) {
    ExtensionUiDrawingContext drawing;
    drawing.theme = [this]() -> const Theme& { return theme; };
    extensions::v1::UiCallbacks structured = makeExtensionUiDrawing(drawing);
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 0.05f;
    // Below the window's title bar, where its items take the pointer.
    io.MousePos = ImVec2(30, 50);
    int hoveredFrames = 0;
    for (int i = 0; i < 12; ++i) {
        bool hovered = false;
        {
            UiFrame frame;
            ImGui::SetCursorScreenPos(ImVec2(10, 40));
            ImGui::Button("item", ImVec2(100, 30));
            hovered = ImGui::IsItemHovered();
            structured.tooltip("Explains the item");
        }
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        const bool shown = tip != nullptr && tip->Active;
        hoveredFrames += hovered ? 1 : 0;
        if (hoveredFrames == 1) { EXPECT_FALSE(shown) << "at once"; }
        if (hoveredFrames >= 5) { EXPECT_TRUE(shown) << "after " << hoveredFrames << " frames"; }
    }
    EXPECT_GE(hoveredFrames, 5);

    const std::vector<std::string> items = {"One", "Two", "Three"};
    ZEMBUiComboV1 combo{};
    combo.size = sizeof combo;
    combo.version = 1;
    combo.id = view("choice");
    std::uint32_t index = 0;
    bool changed = false;
    const auto comboFrame = [&](ImVec2 pointer, bool down) {
        io.MousePos = pointer;
        io.MouseDown[0] = down;
        UiFrame frame;
        ImGui::SetCursorScreenPos(ImVec2(10, 40));
        changed = structured.combo(combo, items, index) || changed;
    };
    for (const bool down : {false, true, false}) comboFrame(ImVec2(30, 48), down);
    const ImGuiWindow* list = ImGui::FindWindowByName("##Combo_00");
    ASSERT_TRUE(list != nullptr && list->Active);
    // The second row: the themed rows are 28 pixels high with the style's spacing between them.
    const ImVec2 second(list->DC.CursorStartPos.x + 10,
                        list->DC.CursorStartPos.y + 28 + ImGui::GetStyle().ItemSpacing.y + 14);
    for (const bool down : {false, true, false}) comboFrame(second, down);
    EXPECT_TRUE(changed);
    EXPECT_EQ(index, 1u);
    comboFrame(second, false);
    EXPECT_FALSE(list->Active);
    io.MousePos = ImVec2(-1, -1);
}

TEST_F(ImmediateUi, TablesRefuseColumnsTheLibraryWouldAbortOn) {
    UiFrame frame;
    ZEMBImmediateUiCommandV1 c = command(55, 2);
    c.text0 = view("table");
    ASSERT_EQ(run(c), 0);
    ASSERT_EQ(c.value, 1u);
    for (ZEMBResult expected : {0, 0, 1}) {  // a third column of two
        c = command(57);
        EXPECT_EQ(run(c), expected);
    }
    c = command(59);
    EXPECT_EQ(run(c), 0);
    c = command(191, 1);
    EXPECT_EQ(run(c), 0);
    c = command(191, 2);
    EXPECT_EQ(run(c), 1);
    c = command(57);  // after the first row
    EXPECT_EQ(run(c), 1);
    c = command(56);
    EXPECT_EQ(run(c), 0);
}

TEST_F(ImmediateUi, ThemedWidgetsReadTheirRecordsAndWriteTheirResults) {
    UiFrame frame;
    ZEMBUiTileV1 tile{88, 1, view("Tile"), view(""), 300, 200, 1, 1, 1, 1, 1, {}};
    ZEMBImmediateUiTileLayoutV1 layout{64, 1, 0, 0, 0, 0, 0, 0, 0, 0, {}};
    ZEMBImmediateUiCommandV1 c = command(180);
    c.input = &tile;
    c.inputSize = sizeof tile;
    c.output = &layout;
    c.outputCapacity = sizeof layout;
    ASSERT_EQ(run(c), 0);
    EXPECT_GT(layout.headerHeight, 0.0f);
    EXPECT_EQ(layout.contentTop, layout.headerHeight + layout.borderWidth);
    EXPECT_EQ(layout.padding, theme.stylePadding);

    layout.version = 2;  // the output's own header is checked as well
    EXPECT_EQ(run(c), 1);

    ZEMBImmediateUiDragFieldV1 field{104, 1, view("gain"), view("Gain"), view(""), 2.5f, 0.1f, -10, 10, 80, 0, 0, {}};
    float value = 0;
    for (std::uint32_t kind : {184u, 194u}) {
        c = command(kind);
        c.input = &field;
        c.inputSize = sizeof field;
        c.output = &value;
        c.outputCapacity = 4;
        ASSERT_EQ(run(c), 0);
        EXPECT_EQ(value, 2.5f);
        EXPECT_EQ(c.value, 0u);
    }
    field.flags = 4;
    EXPECT_EQ(run(c), 3);

    ZEMBImmediateUiListRowV1 row{};
    row.size = sizeof row;
    row.version = 1;
    row.id = view("row");
    row.title = view("Row");
    for (std::uint32_t kind : {186u, 187u}) {
        c = command(kind);
        c.input = &row;
        c.inputSize = sizeof row;
        EXPECT_EQ(run(c), 0);
        c.inputSize = sizeof row - 1;
        EXPECT_EQ(run(c), 1);
    }
}

// A commit-on-release field dragged over several frames: the module keeps handing in its own
// value, the field keeps the dragged one and reports it once, when the button is let go.
TEST_F(ImmediateUi, ACommitOnReleaseFieldIsDraggedAndReportsOnRelease) {
    ZEMBImmediateUiDragFieldV1 field{104, 1, view("gain"), view(""), view(""), 2.5f, 0.1f, -10, 10, 200, 0, 0, {}};
    float reported = field.value;
    ImVec2 centre;
    auto frame = [&](ImVec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        UiFrame ui;
        ZEMBImmediateUiCommandV1 c = command(184);
        c.input = &field;
        c.inputSize = sizeof field;
        c.output = &reported;
        c.outputCapacity = 4;
        EXPECT_EQ(run(c), 0);
        centre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                        (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
        return c.value;
    };
    frame(ImVec2(-100, -100), false);
    const ImVec2 start = centre;
    frame(start, false);
    frame(start, true);
    for (int step = 1; step <= 10; ++step) {
        EXPECT_EQ(frame(ImVec2(start.x + 5.0f * step, start.y), true), 0u) << step;
        EXPECT_EQ(reported, 2.5f) << "the module hears nothing while dragging";
    }
    EXPECT_EQ(frame(ImVec2(start.x + 50.0f, start.y), false), 1u);
    EXPECT_GT(reported, 2.5f + 3.0f) << "the whole drag counts, not one frame of it";
    EXPECT_LE(reported, 10.0f);
}

// A module's labelled drag field is the program's own labelled row: the label in the row font,
// the field 5 px after it, both kinds alike.
TEST_F(ImmediateUi, ALabelledDragFieldIsTheProgramsLabelledRow) {
    ZEMBImmediateUiDragFieldV1 field{104, 1, view("gain"), view("Gain"), view("%.1f"), 2.5f, 0.1f, -10, 10, 120, 0, 0, {}};
    for (std::uint32_t kind : {184u, 194u}) {
        float value = 0;
        UiFrame ui;
        const float labelWidth = widgets::measureFontRoleText(int(FontRole::button), "Gain").x;
        const float rowX = ImGui::GetCursorScreenPos().x;
        ZEMBImmediateUiCommandV1 c = command(kind);
        c.input = &field;
        c.inputSize = sizeof field;
        c.output = &value;
        c.outputCapacity = 4;
        ASSERT_EQ(run(c), 0) << kind;
        EXPECT_EQ(ImGui::GetItemRectMin().x, std::round(rowX + labelWidth + 5)) << kind;
        EXPECT_EQ(ImGui::GetItemRectSize().x, 120.0f) << kind;
        EXPECT_EQ(value, 2.5f) << kind;
    }
}

TEST_F(ImmediateUi, TextInputAndComboStayInsideTheModuleBuffers) {
    UiFrame frame;
    char text[4] = {'a', 'b', 'c', 'd'};  // no terminator inside the buffer
    ZEMBImmediateUiCommandV1 c = command(76);
    c.text0 = view("name");
    c.output = text;
    c.outputCapacity = sizeof text;
    ASSERT_EQ(run(c), 0);
    EXPECT_EQ(std::string(text, 3), "abc");
    EXPECT_EQ(text[3], '\0');

    const char list[] = "one\0two\0";  // ended by the empty item (the literal's own zero)
    std::int32_t index = 1;
    c = command(78);
    c.text0 = view("pick");
    c.input = list;
    c.inputSize = sizeof list;
    c.output = &index;
    c.outputCapacity = 4;
    EXPECT_EQ(run(c), 0);
    c.inputSize = sizeof list - 1;  // the list does not end inside the stated size
    EXPECT_EQ(run(c), 1);
}

TEST_F(ImmediateUi, APayloadDraggedBetweenTwoItemsIsDeliveredAsTheRulesSay) {
    const char payload[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ZEMBResult small = 99, fitting = 99;
    std::uint32_t smallSize = 0;
    char received[16] = {};
    ImGuiIO& io = ImGui::GetIO();
    dragBetweenTwoItems(
        [&] {
            ZEMBImmediateUiCommandV1 c = command(124);
            c.text0 = view("bytes");
            c.input = payload;
            c.inputSize = sizeof payload;
            EXPECT_EQ(run(c), 0);
        },
        [&] {
            ZEMBImmediateUiCommandV1 c = command(125, 0, 2);
            c.text0 = view("bytes");
            c.output = received;
            c.outputCapacity = 4;
            small = run(c);
            smallSize = c.outputSize;
            c.outputCapacity = sizeof received;
            fitting = run(c);
        });
    EXPECT_EQ(small, 5);
    EXPECT_EQ(smallSize, 10u);
    EXPECT_EQ(fitting, 0);
    EXPECT_EQ(std::memcmp(received, payload, sizeof payload), 0);

    io.MouseDown[0] = false;
    for (int step = 0; step < 2; ++step) UiFrame released;
    UiFrame frame;  // the drag ended: nothing to peek
    ZEMBImmediateUiCommandV1 peek = command(126);
    peek.outputSize = 7;
    EXPECT_EQ(run(peek), 0);
    EXPECT_EQ(peek.outputSize, 0u);
    EXPECT_EQ(peek.value, 0u);
}

// A type-only payload (no bytes) is still a payload: the drop and the peek see it, with no bytes.
TEST_F(ImmediateUi, APayloadWithoutBytesStillArrives) {
    struct Case {
        const char* name;
        std::uint32_t kind;
        bool withOutput;
        std::uint32_t capacity;
    };
    const Case cases[] = {
        {"accepted into a buffer", 125, true, 16},
        {"accepted without a buffer", 125, false, 0},
        {"peeked into a buffer", 126, true, 16},
        {"peeked into an empty buffer", 126, true, 0},
    };
    struct Seen {
        ZEMBResult result = 99;
        std::uint64_t value = 99;
        std::uint32_t size = 99;
    };
    std::vector<Seen> seen(std::size(cases));
    char received[16] = {};
    ImGuiIO& io = ImGui::GetIO();
    dragBetweenTwoItems(
        [&] {
            ZEMBImmediateUiCommandV1 c = command(124);
            c.text0 = view("type only");
            EXPECT_EQ(run(c), 0);
        },
        [&] {
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                ZEMBImmediateUiCommandV1 drop = command(cases[i].kind, 0, 2);
                drop.text0 = view("type only");
                drop.output = cases[i].withOutput ? received : nullptr;
                drop.outputCapacity = cases[i].capacity;
                drop.outputSize = 7;
                seen[i] = {run(drop), drop.value, drop.outputSize};
            }
        });
    io.MouseDown[0] = false;
    for (int step = 0; step < 2; ++step) UiFrame released;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(seen[i].result, 0);
        EXPECT_EQ(seen[i].value, 1u);
        EXPECT_EQ(seen[i].size, 0u);
    }
}

// Pops and ends in the order a module may legally give them: each reaches the innermost open scope
// of its own kind; one with nothing of its kind to reach is refused. After each sequence the
// library's own stacks are back where they began (it aborts at the window's end otherwise).
TEST_F(ImmediateUi, PopsReachTheInnermostScopeOfTheirOwnKind) {
    const auto cmd = [](std::uint32_t kind, std::uint64_t value = 0) {
        ZEMBImmediateUiCommandV1 c = command(kind, value);
        c.text0 = view("scope");
        return c;
    };
    struct Step {
        ZEMBImmediateUiCommandV1 c;
        ZEMBResult expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"colour and variable popped crosswise",
         {{cmd(23, 1), 0}, {cmd(26, 2), 0}, {cmd(24, 1), 0}, {cmd(27, 1), 0}, {cmd(24, 1), 1}, {cmd(27, 1), 1}}},
        {"two colours popped past a variable",
         {{cmd(23, 1), 0}, {cmd(26, 2), 0}, {cmd(23, 2), 0}, {cmd(24, 2), 0}, {cmd(27, 1), 0}}},
        {"row and column of a table inside an id",
         {{cmd(55, 2), 0}, {cmd(21, 4), 0}, {cmd(59), 0}, {cmd(191, 1), 0}, {cmd(22), 0}, {cmd(56), 0}}},
        {"a table's end closes an id pushed inside it",
         {{cmd(55, 2), 0}, {cmd(59), 0}, {cmd(191, 0), 0}, {cmd(21, 4), 0}, {cmd(56), 0}, {cmd(22), 1}}},
        {"theme font popped past a variable", {{cmd(197, 3), 0}, {cmd(26, 2), 0}, {cmd(198), 0}, {cmd(27, 1), 0}}},
        {"control style popped past an id", {{cmd(188), 0}, {cmd(21, 1), 0}, {cmd(189), 0}, {cmd(22), 0}}},
        {"a child's end closes what was pushed inside it",
         {{cmd(40), 0}, {cmd(23, 1), 0}, {cmd(21, 1), 0}, {cmd(41), 0}, {cmd(24, 1), 1}, {cmd(22), 1}}},
        // Refusals: nothing of the kind, or a pop that would take another scope's push off a shared
        // stack or reach out of a window or table.
        {"nothing of the kind", {{cmd(26, 2), 0}, {cmd(24, 1), 1}, {cmd(22), 1}, {cmd(198), 1}, {cmd(56), 1}}},
        {"a colour under a theme font's colour", {{cmd(23, 1), 0}, {cmd(197, 3), 0}, {cmd(24, 1), 1}, {cmd(198), 0}, {cmd(24, 1), 0}}},
        {"an id pushed outside a table", {{cmd(21, 1), 0}, {cmd(55, 2), 0}, {cmd(22), 1}, {cmd(56), 0}, {cmd(22), 0}}},
        {"a variable pushed outside a child", {{cmd(26, 2), 0}, {cmd(40), 0}, {cmd(27, 1), 1}, {cmd(41), 0}, {cmd(27, 1), 0}}},
        {"table rows outside a table", {{cmd(59), 1}, {cmd(191, 0), 1}, {cmd(21, 1), 0}, {cmd(59), 1}}},
        {"table rows inside a child inside a table",
         {{cmd(55, 2), 0}, {cmd(59), 0}, {cmd(191, 0), 0}, {cmd(40), 0}, {cmd(59), 1}, {cmd(191, 1), 1}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        UiFrame frame;
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        const int colours = g.ColorStack.Size, variables = g.StyleVarStack.Size;
        const int ids = ImGui::GetCurrentWindow()->IDStack.Size;
        for (std::size_t i = 0; i < k.steps.size(); ++i) {
            ZEMBImmediateUiCommandV1 c = k.steps[i].c;
            EXPECT_EQ(run(c), k.steps[i].expected) << "step " << i << ", kind " << c.kind;
        }
        closeImmediateUiScopes();
        EXPECT_EQ(g.ColorStack.Size, colours);
        EXPECT_EQ(g.StyleVarStack.Size, variables);
        EXPECT_EQ(ImGui::GetCurrentWindow()->IDStack.Size, ids);
    }
}

// The mouse-button queries frame by frame while the left button is pressed, held, released and
// pressed again soon after: clicked (100) only in a frame of a press, down (102) in every frame the
// button is held, double-clicked (101) on the second press; the right button stays up throughout.
TEST_F(ImmediateUi, TheButtonQueriesFollowTheButtonAcrossFrames) {
    struct Frame {
        bool leftDown;
        std::uint64_t clicked, doubleClicked, down, rightDown;
    };
    const Frame frames[] = {
        {false, 0, 0, 0, 0},  // up
        {true, 1, 0, 1, 0},   // pressed
        {true, 0, 0, 1, 0},   // held
        {false, 0, 0, 0, 0},  // released
        {true, 1, 1, 1, 0},   // pressed again at once
        {true, 0, 0, 1, 0},   // held
    };
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(100, 100);
    int index = 0;
    for (const Frame& f : frames) {
        SCOPED_TRACE(index++);
        io.MouseDown[0] = f.leftDown;
        UiFrame frame;
        const auto ask = [&](std::uint32_t kind, std::uint64_t button) {
            ZEMBImmediateUiCommandV1 c = command(kind, button);
            EXPECT_EQ(run(c), 0);
            return c.value;
        };
        EXPECT_EQ(ask(100, 0), f.clicked);
        EXPECT_EQ(ask(101, 0), f.doubleClicked);
        EXPECT_EQ(ask(102, 0), f.down);
        EXPECT_EQ(ask(102, 1), f.rightDown);
        ZEMBImmediateUiCommandV1 noSuchButton = command(102, 3);
        EXPECT_EQ(run(noSuchButton), 3);
    }
    io.MouseDown[0] = false;
    UiFrame released;
}

// A context menu holds the keys while it is open, as the system's modal menus do: a module never
// sees the Escape or Enter that ends the menu.
TEST_F(ImmediateUi, AModuleSeesNoKeyWhileAContextMenuIsOpen) {
    ExtensionUiDrawingContext drawing;
    drawing.theme = [this]() -> const Theme& { return theme; };
    extensions::v1::UiCallbacks structured = makeExtensionUiDrawing(drawing);
    ImGuiIO& io = ImGui::GetIO();
    constexpr int kEscapeIndex = 41;
    io.KeyMap[ImGuiKey_Escape] = kEscapeIndex;
    constexpr std::uint32_t kEscape = 1;  // the module's key number for Escape
    // Both ways a module reads a key: the structured call and the immediate-UI command.
    const auto pressEscape = [&] {
        io.KeysDown[kEscapeIndex] = false;
        { UiFrame released; }
        io.KeysDown[kEscapeIndex] = true;
        UiFrame pressed;
        ZEMBImmediateUiCommandV1 asked = command(104, kEscape);
        EXPECT_EQ(run(asked), 0);
        return std::pair{structured.isKeyPressed(kEscape, false), asked.value != 0};
    };
    std::vector<std::uint32_t> answers;
    native_ui::menuService().open({native_ui::makeMenuItem(7, "Rename")},
                                  [&](std::uint32_t id) { answers.push_back(id); });
    EXPECT_EQ(pressEscape(), std::pair(false, false));
    native_ui::menuService().finish(0);
    EXPECT_EQ(answers, std::vector<std::uint32_t>{0});
    EXPECT_EQ(pressEscape(), std::pair(true, true));
    io.KeysDown[kEscapeIndex] = false;
}

// The canvas roles that follow the style (0 frame background, 1 separator, 2 disabled text, the
// text colour for 6 and any other role) keep the style colour's alpha with the style's global
// alpha, so a translucent theme or a fading panel draws the canvas as it draws its own widgets;
// the accent roles stay opaque.
TEST(CanvasColours, RolesThatFollowTheStyleKeepItsAlpha) {
    HeadlessUiContext ui;
    ImGuiStyle& style = ImGui::GetStyle();
    style.Colors[ImGuiCol_FrameBg] = ImVec4(0.2f, 0.4f, 0.6f, 0.5f);
    style.Colors[ImGuiCol_Separator] = ImVec4(1, 0, 0, 0.8f);
    style.Colors[ImGuiCol_TextDisabled] = ImVec4(0, 1, 0, 1);
    style.Colors[ImGuiCol_Text] = ImVec4(0, 0, 1, 0.6f);
    style.Alpha = 0.5f;
    const auto alpha = [](ImU32 colour) { return colour >> 24; };
    const auto rgb = [](ImU32 colour) { return colour & 0x00FFFFFFu; };
    struct Case {
        std::uint32_t role;
        ImU32 rgb, alpha;
    };
    for (const Case& c : {Case{0, 0x996633, 64}, Case{1, 0x0000FF, 102}, Case{2, 0x00FF00, 128},
                          Case{6, 0xFF0000, 77}, Case{99, 0xFF0000, 77}, Case{0xFFFFFFFFu, 0xFF0000, 77},
                          Case{3, 0x84D65E, 255}, Case{4, 0xEBBE5B, 255}, Case{5, 0x52CDFF, 255},
                          Case{7, 0x489AFF, 255}}) {
        SCOPED_TRACE(c.role);
        EXPECT_EQ(rgb(canvasColorForRole(c.role)), c.rgb);
        EXPECT_EQ(alpha(canvasColorForRole(c.role)), c.alpha);
    }
}

TEST_F(ImmediateUi, AChosenItemGoesOnlyToTheSameModulesSameMenuDuringItsReplay) {
    std::vector<ZEMBImmediateUiMenuItemV1> items = {{56, 1, 7, 0, view("Rename"), 1, 0, {}},
                                                    {56, 1, 0, 1, view(""), 0, 0, {}},
                                                    {56, 1, 9, 0, view("Delete"), 0, 1, {}}};
    ZEMBImmediateUiCommandV1 c = command(195);
    c.input = items.data();
    c.inputCount = 3;
    c.inputSize = 3 * 56;
    ZEMBImmediateUiCommandV1 shorter = c;
    shorter.inputCount = 1;
    const auto menuOf = [&](ZEMBImmediateUiCommandV1& menu, std::size_t owner) {
        menu.value = 99;
        EXPECT_EQ(runImmediateUiCommand(theme, menu, owner), 0);
        return menu.value;
    };
    {
        UiFrame frame;
        EXPECT_EQ(menuOf(c, 1), 0u);
        EXPECT_TRUE(native_ui::menuService().isOpen());
        EXPECT_EQ(menuOf(c, 1), 0u);  // still showing: no second menu
    }
    native_ui::menuService().finish(7);
    EXPECT_TRUE(contextMenuReplayPending());
    {
        UiFrame frame;
        // Another module's menu command gets no part of that answer: it opens its own menu.
        EXPECT_EQ(menuOf(c, 2), 0u);
        EXPECT_TRUE(native_ui::menuService().isOpen());
        native_ui::menuService().finish(0);
        immediate_ui::ContextMenuReplayScope replay(1);
        EXPECT_EQ(menuOf(shorter, 1), 0u);  // another menu of the module
        EXPECT_EQ(menuOf(c, 1), 7u);
        EXPECT_EQ(menuOf(c, 1), 0u);  // taken once
        EXPECT_FALSE(native_ui::menuService().isOpen()) << "a replayed call opens no menu";
    }
    EXPECT_FALSE(contextMenuReplayPending()) << "no click ended in the opening frame: one frame is replayed";
    UiFrame frame;
    EXPECT_EQ(menuOf(c, 1), 0u);
    EXPECT_TRUE(native_ui::menuService().isOpen()) << "nothing kept: the menu opens again";
    native_ui::menuService().finish(0);
}

}  // namespace
}  // namespace zemb::test
