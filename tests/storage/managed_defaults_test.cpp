#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "storage/json_files.hpp"
#include "storage/managed_default_rules.hpp"
#include "storage/managed_defaults.hpp"
#include "storage/section_folders.hpp"
#include "storage_test_support.hpp"

namespace zemb::storage {
namespace {

using nlohmann::json;
using test::readBytes;
using test::snapshotTree;
using test::writeBytes;

std::string thrownMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

TEST(ManagedDefaultRules, SemVerFieldsAndMessages) {
    EXPECT_EQ(parseDefaultsSemVer("1.0.4"), (std::array<std::uint64_t, 3>{1, 0, 4}));
    EXPECT_EQ(parseDefaultsSemVer("18446744073709551615.0.0")[0], 18446744073709551615ull);
    for (const char* bad : {"1.0.04", "1.0.4-beta", "1..4", "1.0.+4", "18446744073709551616.0.0"})
        EXPECT_EQ(thrownMessage([&] { parseDefaultsSemVer(bad); }), "Invalid defaults SemVer") << bad;
    for (const char* count : {"1.0", "1.0.4.1", ""})
        EXPECT_EQ(thrownMessage([&] { parseDefaultsSemVer(count); }), "Defaults require three SemVer fields") << count;
}

TEST(ManagedDefaultRules, IdentitiesAndThemeFileNames) {
    EXPECT_TRUE(isValidManagedDefaultId("zembroline.defaults.theme"));
    EXPECT_TRUE(isValidManagedDefaultId("zembroline.a-1.b"));
    for (const char* bad : {"zembroline.", "zembroline.Defaults", "zembroline.a..b", "zembroline.a-.b", "zembroline.a-",
                            "other.defaults", "zembroline.a_b"})
        EXPECT_FALSE(isValidManagedDefaultId(bad)) << bad;
    EXPECT_FALSE(isValidManagedDefaultId("zembroline." + std::string(149, 'a')));
    EXPECT_TRUE(isValidManagedDefaultId("zembroline." + std::string(148, 'a')));

    EXPECT_TRUE(isPlainThemeFileName("x.json"));
    EXPECT_TRUE(isPlainThemeFileName(std::string(123, 'a') + ".json"));
    for (const std::string& bad : {std::string(".json"), std::string("a/b.json"), std::string(124, 'a') + ".json",
                                   std::string(".x.json"), std::string("x.txt"), std::string("a:b.json")})
        EXPECT_FALSE(isPlainThemeFileName(bad)) << bad;

    EXPECT_EQ(nativeThemeProblem({{"version", 1}, {"fonts", {{"body", {{"file", "a.ttf"}}}}}}), "");
    EXPECT_EQ(nativeThemeProblem(json::object()), "Unsupported native theme version");
    EXPECT_EQ(nativeThemeProblem({{"version", "1"}}), "Unsupported native theme version");
    EXPECT_EQ(nativeThemeProblem({{"version", 1}, {"fonts", json::array()}}), "Invalid native theme fonts");
    EXPECT_EQ(nativeThemeProblem({{"version", 1}, {"fonts", {{"body", {{"path", "/usr/share/fonts/a.ttf"}}}}}}),
              "Bundled fonts cannot carry machine-local paths");
}

json entry(const std::string& id, const std::string& area, const std::string& file, json value) {
    return {{"id", id}, {"area", area}, {"file", file}, {"value", std::move(value)}};
}

json theme() { return {{"version", 1}, {"colors", {{"accent", {{"r", 1}}}}}}; }

json fullEntries() {
    return json::array({
        entry("zembroline.defaults.graph-display", "Settings", "graph_display.json", {{"version", 5}}),
        entry("zembroline.defaults.theme", "Settings", "theme_settings.json", theme()),
        entry("zembroline.defaults.settings", "Settings", "app_settings.json", {{"startTab", "measurements"}}),
        entry("zembroline.themes.night", "Themes", "Night.json", theme()),
        entry("zembroline.defaults.source-calibration", "Measurements", "General/source-calibration.json",
              {{"schema", 3}}),
        entry("zembroline.defaults.input-correction", "InputCorrection", "General/starting_chain.json",
              {{"schema", 1}, {"stageOrder", {0, 2, 3}}, {"preampDb", -2.5}}),
        entry("zembroline.defaults.convolution", "SystemEQ", "General/starting_convolution.json",
              {{"schema", 1}, {"response", "Hall.wav"}}),
        entry("zembroline.defaults.targets", "Equalizer", "Targets/targets.json", json::array({"Harman"})),
        entry("zembroline.defaults.autoeq", "Equalizer", "Settings/auto_eq.json", {{"bands", 10}}),
    });
}

class ManagedDefaults : public test::StorageTest {
protected:
    std::filesystem::path install() const { return root() / "install"; }
    std::filesystem::path section(StorageSection s) const { return sectionPath(currentLocations(), s); }

    void writeBootstrap(const json& entries, const std::string& minApp = "1.0.0", const std::string& maxApp = "2.0.0",
                        json capabilities = json::array()) {
        const json bootstrap = {{"schema", 1},
                                {"contentApi", 1},
                                {"product", "zembroline"},
                                {"version", "3.1.0"},
                                {"compatibility",
                                 {{"contentApi", 1},
                                  {"requiredCapabilities", std::move(capabilities)},
                                  {"minApp", minApp},
                                  {"maxAppExclusive", maxApp}}},
                                {"entries", entries}};
        writeBytes(install() / "assets" / "content" / "bootstrap.json", bootstrap.dump());
    }

    bool seed(const ManagedDefaultReaders& readers = {}) {
        error = "stale";
        return seedManagedDefaults(install(), error, readers);
    }

    json processed(StorageSection s) const {
        return readJsonFile(section(s) / ".managed-defaults.json").value("processed", json::object());
    }

    std::string error;
};

TEST_F(ManagedDefaults, WithoutBootstrapNothingIsCreated) {
    EXPECT_TRUE(seed());
    EXPECT_EQ(error, "");
    EXPECT_FALSE(std::filesystem::exists(documentsRoot()));
}

TEST_F(ManagedDefaults, FirstInstallSeedsEveryDefaultAndRecordsIt) {
    writeBootstrap(fullEntries());
    std::vector<std::string> registryDocuments;
    ASSERT_TRUE(seed({[&](const json& value) { registryDocuments.push_back(value.dump()); }})) << error;
    EXPECT_EQ(registryDocuments, std::vector<std::string>{"{\"schema\":3}"});

    EXPECT_EQ(readJsonFile(section(StorageSection::Settings) / "app_settings.json")["startTab"], "measurements");
    EXPECT_EQ(readJsonFile(section(StorageSection::Settings) / "theme_settings.json"), theme());
    EXPECT_EQ(readJsonFile(section(StorageSection::Themes) / "Night.json"), theme());
    EXPECT_EQ(readJsonFile(section(StorageSection::Equalizer) / "Targets" / "targets.json"), json::array({"Harman"}));
    EXPECT_TRUE(std::filesystem::exists(section(StorageSection::InputCorrection) / "General" / "starting_chain.json"));
    EXPECT_TRUE(std::filesystem::exists(section(StorageSection::SystemEQ) / "General" / "starting_convolution.json"));
    EXPECT_FALSE(std::filesystem::exists(section(StorageSection::Settings) / "graph_display.json"));
    EXPECT_FALSE(std::filesystem::exists(section(StorageSection::Measurements)));

    EXPECT_EQ(processed(StorageSection::Settings),
              json({{"zembroline.defaults.settings", "seeded"}, {"zembroline.defaults.theme", "seeded"}}));
    EXPECT_EQ(processed(StorageSection::Equalizer),
              json({{"zembroline.defaults.autoeq", "seeded"}, {"zembroline.defaults.targets", "seeded"}}));
    EXPECT_EQ(readBytes(section(StorageSection::Themes) / ".managed-defaults.json"),
              "{\n  \"processed\": {\n    \"zembroline.themes.night\": \"seeded\"\n  },\n  \"schema\": 1\n}\n");
    EXPECT_TRUE(std::filesystem::exists(section(StorageSection::Themes) / ".managed-defaults.lock"));
}

TEST_F(ManagedDefaults, UserFilesStayAndDeletedDefaultsNeverReturn) {
    writeBytes(section(StorageSection::Settings) / "app_settings.json", "{\"mine\": true}");
    writeBootstrap(fullEntries());
    ASSERT_TRUE(seed()) << error;
    EXPECT_EQ(readBytes(section(StorageSection::Settings) / "app_settings.json"), "{\"mine\": true}");
    EXPECT_EQ(processed(StorageSection::Settings)["zembroline.defaults.settings"], "preserved-existing");

    std::filesystem::remove(section(StorageSection::Equalizer) / "Targets" / "targets.json");
    ASSERT_TRUE(seed()) << error;
    EXPECT_FALSE(std::filesystem::exists(section(StorageSection::Equalizer) / "Targets" / "targets.json"));
}

TEST_F(ManagedDefaults, LaterReleaseAddsOnlyDefaultsThatAreNotFirstInstallOnly) {
    writeBootstrap(json::array({fullEntries()[2]}));
    ASSERT_TRUE(seed()) << error;
    writeBootstrap(fullEntries());
    ASSERT_TRUE(seed()) << error;
    EXPECT_FALSE(std::filesystem::exists(section(StorageSection::InputCorrection) / "General" / "starting_chain.json"));
    EXPECT_EQ(processed(StorageSection::InputCorrection)["zembroline.defaults.input-correction"], "preserved-existing");
    EXPECT_EQ(processed(StorageSection::SystemEQ)["zembroline.defaults.convolution"], "preserved-existing");
    EXPECT_TRUE(std::filesystem::exists(section(StorageSection::Equalizer) / "Settings" / "auto_eq.json"));
}

TEST_F(ManagedDefaults, AnyBadEntryRefusesTheWholeBootstrapBeforeWriting) {
    // Each bad entry takes the place of the good one of the same identity, at the end of the list;
    // the duplicated settings identity is the one case that keeps both.
    const struct {
        json bad;
        std::string message;
    } cases[] = {
        {entry("zembroline.defaults.theme", "Settings", "theme_settings.json", {{"version", 2}}),
         "Unsupported native theme version"},
        {entry("Zembroline.x", "Themes", "x.json", theme()), "Invalid/duplicate managed-default identity"},
        {entry("zembroline.defaults.settings", "Settings", "app_settings.json", json::object()),
         "Invalid/duplicate managed-default identity"},
        {entry("zembroline.defaults.theme", "Settings", "input_bindings.json", theme()),
         "Unsupported settings default destination"},
        {entry("zembroline.x", "Themes", "../x.json", theme()),
         "Named theme file must be a plain file name in the Themes folder"},
        {entry("zembroline.x", "Themes", "Night.json", theme()), "Duplicate default destination"},
        {entry("zembroline.defaults.targets", "Equalizer", "Targets/targets.json", json::object()),
         "Default value has the wrong native shape"},
        {entry("zembroline.defaults.input-correction", "InputCorrection", "General/starting_chain.json",
               {{"schema", 1}, {"stageOrder", {0, 2}}}),
         "Unsupported Input Correction default"},
        {entry("zembroline.defaults.convolution", "SystemEQ", "General/starting_convolution.json",
               {{"schema", 1}, {"response", "../x.wav"}}),
         "Unsupported System EQ default"},
        {entry("zembroline.x", "Elsewhere", "x.json", json::object()), "Unsupported default storage area/destination"},
        {json{{"id", "zembroline.x"}, {"area", 5}, {"file", "x.json"}, {"value", 1}},
         "[json.exception.type_error.302] type must be string, but is number"},
    };
    for (const auto& c : cases) {
        json entries = json::array();
        const bool duplicate = c.message == "Invalid/duplicate managed-default identity";
        for (const json& good : fullEntries())
            if (duplicate || good["id"] != c.bad["id"]) entries.push_back(good);
        entries.push_back(c.bad);
        writeBootstrap(entries);
        EXPECT_FALSE(seed()) << c.message;
        EXPECT_EQ(error, c.message);
        for (const auto& [name, content] : snapshotTree(documentsRoot()))
            EXPECT_TRUE(name.ends_with(".lock") || content == "<folder>") << c.message << ": " << name;
    }
}

TEST_F(ManagedDefaults, CompatibilityRangeAndCapabilities) {
    writeBootstrap(fullEntries(), "1.0.4", "1.0.5");
    EXPECT_TRUE(seed()) << error;
    writeBootstrap(fullEntries(), "1.0.5", "2.0.0");
    EXPECT_FALSE(seed());
    EXPECT_EQ(error, "Bundled defaults are incompatible with this application release");
    writeBootstrap(fullEntries(), "1.0.0", "1.0.4");
    EXPECT_FALSE(seed());
    EXPECT_EQ(error, "Bundled defaults are incompatible with this application release");
    writeBootstrap(fullEntries(), "1.0.0", "2.0.0", json::array({"scripts"}));
    EXPECT_FALSE(seed());
    EXPECT_EQ(error, "Bundled defaults require unavailable content capabilities");
    writeBootstrap(fullEntries(), "1.0", "2.0.0");
    EXPECT_FALSE(seed());
    EXPECT_EQ(error, "Defaults require three SemVer fields");
}

TEST_F(ManagedDefaults, SourceRegistryReaderRefusalFailsTheCall) {
    writeBootstrap(fullEntries());
    EXPECT_FALSE(seed({[](const json&) { throw std::invalid_argument("Duplicate source: x"); }}));
    EXPECT_EQ(error, "Duplicate source: x");
    EXPECT_FALSE(std::filesystem::exists(section(StorageSection::Settings) / "app_settings.json"));
}

TEST_F(ManagedDefaults, LinkedSectionFolderIsRefused) {
    std::filesystem::create_directories(root() / "elsewhere");
    std::filesystem::create_directories(documentsRoot());
    std::filesystem::create_directory_symlink(root() / "elsewhere", section(StorageSection::Themes));
    writeBootstrap(fullEntries());
    EXPECT_FALSE(seed());
    EXPECT_EQ(error, "Linked managed-default path is not supported");
    EXPECT_TRUE(std::filesystem::is_empty(root() / "elsewhere"));
}

TEST_F(ManagedDefaults, PendingReceiptWithFilePresentBecomesPreserved) {
    writeBootstrap(json::array({fullEntries()[2]}));
    writeBytes(section(StorageSection::Settings) / ".managed-defaults.json",
               R"({"schema": 1, "processed": {"zembroline.defaults.settings": "seed-pending"}})");
    writeBytes(section(StorageSection::Settings) / "app_settings.json", "{\"x\": 1}");
    EXPECT_TRUE(seed()) << error;
    EXPECT_EQ(processed(StorageSection::Settings)["zembroline.defaults.settings"], "preserved-existing");
    EXPECT_EQ(readBytes(section(StorageSection::Settings) / "app_settings.json"), "{\"x\": 1}");
}

// An interrupted seeding whose file is gone keeps a possible deletion by the user: the default
// is never written, the other entries are applied, and every start reports it until the
// receipt is settled by hand.
TEST_F(ManagedDefaults, PendingReceiptWithFileGoneIsReportedAtEveryStartAndNeverRewritten) {
    writeBootstrap(json::array({fullEntries()[2], fullEntries()[1]}));
    writeBytes(section(StorageSection::Settings) / ".managed-defaults.json",
               R"({"schema": 1, "processed": {"zembroline.defaults.settings": "seed-pending"}})");
    for (int start = 0; start < 2; ++start) {
        EXPECT_FALSE(seed()) << start;
        EXPECT_EQ(error,
                  "Interrupted bundled default remains absent; preserving possible deletion. Review before restoring.");
        EXPECT_TRUE(std::filesystem::exists(section(StorageSection::Settings) / "theme_settings.json"));
        EXPECT_FALSE(std::filesystem::exists(section(StorageSection::Settings) / "app_settings.json"));
        EXPECT_EQ(processed(StorageSection::Settings)["zembroline.defaults.settings"], "seed-pending");
    }
}

TEST_F(ManagedDefaults, BadReceiptIsRefused) {
    writeBootstrap(fullEntries());
    writeBytes(section(StorageSection::Settings) / ".managed-defaults.json",
               R"({"schema": 1, "processed": {"zembroline.defaults.settings": "done"}})");
    EXPECT_FALSE(seed());
    EXPECT_EQ(error, "Invalid default receipt disposition");
    writeBytes(section(StorageSection::Settings) / ".managed-defaults.json", R"({"schema": 2, "processed": {}})");
    EXPECT_FALSE(seed());
    EXPECT_EQ(error, "Invalid defaults receipt");
}

TEST_F(ManagedDefaults, SecondSeederInThisProcessIsRefused) {
    writeBootstrap(fullEntries());
    const ManagedDefaultsLock held = lockManagedDefaults(section(StorageSection::Equalizer));
    EXPECT_FALSE(seed());
    EXPECT_EQ(error, "Another process is seeding this default collection");
    EXPECT_FALSE(std::filesystem::exists(section(StorageSection::Settings) / "app_settings.json"));
}

// Two processes seeding at once: while another copy holds a section's lock, this one writes nothing.
TEST_F(ManagedDefaults, SecondSeederInAnotherProcessIsRefusedUntilTheFirstEnds) {
    writeBootstrap(fullEntries());
    platform::SpawnOptions options;
    options.program = ZEMB_LOCK_HOLDER;
    options.arguments = {section(StorageSection::Themes).string(), root().string()};
    auto child = platform::spawnProcess(options);
    ASSERT_TRUE(child) << child.status().message;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only a broken holder takes this long
    while (!std::filesystem::exists(root() / "holder-ready") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(root() / "holder-ready"));

    EXPECT_FALSE(seed());
    EXPECT_EQ(error, "Another process is seeding this default collection");
    EXPECT_FALSE(std::filesystem::exists(section(StorageSection::Settings) / "app_settings.json"));
    EXPECT_FALSE(std::filesystem::exists(section(StorageSection::Settings) / ".managed-defaults.json"));

    writeBytes(root() / "holder-release", "1");
    const auto exit = child->waitForExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->exitCode, 0);
    EXPECT_TRUE(seed()) << error;
    EXPECT_TRUE(std::filesystem::exists(section(StorageSection::Settings) / "app_settings.json"));
}

}  // namespace
}  // namespace zemb::storage
