/*
 * Pins down how an input chain moves between JSON, the preset struct and the runtime preset the
 * audio side gets. A preset document is read over a base, so absent keys keep the base's values,
 * and a wrongly typed key throws. A starting chain is stricter in shape but never throws here: a
 * document it refuses yields the defaults instead. Stage orders stay nearly raw in the preset
 * struct and are made complete only when the runtime preset is built.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tabs/input_correction/input_correction_preset.hpp"

namespace zemb {
namespace {

using json = nlohmann::json;

// What the storage start-up writes for each preset of an older combined file: every key, the
// defaults where the object had none; a key of the wrong type raises.
TEST(InputChainDocument, ANormalisedPresetHasEveryKey) {
    const json normalised = normalisedInputCorrectionPreset({{"id", "p1"}, {"compressor", {{"ratio", 3}}}});
    // Normalising equals reading and writing back, so a default changed in the reader also changes
    // what normalisation stores.
    EXPECT_EQ(normalised, writeInputCorrectionPreset(readInputCorrectionPreset({{"id", "p1"}, {"compressor", {{"ratio", 3}}}})));
    EXPECT_EQ(normalised.size(), 16u);
    // The input held the integer 3; json compares numbers by value, so this passes whether 3 or
    // 3.0 is stored.
    EXPECT_EQ(normalised["compressor"]["ratio"], 3.0);
    EXPECT_EQ(normalised["name"], "");
    EXPECT_THROW(normalisedInputCorrectionPreset({{"id", "p2"}, {"name", 5}}), json::exception);
}

TEST(InputChainDocument, StartingChainTakesOnlyValidDocumentsWhole) {
    // A valid document is taken whole and an invalid one not at all. Each invalid case carries
    // preampDb 4, so a partly applied document would show up as 4 instead of 0.
    struct Case {
        const char* name;
        json document;
        bool valid;
    };
    // Order entries must be integers, so 3.0 is refused although it equals stage 3. Stage 1 is
    // still accepted in an order, and is dropped afterwards.
    const std::vector<Case> cases = {
        {"schema only", {{"schema", 1}}, true},
        {"order 3 0 2", {{"schema", 1}, {"stageOrder", {3, 0, 2}}, {"preampDb", 4}}, true},
        {"retired stage", {{"schema", 1}, {"stageOrder", {2, 1, 3, 0}}, {"preampDb", 4}}, true},
        {"noise block ignored", {{"schema", 1}, {"noiseReduction", json::object()}, {"preampDb", 4}}, true},
        {"order too short", {{"schema", 1}, {"stageOrder", {0, 2}}, {"preampDb", 4}}, false},
        {"order repeated", {{"schema", 1}, {"stageOrder", {0, 2, 2, 3}}, {"preampDb", 4}}, false},
        {"order floating", {{"schema", 1}, {"stageOrder", {0, 2, 3.0}}, {"preampDb", 4}}, false},
        {"schema 2", {{"schema", 2}, {"preampDb", 4}}, false},
        {"no schema", {{"preampDb", 4}}, false},
        {"extra name", {{"schema", 1}, {"name", "x"}, {"preampDb", 4}}, false},
        {"extra device", {{"schema", 1}, {"deviceId", "x"}, {"preampDb", 4}}, false},
        {"switch as number", {{"schema", 1}, {"eqEnabled", 1}, {"preampDb", 4}}, false},
        {"ratio as text", {{"schema", 1}, {"compressor", {{"ratio", "3"}}}, {"preampDb", 4}}, false},
    };
    for (const Case& c : cases) {
        const InputCorrectionPreset chain = readStartingChain(c.document);
        EXPECT_EQ(chain.preampDb, c.valid && c.document.contains("preampDb") ? 4.0f : 0.0f) << c.name;
        // No case names these switches, so both must come on from the starting defaults, for
        // accepted and refused documents alike.
        EXPECT_TRUE(chain.compressor.enabled && chain.gate.enabled) << c.name;
        if (!c.valid) {
            EXPECT_EQ(chain.stageOrder, (std::vector<std::int32_t>{0, 2, 3})) << c.name;
        }
    }
    EXPECT_EQ(readStartingChain({{"schema", 1}, {"stageOrder", {2, 1, 3, 0}}}).stageOrder,
              (std::vector<std::int32_t>{2, 3, 0}));
    // A null document counts as refused and gives the default order.
    EXPECT_EQ(readStartingChain(json()).stageOrder, (std::vector<std::int32_t>{0, 2, 3}));
}

TEST(InputChainDocument, PresetReadsOverItsBaseAndRoundTrips) {
    InputCorrectionPreset base;
    base.bands = {EQBand{EQFilterType::LowShelf, 100.0f, 3.0f, 0.7f, true}};
    base.compressor.ratio = 5.0f;

    // Missing keys keep the base; an empty band list clears it; a retired stage is dropped.
    InputCorrectionPreset read = readInputCorrectionPreset({{"name", "Mic"}, {"compressor", {{"kneeDb", 2}}}}, base);
    EXPECT_EQ(read.bands.size(), 1u);
    EXPECT_EQ(read.compressor.ratio, 5.0f);
    EXPECT_EQ(read.compressor.kneeDb, 2.0f);
    EXPECT_TRUE(readInputCorrectionPreset({{"bands", json::array()}}, base).bands.empty());
    // The reader drops stage 1 and adds nothing in its place, so the order can end up empty; the
    // runtime preset fills it later.
    EXPECT_TRUE(readInputCorrectionPreset({{"stageOrder", {1}}}).stageOrder.empty());
    EXPECT_EQ(readInputCorrectionPreset({{"bands", {json::object()}}}).bands[0].type, EQFilterType::Peaking);
    // A device id overrides noDevice, so a preset cannot claim both.
    EXPECT_FALSE(readInputCorrectionPreset({{"noDevice", true}, {"deviceId", "mic"}}).noDevice);
    EXPECT_TRUE(readInputCorrectionPreset({{"noDevice", true}}).noDevice);
    // A boolean is accepted where a number is expected, true becoming 1, while a number for a
    // switch throws, as eqEnabled 0 does below.
    EXPECT_EQ(readInputCorrectionPreset({{"preampDb", true}}).preampDb, 1.0f);

    // Every wrong type fails the whole read.
    for (const json& bad : {json{{"name", 3}}, json{{"eqEnabled", 0}}, json{{"bands", {3}}}, json{{"gate", "x"}},
                            json{{"stageOrder", {"0"}}}, json{{"bands", json::object()}}}) {
        EXPECT_THROW(readInputCorrectionPreset(bad), json::type_error) << bad.dump();
    }

    InputCorrectionPreset preset = readInputCorrectionPreset({{"id", "p"}});
    preset.preampDb = 0.1f;
    preset.bands = {EQBand{EQFilterType::LowPass, 8000.0f, 0.0f, 0.7f, false}};
    // Stage 5 and the second 2 must survive the round trip: reading does not remove unknown or
    // repeated stages.
    preset.stageOrder = {2, 5, 0, 2};
    preset.indicatorColorA = 0xFFB4B4B4u;
    const json written = writeInputCorrectionPreset(preset);
    EXPECT_EQ(written.size(), 16u);
    // The float 0.1f is written widened to double, not rounded to 0.1, so reading it back gives
    // the identical float.
    EXPECT_EQ(written["preampDb"].get<double>(), 0.10000000149011612);
    EXPECT_EQ(written["bands"][0]["type"], 3);
    const InputCorrectionPreset back = readInputCorrectionPreset(written);
    EXPECT_EQ(back.bands[0].type, EQFilterType::LowPass);
    EXPECT_EQ(back.indicatorColorA, 0xFFB4B4B4u);
    EXPECT_EQ(back.stageOrder, preset.stageOrder);
    EXPECT_EQ(writeInputCorrectionPreset(back), written);
}

TEST(InputChainDocument, RuntimePresetLeavesSwitchedOffPartsNeutral) {
    InputCorrectionPreset preset;
    preset.bands = {EQBand{}};
    preset.preampDb = 6.0f;
    preset.postAmpDb = -3.0f;
    preset.compressor.enabled = true;
    preset.humRemoval = {true, 50.0f};
    preset.stageOrder = {2, 5, 0, 2};

    Preset runtime = makeInputRuntimePreset(preset);
    EXPECT_EQ(runtime.name, "Input correction");
    EXPECT_EQ(runtime.bands.size(), 1u);
    EXPECT_EQ(runtime.preamp, 6.0f);
    EXPECT_EQ(runtime.postAmpDb, -3.0f);
    EXPECT_TRUE(runtime.compressor.enabled);
    // From 2, 5, 0, 2 the unknown 5 and the repeated 2 go, then the missing 3 is appended, giving
    // 2, 0, 3.
    EXPECT_EQ(runtime.stageOrder, (std::vector<std::int32_t>{2, 0, 3}));

    preset.eqEnabled = false;
    preset.fxEnabled = false;
    runtime = makeInputRuntimePreset(preset);
    EXPECT_TRUE(runtime.bands.empty());
    EXPECT_EQ(runtime.preamp, 0.0f);
    EXPECT_EQ(runtime.postAmpDb, 0.0f);
    EXPECT_FALSE(runtime.compressor.enabled);
    // Hum removal depends on neither switch, so it stays on with its mains frequency.
    EXPECT_TRUE(runtime.humRemoval.enabled);
    EXPECT_EQ(runtime.humRemoval.mainsHz, 50.0f);
    preset.stageOrder = {1};
    // Dropping stage 1 leaves nothing, so all three stages are appended in default order.
    EXPECT_EQ(makeInputRuntimePreset(preset).stageOrder, (std::vector<std::int32_t>{0, 2, 3}));
}

TEST(InputChainDocument, HostileNumbersSaturate) {
    const InputCorrectionPreset read = readInputCorrectionPreset(
        {{"stageOrder", {1e300, -1e300}}, {"indicatorColorA", 1e300}, {"bands", {{{"type", 1e30}}}}});
    // Casting an out-of-range double to an integer is undefined in C++, so the reader must clamp
    // first. The minimum is spelled as a subtraction because 2147483648 does not fit an int.
    EXPECT_EQ(read.stageOrder, (std::vector<std::int32_t>{2147483647, -2147483647 - 1}));
    (void)read.bands.at(0).type;  // any value, but no undefined conversion
}

}  // namespace
}  // namespace zemb
