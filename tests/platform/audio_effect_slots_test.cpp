/*
 * Writes effect class ids into an endpoint's numbered registry slots and checks the chain that
 * readEndpointEffects builds from them for a given Windows build number. The slots written at the
 * start stay in place throughout, so the later checks of the disabling value work on a chain that
 * is known not to be empty.
 */
#include "platform/audio_effect_slots.hpp"

#include "audio_sandbox.hpp"

namespace {

using namespace platform;

using AudioEffectSlotsTest = AudioSandboxTest;

// Flattens each entry to "slot=class id", so that one comparison covers slot, class and order.
std::vector<std::string> chainOf(const EndpointEffects& effects) {
    std::vector<std::string> chain;
    for (const auto& entry : effects.chain) chain.push_back(entry.slot + "=" + com::guidToString(entry.clsid));
    return chain;
}

TEST_F(AudioEffectSlotsTest, SlotsAsTheEngineReadsThem) {
    const std::string a = kGainEffectText, b = kMissingEffectText;
    placeSlot(renderId(), 5, REG_EXPAND_SZ, {a});     // SFX
    placeSlot(renderId(), 7, REG_SZ, {a});            // EFX
    placeSlot(renderId(), 15, REG_MULTI_SZ, {b, a});  // CEFX replaces EFX from 17134 on
    placeSlot(renderId(), 1, REG_SZ, {b});            // LFX: only without modern slots
    const auto render = endpoint(renderId());

    // One multi-string slot yields an entry per string in stored order, b before a. One build
    // earlier that slot is ignored and EFX counts again.
    EXPECT_EQ(chainOf(readEndpointEffects(render, 17134).value()),
              (std::vector<std::string>{"SFX=" + a, "CEFX=" + b, "CEFX=" + a}));
    EXPECT_EQ(chainOf(readEndpointEffects(render, 17133).value()), (std::vector<std::string>{"SFX=" + a, "EFX=" + a}));

    placeSlot(captureId(), 1, REG_SZ, {b});
    // Text that is no class id is skipped without failing the read, and LFX still comes through.
    placeSlot(captureId(), 2, REG_SZ, {"not a class id"});
    EXPECT_EQ(chainOf(readEndpointEffects(endpoint(captureId()), 22631).value()),
              (std::vector<std::string>{"LFX=" + b}));

    // Disable_SysFx: a 4-byte DWORD other than 0 turns everything off; 0 or another type does not.
    auto key = openRegistryKey(RegistryHive::LocalMachine, render.fxPropertiesKey(), KEY_SET_VALUE).value();
    struct Row {
        std::uint32_t type;
        std::vector<std::uint8_t> bytes;
        bool disabled;
    };
    for (const auto& row : {Row{REG_DWORD, {1, 0, 0, 0}, true}, Row{REG_DWORD, {0, 0, 0, 0}, false},
                            Row{REG_SZ, registryStringBytes("1"), false}, Row{REG_BINARY, {1, 0, 0, 0}, false}}) {
        // Each row overwrites the one before, so the second also shows that effects return once
        // the value is 0.
        ASSERT_TRUE(setRegistryValue(key, kDisableSysFxValue, row.type, row.bytes));
        auto effects = readEndpointEffects(render, 22631).value();
        EXPECT_EQ(effects.systemEffectsDisabled, row.disabled) << row.type;
        EXPECT_EQ(effects.chain.empty(), row.disabled);
    }
}

}  // namespace
