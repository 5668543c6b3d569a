// config.json of the System EQ with its convolution, crossfeed, bass-modulation and
// additional-processing blocks, the responses folder and the starting response.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "presets_test_support.hpp"
#include "system_eq_presets/system_eq_config.hpp"

namespace zemb {
namespace {

using nlohmann::json;
using testing_support::readFile;
using testing_support::TemporaryFolder;
using testing_support::writeFile;

// Each test gets a new fixture and with it an empty folder, so no config.json exists until the
// test writes one.
class SystemEqConfigFile : public ::testing::Test {
protected:
    TemporaryFolder folder;
    // The General folder is not created here; whoever writes the file first has to make it.
    std::filesystem::path path() const { return folder.path() / "General" / "config.json"; }
    // Puts the text on disk and returns the reader's verdict. The caller's config is passed on as
    // it is, because several tests check which earlier values survive.
    bool read(const std::string& text, SystemEqConfig& config) {
        writeFile(path(), text);
        return readSystemEqConfig(path(), config);
    }
};

// A missing file counts as success and leaves the record alone, unlike an empty file, which is a
// failure.
TEST_F(SystemEqConfigFile, MissingFileIsAFirstStart) {
    SystemEqConfig config;
    config.swapChannels = true;
    EXPECT_TRUE(readSystemEqConfig(path(), config));
    EXPECT_TRUE(config.swapChannels);
}

TEST_F(SystemEqConfigFile, EmptyObjectResetsTheAlwaysReplacedMembers) {
    SystemEqConfig config;
    config.swapChannels = true;
    config.crossfeed.amount = 0.5f;
    config.vibrolan.levelDb = -50;
    config.convolution.sourcePath = "b.wav";
    config.allowClippingOnPreview = true;
    config.importedConvolutions = {"a.wav"};
    // With no keys present, the swap switch, crossfeed and bass modulation return to their
    // defaults, while the clipping choice, the convolution and the imported list keep what the
    // record held.
    ASSERT_TRUE(read("{}", config));
    EXPECT_FALSE(config.swapChannels);
    EXPECT_EQ(config.crossfeed, CrossfeedSettings{});
    EXPECT_EQ(config.vibrolan, VibrolanSettings{});
    EXPECT_TRUE(config.allowClippingOnPreview);
    // The source path is appended because it was not in the list yet, so the selected response can
    // be found there.
    EXPECT_EQ(config.importedConvolutions, (std::vector<std::string>{"a.wav", "b.wav"}));
}

TEST_F(SystemEqConfigFile, FailedReadsChangeNothing) {
    // Among these, a version of 1.0 is refused just like a missing one because it is not an
    // integer, one incomplete block fails the whole document, and comments are not accepted as
    // JSON.
    const char* failing[] = {"[]",
                             "",
                             "{\"crossfeed\": {\"version\": 1.0, \"amount\": 0, \"lowHz\": 20, \"highHz\": 500}}",
                             "{\"crossfeed\": {\"amount\": 0, \"lowHz\": 20, \"highHz\": 500}}",
                             "{\"vibrolan\": {\"version\": 5}, \"swapChannels\": true}",
                             "{\"a\": 1",
                             "// comment\n{}"};
    for (const char* text : failing) {
        SystemEqConfig config;
        // Values other than the defaults, so that a reader which reset or filled the record before
        // noticing the error would be caught.
        config.swapChannels = true;
        config.convolution.wet = 0.25f;
        EXPECT_FALSE(read(text, config)) << text;
        EXPECT_TRUE(config.swapChannels) << text;
        EXPECT_EQ(config.convolution.wet, 0.25f);
    }
}

TEST_F(SystemEqConfigFile, ImportedListKeepsDocumentDuplicatesAndSkipsNonTexts) {
    SystemEqConfig config;
    // The number 3 is dropped, both "a" entries stay, and the source path "b" is added at the end.
    ASSERT_TRUE(read(R"({"importedConvolutions": ["a", 3, "a"], "convolution": {"sourcePath": "b"}})", config));
    EXPECT_EQ(config.importedConvolutions, (std::vector<std::string>{"a", "a", "b"}));
}

TEST_F(SystemEqConfigFile, WrongKindsInsideBlocksKeepTheMember) {
    SystemEqConfig config;
    config.convolution.wet = 0.5f;
    // These two blocks are read member by member, so a bad member is skipped and its neighbours
    // still load. A crossfeed or bass-modulation block with a bad member fails the document
    // instead.
    ASSERT_TRUE(read(R"({"convolution": {"wet": "loud", "volumeDb": -3, "enabled": 1, "type": 1e12},
                         "additionalProcessing": {"pitchCents": [], "tubeEnabled": true, "pitchSemitones": 2.9}})",
                     config));
    EXPECT_EQ(config.convolution.wet, 0.5f);
    EXPECT_EQ(config.convolution.volumeDb, -3.0f);
    // The number 1 is not taken as true; only a JSON boolean sets the switch.
    EXPECT_FALSE(config.convolution.enabled);
    // 1e12 does not fit in an int, so the type keeps its default.
    EXPECT_EQ(config.convolution.type, 0);
    EXPECT_TRUE(config.additionalProcessing.tubeEnabled);
    // A fraction is cut off, not rounded: 2.9 becomes 2.
    EXPECT_EQ(config.additionalProcessing.pitchSemitones, 2);
    EXPECT_EQ(config.additionalProcessing.pitchCents, 0.0f);
}

TEST_F(SystemEqConfigFile, OlderBassModulationKeyIsWrittenUnderTheNewOne) {
    SystemEqConfig config;
    ASSERT_TRUE(read(R"({"subtrellon": {"version": 5, "enabled": true, "differenceHz": 8, "carrierHz": 21000,
                       "levelDb": -40, "mode": 2, "followAudio": true, "bassLowHz": 25, "bassHighHz": 90,
                       "modulationDepthPercent": 40}})",
                     config));
    EXPECT_EQ(config.vibrolan.enabled, 1);
    // The bass limits are held as whole hundredths of a hertz, so 25 Hz in the document is 2500
    // here and is written as 25.0 again.
    EXPECT_EQ(config.vibrolan.bassLowHz, 2500);
    ASSERT_TRUE(writeSystemEqConfig(path(), config));
    const json written = json::parse(readFile(path()));
    EXPECT_FALSE(written.contains("subtrellon"));
    EXPECT_EQ(written["vibrolan"]["version"], 5);
    EXPECT_EQ(written["vibrolan"]["bassLowHz"], 25.0);
}

TEST_F(SystemEqConfigFile, WrittenKeyOrderAndRoundTrip) {
    SystemEqConfig config;
    config.convolution.wet = 0.3f;
    config.crossfeed = {0.5f, 20, 20000};
    config.swapChannels = true;
    config.additionalProcessing.pitchSemitones = -3;
    // Besides setting the source path, this switches the convolution on and adds the file to the
    // imported list, all of which the comparisons at the end cover.
    ASSERT_TRUE(config.selectConvolutionFile("/ir/Room.wav"));
    ASSERT_TRUE(writeSystemEqConfig(path(), config));
    const std::string text = readFile(path());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // 0.3 has no exact float, and widening the nearest one to a double gives these digits. Writing
    // them unrounded is what lets the value read back equal.
    EXPECT_NE(text.find("\"wet\": 0.30000001192092896"), std::string::npos);
    const json written = json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"additionalProcessing", "allowClippingOnPreview", "convolution",
                                              "crossfeed", "importedConvolutions", "swapChannels", "vibrolan"}));
    // The parsed object sorts its keys by itself, so the order in the file can only be seen in the
    // raw text.
    EXPECT_LT(text.find("\"additionalProcessing\""), text.find("\"vibrolan\""));

    // Starts from a default record, so values that match afterwards came from the file, unless
    // they were defaults to begin with.
    SystemEqConfig back;
    ASSERT_TRUE(readSystemEqConfig(path(), back));
    EXPECT_EQ(back.convolution, config.convolution);
    EXPECT_EQ(back.additionalProcessing, config.additionalProcessing);
    EXPECT_EQ(back.crossfeed, config.crossfeed);
    EXPECT_EQ(back.vibrolan, config.vibrolan);
    EXPECT_EQ(back.importedConvolutions, config.importedConvolutions);
    EXPECT_TRUE(back.swapChannels);
}

TEST_F(SystemEqConfigFile, InvalidEffectsAreNotWritten) {
    SystemEqConfig config;
    ASSERT_TRUE(writeSystemEqConfig(path(), config));
    const std::string before = readFile(path());
    // Just below the 20 Hz minimum.
    config.crossfeed.lowHz = 19;
    EXPECT_FALSE(writeSystemEqConfig(path(), config));
    // Restores the crossfeed, so that the next refusal can only come from the bass modulation,
    // whose level of -20 dB is too high.
    config.crossfeed = {};
    config.vibrolan.levelDb = -20;
    EXPECT_FALSE(writeSystemEqConfig(path(), config));
    // The effects must be validated before the file is touched: a refused save leaves the previous
    // document byte for byte.
    EXPECT_EQ(readFile(path()), before);
}

TEST_F(SystemEqConfigFile, StartingResponseAtTheFirstAndLaterStarts) {
    const auto responses = folder.path() / "Convolution responses";
    const auto starting = folder.path() / "General" / "starting_convolution.json";
    writeFile(starting, R"({"schema": 1, "response": "Room"})");
    SystemEqConfig first;
    // The switches of the starting document are taken even though its response cannot be found;
    // only the path stays empty.
    ASSERT_TRUE(openSystemEqConfig(path(), starting, responses, first));  // no response file yet
    EXPECT_TRUE(std::filesystem::exists(path()));                         // a first start leaves a document
    EXPECT_TRUE(first.convolution.sourcePath.empty());
    EXPECT_TRUE(first.convolution.crossover);

    writeFile(responses / "Room.wav", "ir");
    SystemEqConfig second;
    // The document left by the first start has no source path, so the response is still adopted
    // now that its file exists. It is selected but not switched on.
    ASSERT_TRUE(openSystemEqConfig(path(), starting, responses, second));
    EXPECT_EQ(second.convolution.sourcePath, (responses / "Room.wav").string());
    EXPECT_FALSE(second.convolution.enabled);
    SystemEqConfig stored;
    // Opening has also saved the adopted path, without a separate write by the caller.
    ASSERT_TRUE(readSystemEqConfig(path(), stored));
    EXPECT_EQ(stored.convolution.sourcePath, second.convolution.sourcePath);

    // A document that cannot be read is left as it is. Replacing it with defaults would destroy
    // settings that might still be recovered by hand.
    writeFile(path(), "[]");
    SystemEqConfig broken;
    EXPECT_FALSE(openSystemEqConfig(path(), starting, responses, broken));
    EXPECT_EQ(readFile(path()), "[]");
}

TEST(SystemEqConfig, SelectConvolutionFile) {
    SystemEqConfig config;
    // An empty path is refused before the switch is set.
    EXPECT_FALSE(config.selectConvolutionFile(""));
    EXPECT_FALSE(config.convolution.enabled);
    config.importedConvolutions = {"/ir/a.wav"};
    // A file already in the list is selected and switched on without being listed a second time.
    EXPECT_TRUE(config.selectConvolutionFile("/ir/a.wav"));
    EXPECT_TRUE(config.convolution.enabled);
    EXPECT_EQ(config.importedConvolutions.size(), 1u);
}

TEST(SystemEqConfig, ClippingDefaultIsTakenWhenARecordIsMade) {
    // The default is shared by the whole process and copied into a record at construction, so
    // changing it back does not alter the record already made. Leaving it at true would affect
    // records built by later tests.
    setAllowClippingOnPreviewDefault(true);
    const SystemEqConfig made;
    setAllowClippingOnPreviewDefault(false);
    EXPECT_TRUE(made.allowClippingOnPreview);
    EXPECT_FALSE(SystemEqConfig{}.allowClippingOnPreview);
}

// --- Effect blocks ----------------------------------------------------------------------------------

TEST(EffectSettings, CrossfeedValidityTable) {
    // Both ends of the ranges are allowed: 0 to 1 for the amount and 20 to 20000 Hz for the
    // frequencies. Low must be strictly below high, so 20 and 21 pass while 300 and 300 do not.
    // NaN has to be refused too, although it is neither below nor above a limit.
    const std::pair<CrossfeedSettings, bool> cases[] = {
        {{0.5f, 20, 20000}, true},
        {{0, 20, 500}, true},
        {{1, 20, 21}, true},
        {{0.5f, 19.9f, 20000}, false},
        {{0.5f, 20, 20000.5f}, false},
        {{1.01f, 20, 500}, false},
        {{0.5f, 300, 300}, false},
        {{-0.1f, 20, 500}, false},
        {{std::numeric_limits<float>::quiet_NaN(), 20, 500}, false},
    };
    for (const auto& [settings, valid] : cases) {
        EXPECT_EQ(settings.isValid(), valid) << settings.amount << " " << settings.lowHz << " " << settings.highHz;
        // Reading must agree with isValid. The block stays in memory, where NaN remains a number;
        // as text it would become null.
        EXPECT_EQ(readCrossfeedBlock(writeCrossfeedBlock(settings)).has_value(), valid);
    }
    EXPECT_FALSE(readCrossfeedBlock(json{{"version", 1}, {"amount", "0.5"}, {"lowHz", 20}, {"highHz", 500}}));
}

TEST(EffectSettings, VibrolanValidityTable) {
    // Starts from the valid defaults and applies a change, so that a failing row can be traced to
    // the members it sets.
    auto with = [](auto change) {
        VibrolanSettings s;
        change(s);
        return s;
    };
    // The frequencies apart from the carrier are in hundredths of a hertz: a threshold of 99 is
    // 0.99 Hz and 2001 is 20.01 Hz, each one step outside the range. The rows for level, depth and
    // masks likewise sit one step beyond a limit.
    const std::pair<VibrolanSettings, bool> cases[] = {
        {VibrolanSettings{}, true},
        {with([](auto& s) { s.harmonicMask = 8; }), false},
        {with([](auto& s) { s.thresholdHz = 99; }), false},
        {with([](auto& s) { s.thresholdHz = 2001; }), false},
        {with([](auto& s) { s.differenceHz = 0; }), false},
        {with([](auto& s) { s.modulationDepthPercent = 101; }), false},
        {with([](auto& s) { s.bassLowHz = 99; }), false},
        {with([](auto& s) { s.bassHighHz = s.bassLowHz; }), false},
        {with([](auto& s) { s.bassHighHz = 20001; }), false},
        {with([](auto& s) { s.levelDb = -81; }), false},
        {with([](auto& s) { s.levelDb = -29; }), false},
        {with([](auto& s) { s.followAudio = false; }), false},
        {with([](auto& s) { s.mode = 3; }), false},
        {with([](auto& s) { s.isolate = 2; }), false},
        {with([](auto& s) { s.pulseDepthPercent = 101; }), false},
        {with([](auto& s) {
             // Mode 0 may run without following the audio, which the default mode does not allow,
             // and then accepts a carrier of exactly 20000 Hz. One hertz less is refused in the
             // last mode 0 row.
             s.mode = 0;
             s.followAudio = false;
             s.carrierHz = 20000;
         }),
         true},
        {with([](auto& s) {
             // Following the audio stays on here, and 20020 Hz is then refused even though it is
             // above the 20000 Hz accepted without it.
             s.mode = 0;
             s.carrierHz = 20020;
         }),
         false},
        {with([](auto& s) {
             s.mode = 0;
             s.carrierHz = 19999;
             s.followAudio = false;
         }),
         false},
        {with([](auto& s) { s.carrierHz = std::numeric_limits<double>::infinity(); }), false},
    };
    int row = 0;
    for (const auto& [settings, valid] : cases) EXPECT_EQ(settings.isValid(), valid) << "row " << row++;
}

// Builds a block from the members shared by the versions tested here. Entries of extra are
// assigned by key, so they add members or override the shared ones.
json vibrolan(int version, json extra) {
    json b = {{"version", version}, {"enabled", true}, {"differenceHz", 8}, {"carrierHz", 21000}, {"levelDb", -40}};
    for (auto& [k, v] : extra.items()) b[k] = v;
    return b;
}

TEST(EffectSettings, VibrolanBlocksAndUpgrades) {
    EXPECT_EQ(readVibrolanBlock(writeVibrolanBlock(VibrolanSettings{})), VibrolanSettings{});

    // The members a version 5 block carries beyond the shared ones. The threshold is left out, and
    // the tests that need it add it.
    const json v5 = {
        {"mode", 2}, {"followAudio", true}, {"bassLowHz", 20}, {"bassHighHz", 100}, {"modulationDepthPercent", 30}};
    json threshold = v5;
    // Rounded from the number as read: 1.045 narrowed to a float first would give 104.
    for (auto [hz, stored] : {std::pair{12.345, 1235}, {1.045, 105}, {1.135, 114}}) {
        threshold["thresholdHz"] = hz;
        const auto read = readVibrolanBlock(vibrolan(5, threshold));
        ASSERT_TRUE(read) << hz;
        EXPECT_EQ(read->thresholdHz, stored) << hz;
    }
    threshold["thresholdHz"] = 12.345;
    const auto t = readVibrolanBlock(vibrolan(5, threshold));
    ASSERT_TRUE(t);
    // The threshold is stored as 1235 hundredths, so it is written as 12.35 and not as the 12.345
    // that was read.
    EXPECT_EQ(writeVibrolanBlock(*t)["thresholdHz"], 12.35);
    // The range is checked on the number as read. Rounding first would turn 0.999 into 100
    // hundredths and 20.001 into 2000 and let both through.
    for (double bad : {0.999, 20.001}) {
        threshold["thresholdHz"] = bad;
        EXPECT_FALSE(readVibrolanBlock(vibrolan(5, threshold))) << bad;
    }
    json fraction = vibrolan(5, v5);
    // The JSON library keeps 8 and 8.0 apart as integer and floating-point numbers, and only the
    // integer kind is accepted, for the version as well.
    fraction["differenceHz"] = 8.0;
    EXPECT_FALSE(readVibrolanBlock(fraction));
    json floatVersion = vibrolan(5, v5);
    floatVersion["version"] = 5.0;
    EXPECT_FALSE(readVibrolanBlock(floatVersion));

    // Version 3 in mode 1 loads switched off in mode 2 with the default bass band; it needs its cue gain.
    const json v3 = {{"mode", 1}, {"followAudio", true}, {"cueGainDb", 6}};
    const auto old = readVibrolanBlock(vibrolan(3, v3));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->enabled, 0);
    EXPECT_EQ(old->mode, 2);
    EXPECT_EQ(old->carrierHz, 21000);
    EXPECT_EQ(old->bassLowHz, 2000);
    EXPECT_EQ(old->bassHighHz, 10000);
    EXPECT_EQ(old->modulationDepthPercent, 30);
    // The same block as above without that one member, so the refusal can only come from its
    // absence.
    json noCue = v3;
    noCue.erase("cueGainDb");
    EXPECT_FALSE(readVibrolanBlock(vibrolan(3, noCue)));

    EXPECT_TRUE(readVibrolanBlock(vibrolan(1, {{"pulse", true}})));  // no harmonicMask: follows the audio
    EXPECT_FALSE(readVibrolanBlock(vibrolan(1, {{"pulse", true}, {"harmonicMask", 3}})));

    json mode0 = v5;
    mode0["mode"] = 0;
    // A version 5 block with these values is refused, not converted; the version 4 block below is
    // upgraded.
    EXPECT_FALSE(readVibrolanBlock(vibrolan(5, mode0)));
    json v4 = v5;
    v4["mode"] = 0;
    v4["followAudio"] = false;
    json v4block = vibrolan(4, v4);
    // Set after the block is built, because the helper fills in 21000. The upgrade then has a
    // carrier to change: it comes back at 21000 Hz in mode 2, following the audio and switched
    // off.
    v4block["carrierHz"] = 20000;
    const auto upgraded = readVibrolanBlock(v4block);
    ASSERT_TRUE(upgraded);
    EXPECT_EQ(upgraded->enabled, 0);
    EXPECT_EQ(upgraded->mode, 2);
    EXPECT_EQ(upgraded->carrierHz, 21000);
    EXPECT_TRUE(upgraded->followAudio);
}

TEST(EffectSettings, AdditionalProcessingBlockReadsOnlyWhatIsPresent) {
    AdditionalProcessingSettings s;
    // A value other than the default, so that a reader which reset absent members would be
    // noticed.
    s.tubeDriveDb = 9;
    readAdditionalProcessingSettings(json{{"pitchCents", -50}}, s);
    EXPECT_EQ(s.pitchCents, -50.0f);
    EXPECT_EQ(s.tubeDriveDb, 9.0f);
    AdditionalProcessingSettings back;
    readAdditionalProcessingSettings(writeAdditionalProcessingSettings(s), back);
    EXPECT_EQ(back, s);
    // The number of members written. A new setting has to be added to the writer and to this
    // count.
    EXPECT_EQ(writeAdditionalProcessingSettings(s).size(), 14u);
}

// --- Convolution settings and the responses folder ---------------------------------------------------

TEST(ConvolutionSettings, BlockWithOnlyWetChangesOnlyWet) {
    ConvolutionSettings s;
    s.sourcePath = "x.wav";
    // The source path was set before and must survive, since absent members are not reset.
    readConvolutionSettings(json{{"wet", 0.25}}, s);
    ConvolutionSettings expected;
    expected.sourcePath = "x.wav";
    expected.wet = 0.25f;
    EXPECT_EQ(s, expected);
    // Something other than an object is ignored without an exception and without a change.
    readConvolutionSettings(json("text"), s);
    EXPECT_EQ(s, expected);
    // All members are written, defaults included, so the count grows with each new setting.
    EXPECT_EQ(writeConvolutionSettings(s).size(), 15u);
}

TEST(ConvolutionResponses, ListingOrderAndImportedEntries) {
    TemporaryFolder folder;
    const auto responses = folder.path() / "Convolution responses";
    // The extension is matched without regard to case, so a.WAV is listed, while c.txt is not a
    // response.
    for (const char* name : {"b.wav", "A.flac", "c.txt", "a.WAV", "gone.wav"}) writeFile(responses / name, "x");
    // Created and then deleted, so the imported list below names a file that is missing from the
    // responses folder.
    std::filesystem::remove(responses / "gone.wav");
    const std::vector<std::string> imported = {"D:\\IR\\hall.wav", (responses / "gone.wav").string(), "",
                                               (responses / "b.wav").string()};
    // Files of the folder come first, followed by imported paths from elsewhere. The missing
    // gone.wav is dropped because it belongs to the folder, while hall.wav is kept although it
    // does not exist here either. The empty entry is skipped and b.wav is not repeated.
    const auto list = listConvolutionResponses(imported, responses);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(std::filesystem::path(list[0]).filename(), "A.flac");
    EXPECT_EQ(std::filesystem::path(list[1]).filename(), "a.WAV");
    EXPECT_EQ(std::filesystem::path(list[2]).filename(), "b.wav");
    EXPECT_EQ(list[3], "D:\\IR\\hall.wav");
    // A missing folder gives an empty list, not an error.
    EXPECT_TRUE(listConvolutionResponses({}, folder.path() / "missing").empty());
}

TEST(ConvolutionResponses, ImportNamesUpTo999) {
    TemporaryFolder folder;
    const auto responses = folder.path() / "Convolution responses";
    const auto source = folder.path() / "In" / "Room.wav";
    writeFile(source, "ir");
    std::string error;
    // Returns the path of the copy. A taken name gets a number in brackets, starting at 2.
    EXPECT_EQ(importConvolutionFile(source, responses, error), responses / "Room.wav");
    EXPECT_EQ(importConvolutionFile(source, responses, error), responses / "Room (2).wav");
    EXPECT_EQ(importConvolutionFile(source, responses, error), responses / "Room (3).wav");
    // The imports above used the plain name, 2 and 3, so this fills the rest up to the limit and
    // the next import finds no free name.
    for (int n = 4; n <= 999; ++n) writeFile(responses / ("Room (" + std::to_string(n) + ").wav"), "x");
    EXPECT_TRUE(importConvolutionFile(source, responses, error).empty());
    EXPECT_EQ(error, "Too many responses share that name");
    EXPECT_FALSE(std::filesystem::exists(responses / "Room (1000).wav"));

    // A file already in the folder is used as it is, however its path is spelled.
    const auto inside = folder.path() / "Convolution responses" / "." / "Room.wav";
    // The path comes back exactly as given, with its dot, so the check compares the files and not
    // the spelling.
    EXPECT_EQ(importConvolutionFile(inside, responses, error), inside);
    // The error still held the message of the refused import, so a success has to clear it.
    EXPECT_TRUE(error.empty());

    // A folder is refused with the same message as an unreadable file.
    EXPECT_TRUE(importConvolutionFile(folder.path() / "In", responses, error).empty());
    EXPECT_EQ(error, "The convolution file could not be read: " + (folder.path() / "In").string());
    EXPECT_TRUE(importConvolutionFile(folder.path() / "none.wav", responses, error).empty());
    // A FIFO or a link to a device at the name is refused at once, not waited on or copied without end.
    const auto fifo = folder.path() / "In" / "pipe.wav";
    // An ordinary open of a FIFO for reading blocks until a writer appears, so the kind of file
    // has to be known first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto zero = folder.path() / "In" / "zero.wav";
    std::filesystem::create_symlink("/dev/zero", zero);
    for (const auto& path : {fifo, zero}) {
        EXPECT_TRUE(importConvolutionFile(path, responses, error).empty());
        EXPECT_EQ(error, "The convolution file could not be read: " + path.string());
    }
    // Importing the file already in the folder must not have copied it onto itself, which could
    // have emptied it.
    EXPECT_EQ(readFile(responses / "Room.wav"), "ir");
}

TEST(ConvolutionResponses, StartingResponse) {
    TemporaryFolder folder;
    const auto responses = folder.path();
    writeFile(responses / "Room.wav", "x");
    const json doc = {{"schema", 1}, {"response", "Room"}};
    // The document names the response without its extension, and the lookup finds Room.wav in the
    // folder.
    const ConvolutionSettings s = startingConvolutionFromJson(doc, responses);
    EXPECT_EQ(s.sourcePath, (responses / "Room.wav").string());
    EXPECT_FALSE(s.enabled);
    EXPECT_TRUE(s.crossover && s.normalize && s.removePreLatency);
    // The name must match in case: "room" does not find Room.wav.
    EXPECT_TRUE(startingConvolutionFromJson(json{{"schema", 1}, {"response", "room"}}, responses).sourcePath.empty());
    // One fault discards the whole document, so not even the switches are taken: a different
    // schema number, an extra member, or a name that has a path separator, starts with a dot,
    // contains a colon, is empty or is 121 characters long.
    for (const json& bad :
         {json{{"schema", 2}, {"response", "Room"}}, json{{"schema", 1}, {"response", "Room"}, {"x", 1}},
          json{{"schema", 1}, {"response", "../x"}}, json{{"schema", 1}, {"response", ".hidden"}},
          json{{"schema", 1}, {"response", "a:b"}}, json{{"schema", 1}, {"response", ""}},
          json{{"schema", 1}, {"response", std::string(121, 'a')}}}) {
        const ConvolutionSettings plain = startingConvolutionFromJson(bad, responses);
        EXPECT_EQ(plain, ConvolutionSettings{}) << bad.dump();
    }

    ConvolutionSettings chosen;
    chosen.sourcePath = "other.wav";
    // A source path already set wins: nothing is changed and the result is false.
    EXPECT_FALSE(chosen.adoptStartingResponse(doc, responses));
    EXPECT_EQ(chosen.sourcePath, "other.wav");
    ConvolutionSettings fresh;
    fresh.wet = 0.5f;
    EXPECT_TRUE(fresh.adoptStartingResponse(doc, responses));
    // Adopting sets the path and the switches but leaves the wet level the record already had.
    EXPECT_EQ(fresh.wet, 0.5f);
    EXPECT_TRUE(fresh.crossover);

    setStartingConvolutionDefaults(doc);
    EXPECT_EQ(startingConvolutionDefaults(), doc);
    // These defaults are shared by the whole process, so null is put back to keep the document out
    // of later tests.
    setStartingConvolutionDefaults(nullptr);
}

}  // namespace
}  // namespace zemb
