// Extension modules that get one thing wrong each, chosen by FAULT at build time; the tests
// load each and check that the host refuses it with the right status and goes on.
#include "extensions/v1/extension_interface.hpp"
#include "extensions/v1/extension_ui_slots.hpp"

#include <cstring>

// Builds one small extension library per value of FAULT, which decides at compile time which step
// goes wrong. The descriptor export fills in identity, versions and requirements; the open export
// keeps the host pointer and hands back an instance. That pointer is also read by an object
// destroyed at unload, and the UI table fetched in open is read by the panel's draw callback, so
// both rely on open having run.
#define FAULT_MISSING_CLOSE 1
#define FAULT_DESCRIPTOR_REFUSES 2
#define FAULT_NEWER_MAJOR 3
#define FAULT_NEWER_MINOR_RANGE 4
#define FAULT_SHORT_DESCRIPTOR 5
#define FAULT_OVERLONG_ID 6
#define FAULT_REQUIRES_OLD_UI 7
#define FAULT_OPTIONAL_OLD_UI 8
#define FAULT_OPEN_WITHOUT_INSTANCE 9
#define FAULT_OPEN_FAILS_WITH_MESSAGE 10
#define FAULT_MANY_WIDGETS 11
#define FAULT_EMPTY_DISPLAY_NAME 12

namespace {

ZEMBStringViewV1 sv(const char* text) { return {text, static_cast<std::uint32_t>(std::strlen(text)), 0}; }

// Asks for zemb.host.ui 1.0 to 1.2, below the 1.3 to 1.6 that open requests in this file. The flag
// is 1 only in the build whose load must fail; with 0 the load goes on.
const ZEMBCapabilityRequirementV1 oldUi[] = {
    {56, 1, {"zemb.host.ui", 12, 0}, 1, 0, 2, FAULT == FAULT_REQUIRES_OLD_UI ? 1u : 0u, {0, 0}},
};

const ZEMBHostV1* host = nullptr;
const ZEMBHostUiV1* ui = nullptr;
int instanceMarker = 0;

// The module whose open fails still speaks to the host as its library is unloaded (a thread of its
// own ending there): the host's record must outlive the library.
struct LastWordAtUnload {
    ~LastWordAtUnload() {
        // host stays null until open runs, so a library unloaded before that says nothing.
        if (FAULT != FAULT_OPEN_FAILS_WITH_MESSAGE || host == nullptr) return;
        ZEMBStringViewV1 word = sv("unloading");
        host->setLastError(host->host, 0, &word);
    }
} lastWord;

void drawMany(void*, const ZEMBUiPanelFrameV1*) {
    auto button = reinterpret_cast<ZEMBUiButtonFnV1>(ui->slots[ZEMB_UI_BUTTON]);
    ZEMBStringViewV1 id = sv("b"), label = sv("B");
    for (int i = 0; i < 10000; ++i) {
        std::uint32_t clicked = 0;
        button(ui->context, &id, &label, 1, &clicked);
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ZEMBResult zemb_extension_descriptor_v1(ZEMBExtensionDescriptorV1* d) {
    if (FAULT == FAULT_DESCRIPTOR_REFUSES) return 9;
    d->size = FAULT == FAULT_SHORT_DESCRIPTOR ? 135 : sizeof *d;
    d->version = 1;
    // C0 80 is an overlong UTF-8 form of NUL, so this id is malformed text; 3 letters and 2 bytes
    // make the size 5.
    d->extensionId = FAULT == FAULT_OVERLONG_ID ? ZEMBStringViewV1{"bad\xC0\x80", 5, 0} : sv("com.zembroline.faulty");
    d->displayName = FAULT == FAULT_EMPTY_DISPLAY_NAME ? sv("") : sv("Faulty");
    d->hostInterfaceMajor = FAULT == FAULT_NEWER_MAJOR ? 2 : 1;
    d->hostInterfaceMinMinor = FAULT == FAULT_NEWER_MINOR_RANGE ? 2 : 0;
    d->hostInterfaceMaxMinor = FAULT == FAULT_NEWER_MINOR_RANGE ? 3 : 1;
    if (FAULT == FAULT_REQUIRES_OLD_UI || FAULT == FAULT_OPTIONAL_OLD_UI) {
        d->requirements = oldUi;
        d->requirementCount = 1;
    }
    return ZEMB_RESULT_OK;
}

__attribute__((visibility("default"))) ZEMBResult zemb_extension_open_v1(const ZEMBHostV1* h, void** instance) {
    host = h;
    // Reports success but leaves *instance unwritten, which the test expects to end as OpenFailed.
    if (FAULT == FAULT_OPEN_WITHOUT_INSTANCE) return ZEMB_RESULT_OK;
    if (FAULT == FAULT_OPEN_FAILS_WITH_MESSAGE) {
        ZEMBStringViewV1 why = sv("no audio device for the faulty module");
        h->setLastError(h->host, 0, &why);
        return ZEMB_RESULT_FAILED;
    }
    if (FAULT == FAULT_MANY_WIDGETS) {
        ZEMBStringViewV1 ident = sv("zemb.host.ui");
        std::uint32_t granted = 0;
        ZEMBStringViewV1 id = sv("many"), title = sv("Many");
        ui = static_cast<const ZEMBHostUiV1*>(h->acquireCapability(h->host, &ident, 1, 3, 6, &granted));
        std::uint64_t panel = 0;
        if (ui == nullptr) return ZEMB_RESULT_UNAVAILABLE;
        reinterpret_cast<ZEMBUiRegisterPanelFnV1>(ui->slots[ZEMB_UI_REGISTER_PANEL])(ui->context, &id, &title, &drawMany,
                                                                                   nullptr, &panel);
    }
    *instance = &instanceMarker;
    return ZEMB_RESULT_OK;
}

#if FAULT != FAULT_MISSING_CLOSE
// The preprocessor drops this in one build, because there the symbol itself must be absent. The
// body is empty since the instance is a static marker with nothing to free.
__attribute__((visibility("default"))) void zemb_extension_close_v1(void*) {}
#endif

}  // extern "C"
