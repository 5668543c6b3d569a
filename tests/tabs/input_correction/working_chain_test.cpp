/*
 * Plays a program restart by calling open() again inside one test, then checks that the page shows
 * the kept chain and that the microphone is sent that same chain. Edits go into the first tab,
 * usually followed by a statePass, and the next tab is compared with them. Comparison runs on JSON
 * values: one helper reduces what is stored, another what is heard. The last test leaves the page
 * out and checks the stored document itself.
 */
#include <fstream>

#include <nlohmann/json.hpp>

#include "storage/json_files.hpp"
#include "graph/microphone_presets.hpp"
#include "tab_fixture.hpp"
#include "tabs/input_correction/working_chain.hpp"
#include "tabs/input_correction/edited_chain.hpp"

namespace zemb::test {
namespace working_chain_cases {

// The parts of a runtime preset that decide the sound, as one comparable value.
nlohmann::json soundOf(const Preset& preset) {
    nlohmann::json bands = nlohmann::json::array();
    for (const EQBand& band : preset.bands)
        bands.push_back({static_cast<int>(band.type), band.freqHz, band.gainDb, band.q, band.enabled});
    const CompressorSettings& c = preset.compressor;
    const GateSettings& g = preset.gate;
    // The outer braces become a JSON object because each entry is a pair starting with a string.
    // The inner lists become arrays, so their values compare by position, band order included.
    return {{"preamp", preset.preamp},
            {"post", preset.postAmpDb},
            {"bands", bands},
            {"compressor", {c.enabled, c.thresholdDb, c.ratio, c.attackMs, c.releaseMs, c.kneeDb, c.makeupDb, c.mix}},
            {"gate", {g.enabled, g.thresholdDb, g.rangeDb, g.attackMs, g.holdMs, g.releaseMs, g.hysteresisDb}},
            {"hum", {preset.humRemoval.enabled, preset.humRemoval.mainsHz}},
            {"order", preset.stageOrder}};
}

// Covers stored state that a runtime preset drops: with the EQ off, makeRuntimePreset sends no
// bands, while the stored chain still has them.
nlohmann::json chainOf(const InputCorrectionTab& tab) {
    InputCorrectionPreset chain;
    tab.storeChainInto(chain);
    return writeInputWorkingChain(chain);
}

// The last thing the microphone was told: the page's chain, or a bypass when the chain does nothing.
void expectShownChainRuns(const InputCorrectionTab& tab, const FakeInputBackend& backend) {
    // Guards back() against an empty list. A fatal assertion here leaves this helper, not the
    // calling test.
    ASSERT_FALSE(backend.publications.empty());
    const Publication& last = backend.publications.back();
    EXPECT_EQ(last.endpointId, tab.selectedDeviceId());
    const bool active = hasEnabledStage(tab.editedChain().eqEnabled(), tab.editedChain().fxEnabled(),
                                        tab.editedChain().humRemoval().enabled);
    EXPECT_EQ(last.bypass, !active);
    if (active) {
        EXPECT_EQ(soundOf(last.preset), soundOf(tab.makeRuntimePreset(false)));
    }
}

using InputWorkingChainTest = InputTabTest;

TEST_F(InputWorkingChainTest, ARestartWithoutAPresetKeepsTheChainAndRunsWhatItShows) {
    InputCorrectionTab& first = open();
    // Nothing kept from an earlier run: the starting chain is shown, nothing is sent.
    EXPECT_TRUE(backend->publications.empty());

    first.editedChain().bands() = {EQBand{EQFilterType::Peaking, 2410.0f, -3.3f, 1.92f, true},
                                   EQBand{EQFilterType::HighShelf, 5810.0f, 1.7f, 0.71f, false}};
    first.editedChain().preampDb() = -2.41f;
    first.editedChain().postAmpDb() = 0.35f;
    first.editedChain().compressor().enabled = false;
    first.editedChain().compressor().ratio = 2.7f;
    first.editedChain().gate().thresholdDb = -51.3f;
    first.editedChain().humRemoval() = {true, 50.0f};
    // Moves the first stage to the end, {0, 2, 3} to {2, 3, 0}, which is why the compressor tile
    // comes first after the restart.
    ASSERT_TRUE(first.moveStage(0, 3));
    first.statePass(true, true);
    // Both values are taken before the next open(), so the later comparisons need nothing more
    // from the first tab.
    const nlohmann::json edited = chainOf(first);
    const nlohmann::json editedSound = soundOf(first.makeRuntimePreset(false));

    InputCorrectionTab& second = open();
    EXPECT_EQ(chainOf(second), edited);
    EXPECT_EQ(second.editedChain().stageTiles().front().title, "COMPRESSOR");
    expectShownChainRuns(second, *backend);
    EXPECT_EQ(soundOf(backend->publications.back().preset), editedSound);

    // An edit that ends with the program (no frame after it) is kept too.
    second.editedChain().eqEnabled() = false;
    InputCorrectionTab& third = open();
    EXPECT_FALSE(third.editedChain().eqEnabled());
    ASSERT_EQ(third.editedChain().bands().size(), 2u);
    // Hum removal came back switched on, so the chain still acts with the EQ off and a runtime is
    // expected, not a bypass.
    expectShownChainRuns(third, *backend);
}

TEST_F(InputWorkingChainTest, ASelectedPresetReturnsWithItsSavedChainAndRunsIt) {
    InputCorrectionTab& first = open();
    first.editedChain().bands() = {EQBand{EQFilterType::Peaking, 300.0f, 4.0f, 1.0f, true}};
    first.statePass(true, true);
    first.createPreset();
    first.editedChain().bands()[0].gainDb = -8.0f;
    first.statePass(true, true);
    ASSERT_TRUE(first.saveSelectedPreset());
    // The gain went from 4 to -8, which was saved, and now to 2. With a preset selected, reopening
    // must give -8, so an edit kept by a frame does not override the preset.
    first.editedChain().bands()[0].gainDb = 2.0f;  // unsaved
    first.statePass(true, true);

    InputCorrectionTab& second = open();
    ASSERT_EQ(second.editedChain().bands().size(), 1u);
    EXPECT_EQ(second.editedChain().bands()[0].gainDb, -8.0f);
    expectShownChainRuns(second, *backend);
    EXPECT_EQ(backend->publications.back().endpointId, "{mic-a}");
}

TEST(InputWorkingChainDocument, ReadsBackExactlyAndRefusesOtherShapes) {
    InputCorrectionPreset chain;
    chain.preampDb = 0.1f;
    chain.bands = {EQBand{EQFilterType::LowShelf, 5810.0f, 1.92f, 0.7071f, false}};
    chain.stageOrder = {3, 2, 0};
    chain.gate.enabled = true;
    const nlohmann::json written = writeInputWorkingChain(chain);
    // Goes through formatted text, so the number formatting is tested too: 0.1f and 0.7071f have
    // no exact binary form and must still come back as the same floats.
    const auto read = readInputWorkingChain(nlohmann::json::parse(formatJsonDocument(written)));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(writeInputWorkingChain(*read), written);
    EXPECT_EQ(read->bands[0].freqHz, 5810.0f);
    EXPECT_EQ(read->bands[0].q, 0.7071f);

    // Refused in turn: null, an array, a missing chain, another outer schema, a stage order
    // lacking one of the three stages, and a frequency given as text.
    for (const char* text : {R"(null)", R"([])", R"({"schema": 1})", R"({"schema": 2, "chain": {"schema": 1}})",
                             R"({"schema": 1, "chain": {"schema": 1, "stageOrder": [0, 2]}})",
                             R"({"schema": 1, "chain": {"schema": 1, "bands": [{"freq": "x"}]}})"}) {
        EXPECT_FALSE(readInputWorkingChain(nlohmann::json::parse(text)).has_value()) << text;
    }
}

}  // namespace working_chain_cases
}  // namespace zemb::test
