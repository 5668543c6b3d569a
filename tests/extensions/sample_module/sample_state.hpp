#pragma once
// What the sample module exposes to the tests beside its three interface exports: the tables
// the host granted it and what its panel did, so a test can act as the module would.
#include "extensions/v1/extension_interface.hpp"
#include "extensions/v1/extension_ui_slots.hpp"

extern "C" {

struct SampleModuleState {
    const ZEMBHostV1* host;
    const ZEMBHostStorageV1* storage;
    const ZEMBHostWorkerV1* worker;
    const ZEMBHostStatusV1* status;
    const ZEMBHostArtifactDeliveryV1* artifacts;
    const ZEMBHostUiV1* ui;
    const ZEMBHostImmediateUiV1* immediateUi;
    const ZEMBHostEndpointV1* endpoint;
    const ZEMBHostHeadPoseV1* headPose;  // null when the host offered none
    std::uint32_t uiMinor;
    std::uint64_t panel;
    std::uint64_t draws;
    std::uint64_t buttonClicks;
    std::uint32_t checked;
    float level;
    ZEMBUiCanvasInputV1 lastCanvasInput;
    std::uint32_t hitHovered;
    ZEMBResult lastDrawResult;     // the first non-zero result of the last draw, else 0
    std::uint32_t immediateCommands;  // immediate-UI commands to submit per draw
    std::uint64_t closes;
    float buttonCentre[2];  // where the "Press me" button was last drawn
    // The panel's context menu ("Mark" 1, a separator, "Clear" 2): 0 none, 1 asked for on the
    // right button's press over "Press me", 2 on its release there, 3 on a right-click of an
    // invisible item beside it, 4 on the right button's press over a larger invisible item (a
    // plot, say) that also counts its own right-clicks; where that item is, and the chosen ids in
    // order.
    std::uint32_t menuTrigger;
    float menuSpot[2];
    std::uint32_t menuChoices[8];
    std::uint32_t menuChoiceCount;
    std::uint64_t menuChoiceDraw[8];  // the draw in which each choice came back
    std::uint64_t menuSpotClicks;     // right-clicks the item of trigger 4 reported
};

typedef SampleModuleState* (*SampleModuleStateFn)();
#define SAMPLE_MODULE_STATE_EXPORT "zemb_sample_module_state"

}  // extern "C"
