// The sample extension module of the tests: it asks for every capability, registers one panel
// with widgets and a canvas, and leaves the rest (storage, workers, artifacts) to the tests,
// which drive the tables it was granted through `zemb_sample_module_state`.
#include "extensions/v1/immediate_ui_records.hpp"
#include "sample_state.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

SampleModuleState state{};

ZEMBStringViewV1 sv(const char* text) { return {text, static_cast<std::uint32_t>(std::strlen(text)), 0}; }

template <typename Fn>
Fn slot(int index) {
    return reinterpret_cast<Fn>(state.ui->slots[index]);
}

void note(ZEMBResult result) {
    if (result != ZEMB_RESULT_OK && state.lastDrawResult == ZEMB_RESULT_OK) state.lastDrawResult = result;
}

ZEMBResult submit(ZEMBImmediateUiCommandV1& command) {
    command.size = sizeof command;
    command.version = 1;
    return state.immediateUi->submitCommand(state.immediateUi->context, &command);
}

// A strip below the canvas drawn with immediate-UI commands: a heading in a theme font, two of the
// program's buttons and a marker in the theme's accent colour.
void drawImmediateStrip() {
    if (state.immediateUi == nullptr) return;
    ZEMBImmediateUiCommandV1 font{};
    font.kind = 197;
    font.value = 4;  // the section-header font
    note(submit(font));
    ZEMBImmediateUiCommandV1 heading{};
    heading.kind = 63;
    heading.text1 = sv("Immediate controls");
    note(submit(heading));
    ZEMBImmediateUiCommandV1 pop{};
    pop.kind = 198;
    note(submit(pop));
    ZEMBImmediateUiCommandV1 apply{};
    apply.kind = 182;
    apply.text1 = sv("Apply");
    apply.f0 = 90;
    note(submit(apply));
    ZEMBImmediateUiCommandV1 same{};
    same.kind = 61;
    note(submit(same));
    ZEMBImmediateUiCommandV1 toggle{};
    toggle.kind = 183;
    toggle.text0 = sv("bypass");
    toggle.text1 = sv("Bypass");
    toggle.value = state.checked;
    note(submit(toggle));
    ZEMBImmediateUiCommandV1 where{};
    where.kind = 3;
    note(submit(where));
    ZEMBImmediateUiCommandV1 accent{};
    accent.kind = 12;
    accent.value = 0;
    note(submit(accent));
    ZEMBImmediateUiCommandV1 marker{};
    marker.kind = 147;
    marker.pos0[0] = where.pos0[0];
    marker.pos0[1] = where.pos0[1] + 4;
    marker.pos1[0] = where.pos0[0] + 24;
    marker.pos1[1] = where.pos0[1] + 16;
    marker.pos2[0] = where.pos0[0];
    marker.pos2[1] = where.pos0[1] + 28;
    marker.value = accent.value | accent.out1 << 8 | accent.out2 << 16 | accent.out3 << 24;
    note(submit(marker));
    ZEMBImmediateUiCommandV1 room{};
    room.kind = 62;
    room.pos0[0] = 24;
    room.pos0[1] = 32;
    note(submit(room));
}

// Seen from another process: with ZEMB_SAMPLE_MODULE_POSE set, the module drives the head pose
// itself (a quarter turn about the vertical axis, unsmoothed), which the program writes to the
// head-pose file.
void submitSamplePose() {
    if (state.headPose == nullptr || std::getenv("ZEMB_SAMPLE_MODULE_POSE") == nullptr) return;
    static bool configured = false;
    if (!configured) {
        ZEMBHeadPoseConfigV1 config{};
        config.size = sizeof config;
        config.version = 1;
        config.source = 2;
        configured = state.headPose->configureHeadPose(state.headPose->context, &config) == ZEMB_RESULT_OK;
    }
    note(state.headPose->submitHeadPose(state.headPose->context, 0.8, 0.0, 0.6, 0.0));
}

// The centre of the "Press me" button in window pixels. Seen from another process: with
// ZEMB_SAMPLE_MODULE_BUTTON naming a file, it is written there whenever it moves, so a test clicks
// the button itself however the panel is laid out and however slowly its frames come.
bool noteLastItemCentre(float centre[2]) {
    ZEMBImmediateUiCommandV1 min{};
    min.kind = 95;
    ZEMBImmediateUiCommandV1 max{};
    max.kind = 96;
    if (submit(min) != ZEMB_RESULT_OK || submit(max) != ZEMB_RESULT_OK) return false;
    centre[0] = (min.pos0[0] + max.pos0[0]) / 2;
    centre[1] = (min.pos0[1] + max.pos0[1]) / 2;
    return true;
}

void noteButtonCentre() {
    if (state.immediateUi == nullptr || !noteLastItemCentre(state.buttonCentre)) return;
    const char* file = std::getenv("ZEMB_SAMPLE_MODULE_BUTTON");
    if (file == nullptr) return;
    const int x = static_cast<int>(state.buttonCentre[0]);
    const int y = static_cast<int>(state.buttonCentre[1]);
    static int writtenX = -1, writtenY = -1;
    if (x == writtenX && y == writtenY) return;
    // Written beside and renamed over, so a reader never sees half a line.
    const std::string partial = std::string(file) + ".partial";
    std::FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr) return;
    std::fprintf(out, "%d %d\n", x, y);
    std::fclose(out);
    if (std::rename(partial.c_str(), file) == 0) {
        writtenX = x;
        writtenY = y;
    }
}

// Seen from another process: with ZEMB_SAMPLE_MODULE_PREVIEW naming a file, the "Press me" button
// is a preview's drop zone, and the size of each measurement record dropped on it is added to the
// file as a line.
void takePreviewDrop() {
    const char* file = std::getenv("ZEMB_SAMPLE_MODULE_PREVIEW");
    if (file == nullptr || state.immediateUi == nullptr) return;
    static std::uint8_t record[1 << 16];
    ZEMBImmediateUiCommandV1 zone{};
    zone.kind = 196;
    zone.text0 = sv("preview");
    zone.output = record;
    zone.outputCapacity = sizeof record;
    if (submit(zone) != ZEMB_RESULT_OK || zone.value != 1 || zone.outputSize == 0) return;
    if (std::FILE* out = std::fopen(file, "a")) {
        std::fprintf(out, "%u\n", zone.outputSize);
        std::fclose(out);
    }
}

bool submitted(ZEMBImmediateUiCommandV1& command) { return submit(command) == ZEMB_RESULT_OK && command.value != 0; }

// A context menu, asked for where a module would: on the right button's press or release over
// the "Press me" button, when an invisible item beside it reports a right-click (pressed and
// released over it), or on the right button's press over a larger such item. Seen from another
// process: with ZEMB_SAMPLE_MODULE_MENU naming a file, it is asked for on the release over the
// button, and each call adds "asked" (no choice came back) or "chose <id>" to the file as a line.
void offerMenu() {
    const char* file = std::getenv("ZEMB_SAMPLE_MODULE_MENU");
    if (file != nullptr && state.menuTrigger == 0) state.menuTrigger = 2;
    if (state.immediateUi == nullptr || state.menuTrigger == 0) return;
    if (state.menuTrigger == 3 || state.menuTrigger == 4) {
        const bool onPress = state.menuTrigger == 4;
        ZEMBImmediateUiCommandV1 same{};
        same.kind = 61;
        note(submit(same));
        ZEMBImmediateUiCommandV1 spot{};
        spot.kind = 72;
        spot.text0 = sv("menu spot");
        spot.pos0[0] = onPress ? 200 : 60;
        spot.pos0[1] = onPress ? 120 : 24;
        spot.flags = 2;  // the right button
        const bool clicked = submitted(spot);
        noteLastItemCentre(state.menuSpot);
        if (onPress) {
            state.menuSpotClicks += clicked;
            ZEMBImmediateUiCommandV1 pressed{};
            pressed.kind = 93;
            pressed.value = 1;
            if (!submitted(pressed)) return;
        } else if (!clicked) {
            return;
        }
    } else {
        state.menuSpot[0] = state.buttonCentre[0];
        state.menuSpot[1] = state.buttonCentre[1];
        // The release is the frame whose right button is up after a frame that had it down.
        static bool rightWasDown = false;
        bool released = false;
        if (state.menuTrigger == 2) {
            ZEMBImmediateUiCommandV1 down{};
            down.kind = 102;
            down.value = 1;
            const bool downNow = submitted(down);
            released = rightWasDown && !downNow;
            rightWasDown = downNow;
        }
        ZEMBImmediateUiCommandV1 query{};
        query.kind = state.menuTrigger == 1 ? 93 : 90;  // clicked with the right button, or hovered
        query.value = state.menuTrigger == 1 ? 1 : 0;
        if (!submitted(query)) return;
        if (state.menuTrigger == 2 && !released) return;
    }
    const ZEMBImmediateUiMenuItemV1 items[] = {{56, 1, 1, 0, sv("Mark"), 1, 0, {}},
                                               {56, 1, 0, 1, sv(""), 1, 0, {}},
                                               {56, 1, 2, 0, sv("Clear"), 1, 0, {}}};
    ZEMBImmediateUiCommandV1 menu{};
    menu.kind = 195;
    menu.input = items;
    menu.inputCount = 3;
    menu.inputSize = sizeof items;
    note(submit(menu));
    if (menu.value != 0 && state.menuChoiceCount < 8) {
        state.menuChoiceDraw[state.menuChoiceCount] = state.draws;
        state.menuChoices[state.menuChoiceCount++] = static_cast<std::uint32_t>(menu.value);
    }
    if (file == nullptr) return;
    if (std::FILE* out = std::fopen(file, "a")) {
        if (menu.value == 0)
            std::fputs("asked\n", out);
        else
            std::fprintf(out, "chose %u\n", static_cast<unsigned>(menu.value));
        std::fclose(out);
    }
}

void drawPanel(void*, const ZEMBUiPanelFrameV1* frame) {
    ++state.draws;
    submitSamplePose();
    state.lastDrawResult = ZEMB_RESULT_OK;
    void* c = state.ui->context;
    ZEMBStringViewV1 heading = sv("Sample extension");
    note(slot<ZEMBUiTextFnV1>(ZEMB_UI_TEXT)(c, &heading, 1));
    ZEMBStringViewV1 id = sv("press"), label = sv("Press me");
    std::uint32_t clicked = 0;
    note(slot<ZEMBUiButtonFnV1>(ZEMB_UI_BUTTON)(c, &id, &label, 1, &clicked));
    noteButtonCentre();
    offerMenu();
    takePreviewDrop();
    state.buttonClicks += clicked;
    // Seen from another process: a test of the real program counts the clicks in this file.
    if (clicked != 0) {
        if (const char* file = std::getenv("ZEMB_SAMPLE_MODULE_CLICKS")) {
            if (std::FILE* out = std::fopen(file, "a")) {
                std::fputs("click\n", out);
                std::fclose(out);
            }
        }
        // A module that hangs in the program's call: the first click holds the drawing call
        // for the given milliseconds.
        if (const char* hang = std::getenv("ZEMB_SAMPLE_MODULE_HANG_MS"); hang != nullptr && state.buttonClicks == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(hang)));
    }

    ZEMBUiCheckboxV1 box{};
    box.size = sizeof box;
    box.version = 1;
    box.id = sv("enabled");
    box.label = sv("Enabled");
    box.width = 120;
    std::uint32_t changed = 0;
    note(slot<ZEMBUiIndexEditFnV1>(ZEMB_UI_CHECKBOX)(c, &box, &state.checked, &changed));

    ZEMBUiSliderV1 level{};
    level.size = sizeof level;
    level.version = 1;
    level.id = sv("level");
    level.format = sv("%.1f dB");
    level.min = -12;
    level.max = 12;
    level.width = 240;
    note(slot<ZEMBUiFloatEditFnV1>(ZEMB_UI_SLIDER)(c, &level, &state.level, &changed));

    for (std::uint32_t i = 0; i < state.immediateCommands && state.immediateUi != nullptr; ++i) {
        ZEMBImmediateUiCommandV1 command{};
        command.size = sizeof command;
        command.version = 1;
        command.kind = 7;  // the text line height: a query that draws nothing
        note(state.immediateUi->submitCommand(state.immediateUi->context, &command));
    }

    ZEMBStringViewV1 canvasId = sv("scope");
    ZEMBUiCanvasInputV1 input{};
    input.size = sizeof input;
    input.version = 1;
    const ZEMBResult opened = slot<ZEMBUiBeginCanvasFnV1>(ZEMB_UI_BEGIN_CANVAS)(c, &canvasId, 160.0f, &input);
    note(opened);
    if (opened != ZEMB_RESULT_OK) return;
    state.lastCanvasInput = input;
    ZEMBUiCanvasRectV1 frameRect{};
    frameRect.size = sizeof frameRect;
    frameRect.version = 1;
    frameRect.x = 8;
    frameRect.y = 8;
    frameRect.width = input.width > 16 ? input.width - 16 : 0;
    frameRect.height = input.height > 16 ? input.height - 16 : 0;
    frameRect.thickness = 1;
    frameRect.color = 1;
    note(slot<ZEMBUiRecordFnV1>(ZEMB_UI_CANVAS_RECT)(c, &frameRect));
    ZEMBUiCanvasLineV1 line{};
    line.size = sizeof line;
    line.version = 1;
    line.x1 = 16;
    line.y1 = input.height / 2;
    line.x2 = input.width - 16;
    line.y2 = input.height / 2;
    line.thickness = 2;
    line.color = 3;
    note(slot<ZEMBUiRecordFnV1>(ZEMB_UI_CANVAS_LINE)(c, &line));
    ZEMBUiCanvasCircleV1 dot{};
    dot.size = sizeof dot;
    dot.version = 1;
    dot.centerX = input.width / 2 + state.level * 10;
    dot.centerY = input.height / 2;
    dot.radius = 12;
    dot.thickness = 1;
    dot.color = 5;
    dot.filled = 1;
    note(slot<ZEMBUiRecordFnV1>(ZEMB_UI_CANVAS_CIRCLE)(c, &dot));
    ZEMBUiCanvasTextV1 caption{};
    caption.size = sizeof caption;
    caption.version = 1;
    caption.x = 16;
    caption.y = 14;
    caption.text = sv("Scope");
    caption.color = 6;
    note(slot<ZEMBUiRecordFnV1>(ZEMB_UI_CANVAS_TEXT)(c, &caption));
    ZEMBUiCanvasHitRegionV1 hit{};
    hit.size = sizeof hit;
    hit.version = 1;
    hit.id = sv("dot");
    hit.x = dot.centerX - 12;
    hit.y = dot.centerY - 12;
    hit.width = 24;
    hit.height = 24;
    note(slot<ZEMBUiHitRegionFnV1>(ZEMB_UI_CANVAS_HIT_REGION)(c, &hit));
    state.hitHovered = hit.hovered;
    note(slot<ZEMBUiNoArgumentFnV1>(ZEMB_UI_END_CANVAS)(c));
    drawImmediateStrip();
    (void)frame;
}

template <typename Table>
const Table* acquire(const char* id, std::uint32_t minMinor, std::uint32_t maxMinor, std::uint32_t* granted = nullptr) {
    ZEMBStringViewV1 name = sv(id);
    std::uint32_t minor = 0;
    const void* table = state.host->acquireCapability(state.host->host, &name, 1, minMinor, maxMinor, &minor);
    if (granted != nullptr) *granted = minor;
    return static_cast<const Table*>(table);
}

const ZEMBCapabilityRequirementV1 requirements[] = {
    {56, 1, {"zemb.host.storage", 17, 0}, 1, 0, 1, 1, {0, 0}},
    {56, 1, {"zemb.host.worker", 16, 0}, 1, 0, 0, 1, {0, 0}},
    {56, 1, {"zemb.host.ui", 12, 0}, 1, 3, 6, 1, {0, 0}},
    {56, 1, {"zemb.host.head-pose", 19, 0}, 1, 0, 0, 0, {0, 0}},
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ZEMBResult zemb_extension_descriptor_v1(ZEMBExtensionDescriptorV1* d) {
    d->size = sizeof *d;
    d->version = 1;
    d->extensionId = sv("com.zembroline.sample");
    d->displayName = sv("Sample extension");
    d->extensionData[0] = 0x5A;
    d->hostInterfaceMajor = 1;
    d->hostInterfaceMinMinor = 0;
    d->hostInterfaceMaxMinor = 1;
    d->requirements = requirements;
    d->requirementCount = 4;
    return ZEMB_RESULT_OK;
}

__attribute__((visibility("default"))) ZEMBResult zemb_extension_open_v1(const ZEMBHostV1* host, void** instance) {
    const std::uint64_t closes = state.closes;
    state = SampleModuleState{};
    state.closes = closes;
    state.host = host;
    state.storage = acquire<ZEMBHostStorageV1>("zemb.host.storage", 0, 1);
    state.worker = acquire<ZEMBHostWorkerV1>("zemb.host.worker", 0, 0);
    state.status = acquire<ZEMBHostStatusV1>("zemb.host.status", 0, 0);
    state.artifacts = acquire<ZEMBHostArtifactDeliveryV1>("zemb.host.artifact-delivery", 0, 4);
    state.ui = acquire<ZEMBHostUiV1>("zemb.host.ui", 3, 6, &state.uiMinor);
    state.immediateUi = acquire<ZEMBHostImmediateUiV1>("zemb.host.immediate-ui", 0, 4);
    state.endpoint = acquire<ZEMBHostEndpointV1>("zemb.host.endpoint", 0, 5);
    state.headPose = acquire<ZEMBHostHeadPoseV1>("zemb.host.head-pose", 0, 0);
    if (state.ui == nullptr) {
        ZEMBStringViewV1 why = sv("the UI capability was not granted");
        host->setLastError(host->host, 0, &why);
        return ZEMB_RESULT_UNAVAILABLE;
    }
    ZEMBStringViewV1 id = sv("sample-panel"), title = sv("Sample");
    const ZEMBResult registered =
        slot<ZEMBUiRegisterPanelFnV1>(ZEMB_UI_REGISTER_PANEL)(state.ui->context, &id, &title, &drawPanel, nullptr, &state.panel);
    if (registered != ZEMB_RESULT_OK) return registered;
    *instance = &state;
    return ZEMB_RESULT_OK;
}

__attribute__((visibility("default"))) void zemb_extension_close_v1(void*) { ++state.closes; }

__attribute__((visibility("default"))) SampleModuleState* zemb_sample_module_state() { return &state; }

}  // extern "C"
