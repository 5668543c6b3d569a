// Which members of each settings record count when the tabs decide whether something changed:
// floats within 0.0005, identities, switches and choices exactly, derived members not at all.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system_eq_presets/settings_equality.hpp"

namespace zemb {
namespace settings_equality_test_cases {

// One edit of a copy and whether the copy must still compare equal to the original.
template <typename Record>
struct Edit {
    // Names the edit in the failure message, since the lambda itself cannot be printed.
    std::string what;
    // Changes the copy in place.
    std::function<void(Record&)> apply;
    // True for a change within the tolerance and for a member that the comparison leaves out.
    bool stillEqual;
};

// Each edit is applied to a fresh copy, so edits do not add up and a failure points at one member.
// Both argument orders are compared, which catches a comparison that is not symmetric.
template <typename Record>
void expectEdits(const Record& original, const std::vector<Edit<Record>>& edits) {
    // The original must equal itself, so it may not contain NaN; the tests that need a NaN
    // original compare it separately.
    EXPECT_TRUE(settingsEqual(original, original));
    for (const Edit<Record>& edit : edits) {
        Record copy = original;
        edit.apply(copy);
        EXPECT_EQ(settingsEqual(original, copy), edit.stillEqual) << edit.what;
        EXPECT_EQ(settingsEqual(copy, original), edit.stillEqual) << edit.what << " (swapped)";
    }
}

// The fields are type, frequency, gain, Q and enabled. This band and kShelf differ in the first
// four, so exchanging them in a list is a real change.
const EQBand kPeak{EQFilterType::Peaking, 1000.0f, 1.0f, 1.0f, true};
const EQBand kShelf{EQFilterType::LowShelf, 105.0f, 4.0f, 0.7f, true};

TEST(SettingsEquality, BandsAndBandLists) {
    // The frequency row works close to float precision: near 1000 Hz neighbouring floats are about
    // 0.00006 apart, so adding 0.0004 really moves the value by about 0.00043, still under 0.0005.
    // A much higher base frequency would round the step more coarsely and could upset the row.
    expectEdits<EQBand>(kPeak, {
                                   {"gain by 0.0004 dB", [](EQBand& b) { b.gainDb += 0.0004f; }, true},
                                   {"gain by 0.001 dB", [](EQBand& b) { b.gainDb += 0.001f; }, false},
                                   {"frequency by 0.0004 Hz", [](EQBand& b) { b.freqHz += 0.0004f; }, true},
                                   {"frequency by 0.01 Hz", [](EQBand& b) { b.freqHz += 0.01f; }, false},
                                   {"Q by 0.002", [](EQBand& b) { b.q += 0.002f; }, false},
                                   {"enabled", [](EQBand& b) { b.enabled = false; }, false},
                                   {"type", [](EQBand& b) { b.type = EQFilterType::Notch; }, false},
                                   {"NaN gain", [](EQBand& b) { b.gainDb = NAN; }, false},
                               });
    // Lists are compared position by position: ab and ba hold the same bands but are different
    // settings, and a is a mere prefix of ab, so the lengths have to be compared too.
    const std::vector<EQBand> ab{kPeak, kShelf}, ba{kShelf, kPeak}, a{kPeak};
    EXPECT_TRUE(settingsEqual(std::span<const EQBand>(ab), std::span<const EQBand>(ab)));
    EXPECT_FALSE(settingsEqual(std::span<const EQBand>(ab), std::span<const EQBand>(ba)));
    EXPECT_FALSE(settingsEqual(std::span<const EQBand>(ab), std::span<const EQBand>(a)));
    // NaN is near nothing, itself included, so a record holding one always counts as changed.
    EXPECT_FALSE(nearlyEqual(NAN, NAN, kSettingsTolerance));
    EXPECT_TRUE(nearlyEqual(1.0f, 1.0004f, kSettingsTolerance));
}

TEST(SettingsEquality, ChannelCorrections) {
    // The order is name, preamp, left bands, right bands. The left side needs two bands for the
    // edits that index leftBands[1] and swap the pair; the right side needs at least one.
    const ChannelCorrection original{"Channel Correction", -1.0f, {kPeak, kShelf}, {kShelf}};
    using C = ChannelCorrection;
    expectEdits<C>(original, {
                                 {"name's case", [](C& c) { c.name = "channel correction"; }, false},
                                 {"preamp by 0.0004", [](C& c) { c.preamp += 0.0004f; }, true},
                                 {"preamp by 0.01", [](C& c) { c.preamp += 0.01f; }, false},
                                 {"NaN preamp", [](C& c) { c.preamp = NAN; }, false},
                                 {"left gain by 0.0004", [](C& c) { c.leftBands[1].gainDb += 0.0004f; }, true},
                                 {"right gain by 0.01", [](C& c) { c.rightBands[0].gainDb += 0.01f; }, false},
                                 {"left order", [](C& c) { std::swap(c.leftBands[0], c.leftBands[1]); }, false},
                                 {"a right band more", [](C& c) { c.rightBands.push_back(kPeak); }, false},
                             });
    // Compares an object with itself. A shortcut that returned true for the same address or the
    // same bytes would break this.
    C nan = original;
    nan.preamp = NAN;
    EXPECT_FALSE(settingsEqual(nan, nan));
    // The first entries match, so only the length tells the two lists apart.
    const std::vector<C> one{original}, two{original, original};
    EXPECT_FALSE(settingsEqual(std::span<const C>(one), std::span<const C>(two)));
}

TEST(SettingsEquality, Presets) {
    Preset original;
    original.id = "main";
    original.name = "Main";
    original.preamp = -3.0f;
    original.bands = {kPeak, kShelf};
    // The colours start non-zero so that setting one to 0 counts as an edit.
    original.indicatorColorA = 0x112233ff;
    original.indicatorColorB = 0x445566ff;
    // Convolution, favourite, post-amp and compressor may change without making the preset
    // different, so code that must notice those has to compare them itself. Colours are whole
    // numbers compared exactly: 0x112233ff to 0x112234ff is one step in one byte and already
    // counts. Names are case-sensitive, "Main" against "main".
    expectEdits<Preset>(original, {
                                      {"preamp by 0.0004", [](Preset& p) { p.preamp += 0.0004f; }, true},
                                      {"preamp by 0.001", [](Preset& p) { p.preamp += 0.001f; }, false},
                                      {"convolution", [](Preset& p) { p.convolution.enabled = true; }, true},
                                      {"favourite", [](Preset& p) { p.favorite = true; }, true},
                                      {"post-amp", [](Preset& p) { p.postAmpDb = 6.0f; }, true},
                                      {"compressor", [](Preset& p) { p.compressor.enabled = true; }, true},
                                      {"colour A", [](Preset& p) { p.indicatorColorA = 0x112234ff; }, false},
                                      {"colour B", [](Preset& p) { p.indicatorColorB = 0; }, false},
                                      {"id", [](Preset& p) { p.id = "other"; }, false},
                                      {"name", [](Preset& p) { p.name = "main"; }, false},
                                      {"band gain by 0.001", [](Preset& p) { p.bands[0].gainDb += 0.001f; }, false},
                                      {"band order", [](Preset& p) { std::swap(p.bands[0], p.bands[1]); }, false},
                                  });
    Preset nan = original;
    nan.preamp = NAN;
    EXPECT_FALSE(settingsEqual(nan, nan));
}

TEST(SettingsEquality, ConvolutionIgnoresWhatTheProgramDerives) {
    // Everything but the two paths keeps its default, so a row expecting a difference depends on
    // that default: "normalize" assigns false and therefore needs a default of true, while
    // "enabled" needs false.
    ConvolutionSettings original;
    original.sourcePath = "Hall.wav";
    original.renderedPath = "rendered-1.wav";
    using S = ConvolutionSettings;
    // The rendered path and the three latencies are results of processing. If they counted,
    // rendering the same response again would look like a changed setting. The source path counts
    // exactly, so "Hall.wav" and "hall.wav" are two responses.
    expectEdits<S>(original, {
                                 {"rendered path", [](S& s) { s.renderedPath = "rendered-2.wav"; }, true},
                                 {"latency", [](S& s) { s.latencyMs = 12.0f; }, true},
                                 {"response latency", [](S& s) { s.irLatencyMs = 3.0f; }, true},
                                 {"engine latency", [](S& s) { s.engineLatencyMs = 9.0f; }, true},
                                 {"wet by 0.0004", [](S& s) { s.wet -= 0.0004f; }, true},
                                 {"wet by 0.01", [](S& s) { s.wet -= 0.01f; }, false},
                                 {"volume", [](S& s) { s.volumeDb = -1.0f; }, false},
                                 {"high-pass", [](S& s) { s.highPassHz = 20.0f; }, false},
                                 {"low-pass", [](S& s) { s.lowPassHz = 18000.0f; }, false},
                                 {"enabled", [](S& s) { s.enabled = true; }, false},
                                 {"source path", [](S& s) { s.sourcePath = "hall.wav"; }, false},
                                 {"type", [](S& s) { s.type = 1; }, false},
                                 {"slope", [](S& s) { s.slopeIndex = 3; }, false},
                                 {"crossover", [](S& s) { s.crossover = true; }, false},
                                 {"normalize", [](S& s) { s.normalize = false; }, false},
                                 {"pre-latency removal", [](S& s) { s.removePreLatency = true; }, false},
                             });
}

TEST(SettingsEquality, AdditionalProcessingAndCrossfeed) {
    using A = AdditionalProcessingSettings;
    // The edits start from default records. Rows that assign a fixed value, such as 0.5 for the
    // vinyl wear, hold only while the default lies further than the tolerance from it, so a
    // changed default may require another value here. Switches, modes and semitones are compared
    // exactly.
    expectEdits<A>(A{}, {
                            {"drive by 0.0004", [](A& a) { a.tubeDriveDb += 0.0004f; }, true},
                            {"drive by 0.01", [](A& a) { a.tubeDriveDb += 0.01f; }, false},
                            {"cents by 0.0004", [](A& a) { a.pitchCents += 0.0004f; }, true},
                            {"cents by 1", [](A& a) { a.pitchCents += 1.0f; }, false},
                            {"harmonics", [](A& a) { a.tubeHarmonics = 0.5f; }, false},
                            {"soft clip", [](A& a) { a.tubeSoftClip = 0.5f; }, false},
                            {"impedance amount", [](A& a) { a.impedanceAmount = 0.5f; }, false},
                            {"soundstage", [](A& a) { a.soundstageDepth = 0.5f; }, false},
                            {"wear", [](A& a) { a.vinylWear = 0.5f; }, false},
                            {"noise", [](A& a) { a.vinylNoise = 0.5f; }, false},
                            {"wow", [](A& a) { a.vinylWow = 0.5f; }, false},
                            {"tube", [](A& a) { a.tubeEnabled = true; }, false},
                            {"impedance mode", [](A& a) { a.impedanceMode = 1; }, false},
                            {"vinyl", [](A& a) { a.vinylEnabled = true; }, false},
                            {"semitones", [](A& a) { a.pitchSemitones = -1; }, false},
                            {"quality", [](A& a) { a.pitchQualityMode = 1; }, false},
                        });
    using X = CrossfeedSettings;
    // Only the amount is tried inside the tolerance. The low and high rows rely on defaults other
    // than 30 and 700 Hz.
    expectEdits<X>(X{}, {
                            {"amount by 0.0004", [](X& x) { x.amount += 0.0004f; }, true},
                            {"amount by 0.01", [](X& x) { x.amount += 0.01f; }, false},
                            {"low", [](X& x) { x.lowHz = 30.0f; }, false},
                            {"high", [](X& x) { x.highHz = 700.0f; }, false},
                        });
}

TEST(SettingsEquality, InputCorrectionBlocks) {
    using C = CompressorSettings;
    // One row per member, so a member forgotten in the comparison shows up as its own failure. A
    // member added to the record needs a row here as well, because nothing else in this test would
    // notice that it is ignored.
    expectEdits<C>(C{}, {
                            {"threshold by 0.0004", [](C& c) { c.thresholdDb += 0.0004f; }, true},
                            {"enabled", [](C& c) { c.enabled = true; }, false},
                            {"ratio", [](C& c) { c.ratio = 4.0f; }, false},
                            {"attack", [](C& c) { c.attackMs = 4.0f; }, false},
                            {"release", [](C& c) { c.releaseMs = 40.0f; }, false},
                            {"knee", [](C& c) { c.kneeDb = 2.0f; }, false},
                            {"makeup", [](C& c) { c.makeupDb = 2.0f; }, false},
                            {"mix", [](C& c) { c.mix = 0.5f; }, false},
                        });
    using G = GateSettings;
    // Hold appears twice: a step of 0.0004 ms must be overlooked, while setting 1 ms must count,
    // which needs a default that is not about 1 ms.
    expectEdits<G>(G{}, {
                            {"hold by 0.0004", [](G& g) { g.holdMs += 0.0004f; }, true},
                            {"enabled", [](G& g) { g.enabled = true; }, false},
                            {"threshold", [](G& g) { g.thresholdDb = -30.0f; }, false},
                            {"attack", [](G& g) { g.attackMs = 1.0f; }, false},
                            {"release", [](G& g) { g.releaseMs = 10.0f; }, false},
                            {"range", [](G& g) { g.rangeDb = -20.0f; }, false},
                            {"hold", [](G& g) { g.holdMs = 1.0f; }, false},
                            {"hysteresis", [](G& g) { g.hysteresisDb = 1.0f; }, false},
                        });
    using H = HumRemovalSettings;
    // The second row needs a default mains frequency other than 50 Hz, otherwise the assignment
    // would change nothing.
    expectEdits<H>(H{}, {
                            {"mains by 0.0004", [](H& h) { h.mainsHz += 0.0004f; }, true},
                            {"mains", [](H& h) { h.mainsHz = 50.0f; }, false},
                            {"enabled", [](H& h) { h.enabled = true; }, false},
                        });
}

}  // namespace settings_equality_test_cases
}  // namespace zemb
