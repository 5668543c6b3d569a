// Indexing recorded graph databases served by the local nginx, and merging catalogs into a
// registry.
#include "graph_databases/graph_indexing.hpp"
#include "graph_databases/graph_site_discovery.hpp"
#include "sources/source_registry_state.hpp"
#include "local_https_site.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace zemb {
namespace {

using testing::LocalHttpsSite;

class GraphIndexingTest : public ::testing::Test {
protected:
    void SetUp() override {
        site_ = LocalHttpsSite::shared(&whyNot_);
        if (site_ == nullptr) GTEST_SKIP() << whyNot_;
        saved_ = graphDirectorySettings();
        // The directory is read from the local site too: no test reaches beyond the machine.
        setGraphDirectorySettings({site_->url("/sites/directory.json"), "graphs.example"});
    }
    void TearDown() override {
        if (site_ != nullptr) setGraphDirectorySettings(saved_);
    }

    TextFetcher fetcher() { return testing::trustingFetcher(*site_, &asked_); }

    LocalHttpsSite* site_ = nullptr;
    std::string whyNot_;
    GraphDirectorySettings saved_;
    std::vector<std::string> asked_;
};

TEST_F(GraphIndexingTest, RecordedSiteIsIndexedEndToEnd) {
    const SourceCatalog catalog = indexGraphDatabase(site_->url("/sites/alpha/"), fetcher());
    ASSERT_EQ(catalog.error, "");
    const SourceRecord& source = catalog.source;
    EXPECT_EQ(source.url, site_->url("/sites/alpha/"));
    EXPECT_EQ(source.name, "Alpha Lab");
    EXPECT_EQ(source.rig, RigFamily::Iec711);
    EXPECT_EQ(source.rigLabel, "IEC 711 coupler, using Foam  tips");
    EXPECT_FALSE(source.inferred);
    EXPECT_EQ(source.evidence, "Source rig_description; category from source page description");
    EXPECT_EQ(source.category, DeviceKind::Iem);
    EXPECT_EQ(source.defaultTips, "foam");
    EXPECT_EQ(source.dataUrl, site_->url("/sites/alpha/data/"));
    EXPECT_EQ(source.samples, 16);
    EXPECT_EQ(source.channels, (std::vector<std::string>{"L", "R"}));
    EXPECT_EQ(source.nativeCalibrationHz, (std::vector<float>{20.0f, 1000.0f, 20000.0f}));
    EXPECT_EQ(source.nativeCalibrationDb, (std::vector<float>{-1.5f, 2.0f, -0.0f}));
    EXPECT_EQ(source.nativeCalibrationIdentity, nativeCalibrationIdentityOf(source));
    // The compact text hashed here was written out by hand and hashed independently.
    EXPECT_EQ(source.catalogBaseIdentity, "d132e2e1094b4b5d");
    EXPECT_EQ(source.catalogIdentity, catalogIdentityOf(source));
    EXPECT_NE(std::find(asked_.begin(), asked_.end(), site_->url("/sites/alpha/data/Alpha%20Cal.txt")), asked_.end());

    ASSERT_EQ(catalog.entries.size(), 4u);
    const CatalogEntry& first = catalog.entries[0];
    EXPECT_EQ(first.name, "Acme One (foam)");
    EXPECT_EQ(first.fileStem, "Acme One");
    EXPECT_EQ(first.variantLabel, "(foam)");
    EXPECT_EQ(first.modelKey, "acme one");
    EXPECT_EQ(first.driverType, DriverType::Dynamic);
    EXPECT_EQ(catalog.entries[1].name, "Acme One");
    EXPECT_EQ(catalog.entries[1].variantLabel, "");
    EXPECT_EQ(catalog.entries[2].model, "Two");
    EXPECT_EQ(catalog.entries[2].driverType, DriverType::BalancedArmature);
    EXPECT_EQ(catalog.entries[3].name, "Zed");
    EXPECT_EQ(catalog.entries[3].model, "");
}

TEST_F(GraphIndexingTest, TargetsAndPreferenceBoundsOfTheRecordedSite) {
    const SourceCatalog catalog = indexGraphDatabase(site_->url("/sites/alpha/"), fetcher());
    ASSERT_EQ(catalog.error, "");
    EXPECT_EQ(catalog.notes,
              (std::vector<std::string>{"Target unavailable: Missing One", "Preference bounds unavailable: Bounds B",
                                        "Preference bounds have incompatible frequency support: Bounds Crooked"}));
    ASSERT_EQ(catalog.targets.size(), 4u);
    const std::string id = sourceIdForUrl(site_->url("/sites/alpha/"));
    // In byte order of their names, each once, from whichever of the three places held it.
    EXPECT_EQ(catalog.targets[0].id, id + ":target:Diffuse Field");
    EXPECT_TRUE(catalog.targets[0].diffuseField);
    EXPECT_EQ(catalog.targets[1].name, "Harman IE 2019");
    EXPECT_TRUE(catalog.targets[1].diffuseField);  // the declared default
    EXPECT_EQ(catalog.targets[1].contentId, fnv1a64Hex("20 0\n1000 0\n3000 8\n20000 -5\n"));
    EXPECT_EQ(catalog.targets[2].name, "JM-1");
    EXPECT_FALSE(catalog.targets[2].diffuseField);
    EXPECT_EQ(catalog.targets[2].rig, RigFamily::Iec711);
    EXPECT_EQ(catalog.targets[2].category, DeviceKind::Iem);
    EXPECT_NE(std::find(asked_.begin(), asked_.end(), site_->url("/sites/alpha/data/targets/JM-1.txt")), asked_.end());

    const ReviewerTarget& bounds = catalog.targets[3];
    EXPECT_EQ(bounds.id, id + ":bounds:Bounds A");
    EXPECT_EQ(bounds.name, "Bounds A (preference bounds)");
    EXPECT_FALSE(bounds.diffuseField);
    // The two curves cross; the bounds never do. Rebased onto the declared diffuse-field target
    // (0 dB at 20 Hz and 1 kHz, -5 dB at 20 kHz).
    EXPECT_EQ(bounds.freqsHz, (std::vector<float>{20.0f, 1000.0f, 20000.0f}));
    EXPECT_EQ(bounds.lowerDb, (std::vector<float>{1.0f, 1.0f, -9.0f}));
    EXPECT_EQ(bounds.upperDb, (std::vector<float>{3.0f, 2.0f, -7.0f}));
    EXPECT_EQ(bounds.spl, (std::vector<float>{2.0f, 1.5f, -8.0f}));
}

TEST_F(GraphIndexingTest, SiteWithoutScriptProtectedDatabaseAndFailures) {
    const SourceCatalog plain = indexGraphDatabase(site_->url("/sites/gamma/"), fetcher());
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(plain.source.name, site_->url("/sites/gamma/"));
    EXPECT_EQ(plain.source.rig, RigFamily::Unknown);
    EXPECT_EQ(plain.source.evidence, "Rig not declared by source");
    EXPECT_EQ(plain.source.dataUrl, site_->url("/sites/gamma/data/"));
    EXPECT_EQ(plain.entries.size(), 1u);

    const SourceCatalog hidden = indexGraphDatabase(site_->url("/sites/delta/"), fetcher());
    ASSERT_EQ(hidden.error, "");
    EXPECT_TRUE(hidden.entries.empty());
    EXPECT_TRUE(hidden.source.measurementsProtected);
    EXPECT_EQ(hidden.source.name, "Delta Protected");
    EXPECT_EQ(hidden.source.channels, (std::vector<std::string>{"L", "R"}));  // a C channel is not taken
    EXPECT_EQ(hidden.notes,
              (std::vector<std::string>{
                  "This database protects its measurements, so they are not listed. Its targets are still available.",
                  "Native source calibration could not be downloaded"}));
    EXPECT_FALSE(hidden.source.catalogIdentity.empty());

    EXPECT_EQ(indexGraphDatabase("not an address", fetcher()).error, "Invalid source URL");
    const SourceCatalog missing = indexGraphDatabase(site_->url("/sites/none/"), fetcher());
    EXPECT_EQ(missing.error, "Cannot inspect source graph loader: HTTP 404 from " + site_->url("/sites/none/"));
    EXPECT_EQ(missing.source.url, site_->url("/sites/none/"));
    const SourceCatalog noBook = indexGraphDatabase(site_->url("/sites/beta/"), fetcher());
    EXPECT_EQ(noBook.error, "HTTP 404 from " + site_->url("/sites/beta/beta-data/phone_book.json"));
}

TEST(PhoneBook, ShapesSamplesAndRigStatements) {
    SourceCatalog catalog;
    parsePhoneBook(catalog, "https://example.org/graphs/", "{\"not\":\"an array\"}", "");
    EXPECT_EQ(catalog.error, "Source phone_book.json is not a valid catalog");
    EXPECT_EQ(catalog.source.url, "https://example.org/graphs/");

    parsePhoneBook(catalog, "https://example.org/headphones/iem/", "[]",
                   "rig_description = 'our coupler'\nx = 'Measured on: B&K 5128 with clone parts'\n");
    EXPECT_EQ(catalog.error, "");
    EXPECT_EQ(catalog.source.rig, RigFamily::Clone5128);
    EXPECT_EQ(catalog.source.rigLabel, "B&K 5128 with clone parts");
    EXPECT_EQ(catalog.source.evidence, "Source's explicit measurement-rig statement");
    EXPECT_EQ(catalog.source.category, DeviceKind::Iem);  // "/iem/" wins over "headphone"

    parsePhoneBook(catalog, "https://example.org/g/", "[]",
                   "watermark_text = 'GRAS 43AG'\npage_description='IEM and headphone'");
    EXPECT_EQ(catalog.source.rig, RigFamily::Gras);
    EXPECT_EQ(catalog.source.evidence, "Rig inferred from source watermark");
    EXPECT_TRUE(catalog.source.inferred);
    EXPECT_EQ(catalog.source.category, DeviceKind::Unknown);

}

// Brands and phones of another shape are passed over without a word; a driver type of another
// kind than text, or a declared value that is not UTF-8, ends the reading with the library's error.
TEST(PhoneBook, OddShapesArePassedOverAndValuesOfTheWrongKindEndTheReading) {
    struct Case {
        const char* name;
        std::string oddBrand;  // one more brand object, between two good ones
        std::vector<std::string> files;  // the file stems indexed, in order; none when it throws
        bool throws;
    };
    const Case cases[] = {
        {"driverType a number", R"({"name":"B","phones":[{"file":"x","driverType":3},{"file":"y"}]})", {}, true},
        {"driverType null", R"({"name":"B","phones":[{"file":"x","driverType":null}]})", {}, true},
        {"driverType a list", R"({"name":"B","phones":[{"file":"x","driverType":["Dynamic"]}]})", {}, true},
        {"driverType a number, name after the phones",
         R"({"phones":[{"file":"x","name":"M"},{"file":"w","driverType":7}],"name":"B"})", {}, true},
        {"driverType a number of a phone without files", R"({"name":"B","phones":[{"file":[],"driverType":3}]})",
         {"a", "z"}, false},
        {"phones an object", R"({"name":"B","phones":{"p":{"file":"x","driverType":3}}})", {"a", "z"}, false},
        {"phones a text, after the phones of a nameless brand", R"({"phones":"x"})", {"a", "z"}, false},
        {"lists of texts stay readable", R"({"name":["B"],"phones":[{"file":["x","w"],"name":[]}]})",
         {"a", "x", "w", "z"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string book = R"([{"name":"A","phones":[{"file":"a","driverType":"Dynamic"}]},)" + c.oddBrand +
                                 R"(,{"name":"Z","phones":[{"file":"z"}]}])";
        SourceCatalog catalog;
        if (c.throws) {
            EXPECT_THROW(parsePhoneBook(catalog, "https://example.org/g/", book, ""), nlohmann::json::type_error);
            continue;
        }
        parsePhoneBook(catalog, "https://example.org/g/", book, "");
        EXPECT_EQ(catalog.error, "");
        std::vector<std::string> files;
        for (const CatalogEntry& entry : catalog.entries) files.push_back(entry.fileStem);
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(catalog.notes, std::vector<std::string>{});
        EXPECT_FALSE(catalog.source.catalogIdentity.empty());
    }

    // A text that stops being JSON is no catalog, whatever came before.
    SourceCatalog catalog;
    parsePhoneBook(catalog, "https://example.org/g/", R"([{"name":"B","phones":[{"file":"x","driverType":3}]},)", "");
    EXPECT_EQ(catalog.error, "Source phone_book.json is not a valid catalog");

    // A declared value of the identity that is not UTF-8 cannot be written.
    EXPECT_THROW(parsePhoneBook(catalog, "https://example.org/g/", "[]", "DIR = 'd\xff/'"), nlohmann::json::type_error);
}

// A name, suffix or file of another kind than text reads as no text, as an absent one does: the
// phone stays listed with an empty brand, model or variant, and nothing is noted.
TEST(PhoneBook, TextFieldsOfAnotherKindReadAsNoText) {
    struct Case {
        const char* name;
        std::string oddBrand;  // one more brand object, between two good ones
        std::vector<std::string> entries;  // brand|model|file stem|variant of each entry, in order
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"brand name null", R"({"name":null,"phones":[{"file":"x","name":"M"}]})", {"|M|x|"}, {}},
        {"brand name a number", R"({"name":12,"phones":[{"file":"x","name":"M"}]})", {"|M|x|"}, {}},
        {"brand name a list of numbers", R"({"name":[1,2],"phones":[{"file":"x"}]})", {"||x|"}, {}},
        {"phone name an object", R"({"name":"B","phones":[{"file":"x","name":{}}]})", {"B||x|"}, {}},
        {"phone name a list of numbers", R"({"name":"B","phones":[{"file":"x","name":[3]}]})", {"B||x|"}, {}},
        {"suffix true", R"({"name":"B","phones":[{"file":"x","suffix":true,"name":"M"}]})", {"B|M|x|"}, {}},
        {"suffix a number, name after the phones",
         R"({"phones":[{"file":"x","name":"M","suffix":"L"},{"file":"w","suffix":7}],"name":"B"})",
         {"B|M|x|L", "B||w|"},
         {}},
        {"file a number gives no entry", R"({"name":"B","phones":[{"file":5},{"file":"y"}]})", {"B||y|"}, {}},
    };
    for (const Case& c : cases) {
        SourceCatalog catalog;
        parsePhoneBook(catalog, "https://example.org/g/",
                       R"([{"name":"A","phones":[{"file":"a","name":"1"}]},)" + c.oddBrand +
                           R"(,{"name":"Z","phones":[{"file":"z","name":"2"}]}])",
                       "");
        EXPECT_EQ(catalog.error, "") << c.name;
        std::vector<std::string> entries;
        for (const CatalogEntry& entry : catalog.entries)
            entries.push_back(entry.brand + "|" + entry.model + "|" + entry.fileStem + "|" + entry.variantLabel);
        std::vector<std::string> expected = {"A|1|a|"};
        expected.insert(expected.end(), c.entries.begin(), c.entries.end());
        expected.push_back("Z|2|z|");
        EXPECT_EQ(entries, expected) << c.name;
        EXPECT_EQ(catalog.notes, c.notes) << c.name;
    }
}

// A phone book nested far deeper than any real one gives a note, not an empty catalog in silence;
// the brands beside the nesting are read, and with none beside it nothing could be read.
TEST(PhoneBook, ANestingFarDeeperThanAnyPhoneBookIsNoted) {
    const std::size_t depth = 200000;
    for (const std::string& prefix : {std::string(), std::string(R"({"name":"A","phones":[{"file":"a"}]},)")}) {
        SourceCatalog catalog;
        parsePhoneBook(catalog, "https://example.org/g/",
                       "[" + prefix + std::string(depth, '[') + std::string(depth, ']') + "]", "");
        EXPECT_EQ(catalog.error, prefix.empty() ? "No phone could be read from the phone book. Skipped brand 1 in the "
                                                  "phone book: it is a list, not an object."
                                                : "");
        EXPECT_EQ(catalog.entries.size(), prefix.empty() ? 0u : 1u);
        EXPECT_EQ(catalog.notes, std::vector<std::string>{"The phone book nests lists or objects more than 32 levels "
                                                          "deep; nothing below that depth was read."});
    }
}

// A phone book of which no phone can be read is no catalog: the index fails with the reason the
// first entry was passed over, whether the format lets it pass with a note or without. An empty
// list has nothing to pass over, and a database that protects its measurements lists none.
TEST(PhoneBook, APhoneBookOfWhichNoPhoneCanBeReadSaysWhy) {
    std::string zeros = "[0";
    for (int i = 1; i < 30000000; ++i) zeros += ",0";
    zeros += "]";
    const std::size_t depth = 10000000;
    struct Case {
        const char* name;
        std::string book;
        const char* config;
        std::string error;  // after "No phone could be read from the phone book. "; empty: none
    };
    const Case cases[] = {
        {"wrong kinds everywhere, no file to read a driver type for",
         R"([{"name":1,"phones":[{"name":2,"file":3,"suffix":4,"driverType":5}]}])", "",
         "Skipped phone 1 of brand 1 in the phone book: its file is a number, not a text."},
        {"a file of another kind", R"([{"name":"B","phones":[{"file":{"x":"y"}}]}])", "",
         "Skipped phone 1 of B in the phone book: its file is an object, not a text."},
        {"30 million zeros", std::move(zeros), "", "Skipped brand 1 in the phone book: it is a number, not an object."},
        {"10 million nested empty lists", std::string(depth, '[') + std::string(depth, ']'), "",
         "Skipped brand 1 in the phone book: it is a list, not an object."},
        {"a brand without phones", R"([{"name":"B"},{"name":"C","phones":[]}])", "",
         "Skipped B in the phone book: it has no phones."},
        {"phones that are no objects, then one without a file", R"([{"name":"B","phones":[7,{"name":"M"}]}])", "",
         "Skipped phone 1 of B in the phone book: it is a number, not an object."},
        {"a phone without a file", R"([{"name":"B","phones":[{"name":"M"}]}])", "",
         "Skipped phone 1 of B in the phone book: it has no file."},
        {"phones that are no list", R"([{"name":"B","phones":{"file":"x"}}])", "",
         "Skipped B in the phone book: its phones is an object, not a list."},
        {"an empty list", "[]", "", ""},
        {"a protected database", R"([{"name":"B"}])", "protected_measurements = 'true'", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceCatalog catalog;
        parsePhoneBook(catalog, "https://example.org/g/", c.book, c.config);
        EXPECT_EQ(catalog.error, c.error.empty() ? "" : "No phone could be read from the phone book. " + c.error);
        EXPECT_TRUE(catalog.entries.empty());
    }
}

// A site served from memory: num_samples is clamped to 1..16 without a word, one past the 32-bit
// range ends the index with the conversion's error, a driver type of the wrong kind with the
// library's, and one index downloads a bounded number of bytes.
TEST(GraphIndexing, DeclaredCountsAndValuesOfTheWrongKindAndTheDownloadBound) {
    const std::string site = "https://example.org/iem/";
    const std::string goodBook = R"([{"name":"B","phones":[{"file":"x","driverType":"Dynamic"},{"file":"y"}]}])";
    struct Case {
        const char* name;
        std::string config;
        std::string book;
        int samples;        // when it indexes
        const char* error;  // the index's error, or the exception's message
    };
    const Case cases[] = {
        {"num_samples 0", "num_samples = 0;", goodBook, 1, ""},
        {"num_samples 99", "num_samples = 99;", goodBook, 16, ""},
        {"num_samples at the 32-bit bound", "num_samples = 2147483647;", goodBook, 16, ""},
        {"num_samples past the 32-bit bound", "num_samples = 2147483648;", goodBook, 0, "stoi argument out of range"},
        {"num_samples of twenty digits", "num_samples = 99999999999999999999;", goodBook, 0,
         "stoi argument out of range"},
        {"a driver type of the wrong kind", "num_samples = 2;",
         R"([{"name":"B","phones":[{"file":"x","driverType":7},{"file":"y"}]}])", 0,
         "[json.exception.type_error.302] type must be string, but is number"},
        {"a data folder that is not UTF-8", "DIR = 'data\xff/';", goodBook, 0,
         "[json.exception.type_error.316] invalid UTF-8 byte at index 4: 0xFF"},
        {"the download bound", "", std::string(65u * 1024 * 1024, ' '), 0,
         "The database's files together exceed 64 MiB, so the rest was not downloaded."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> files = {
            {site, "<script src='config.js'></script>"},
            {site + "config.js", c.config},
        };
        const TextFetcher fetcher = [&files, &c](const TextFetchRequest& request) {
            TextFetchResult result;
            const auto found = files.find(request.url);
            if (request.url.ends_with("/phone_book.json"))
                result.text = c.book;  // wherever the declared folder puts it
            else if (found == files.end())
                result.error = "HTTP 404 from " + request.url;
            else
                result.text = found->second;
            return result;
        };
        std::string error;
        SourceCatalog catalog;
        try {
            catalog = indexGraphDatabase(site, fetcher);
            error = catalog.error;
        } catch (const std::exception& thrown) {
            error = thrown.what();
        }
        EXPECT_EQ(error, c.error);
        if (!*c.error) {
            EXPECT_EQ(catalog.source.samples, c.samples);
            EXPECT_EQ(catalog.entries.size(), 2u);
            EXPECT_EQ(catalog.notes, std::vector<std::string>{});
        }
    }
}

// A site whose configuration is not in a script named "config": an inline script is read, and a
// configuration that cannot be found or is cut short is named in a note, never lost in silence.
TEST(GraphIndexing, ConfigurationsOutsideAConfigScriptAreReadOrNoted) {
    const std::string site = "https://example.org/iem/";
    const std::string declarations =
        "siteTitle = 'Hidden Lab'; rig_description = 'B&K 5128'; page_description = 'IEM graphs';";
    std::string nine;
    for (int i = 1; i <= 9; ++i) nine += "<script src='config" + std::to_string(i) + ".js'></script>";
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // beside the phone book
        const char* title;                         // the source's name; empty: the site address
        RigFamily rig;
        std::vector<std::string> notes;
    };
    const std::string noConfig =
        "No configuration script of the site could be read (none is named \"config\" on its page), so the "
        "database's rig, category and targets are not known from it.";
    const Case cases[] = {
        {"a script named otherwise",
         {{site, "<script src='js/settings.js'></script>"}, {site + "js/settings.js", declarations}},
         "",
         RigFamily::Unknown,
         {noConfig}},
        {"declared in the page", {{site, "<html><script type='text/javascript'>" + declarations + "</script>"}},
         "Hidden Lab",
         RigFamily::Bk5128,
         {}},
        {"the ninth config script",
         {{site, nine}, {site + "config1.js", "var theme = 'dark';"}, {site + "config9.js", declarations}},
         "",
         RigFamily::Unknown,
         {"The site's page names more than 8 configuration scripts; only the first 8 were read, so some of the "
          "database's settings may be missing."}},
        {"a config script", {{site, "<script src='config.js'></script>"}, {site + "config.js", declarations}},
         "Hidden Lab",
         RigFamily::Bk5128,
         {}},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> files = c.files;
        files[site + "data/phone_book.json"] = R"([{"name":"B","phones":[{"file":"x"}]}])";
        const TextFetcher fetcher = [&files](const TextFetchRequest& request) {
            TextFetchResult result;
            const auto found = files.find(request.url);
            if (found == files.end())
                result.error = "HTTP 404 from " + request.url;
            else
                result.text = found->second;
            return result;
        };
        const SourceCatalog catalog = indexGraphDatabase(site, fetcher);
        ASSERT_EQ(catalog.error, "") << c.name;
        EXPECT_EQ(catalog.source.name, *c.title ? c.title : site) << c.name;
        EXPECT_EQ(catalog.source.rig, c.rig) << c.name;
        EXPECT_EQ(catalog.notes, c.notes) << c.name;
        EXPECT_EQ(catalog.entries.size(), 1u) << c.name;
    }
}

TEST(CatalogMerge, SourcesModelsAndTargetsFollowTheCatalog) {
    SourceRegistryState state;
    SourceCatalog failed;
    failed.error = "broken";
    failed.source.url = "https://example.org/db/";
    const TargetRefreshCounts none = upsertSourceRecord(state, failed);
    EXPECT_EQ(none.added + none.updated + none.removed, 0);
    EXPECT_TRUE(state.sources.empty());

    SourceCatalog catalog;
    parsePhoneBook(catalog, "https://example.org/db/",
                   "[{\"name\":\"B\",\"phones\":[{\"name\":\"M\",\"file\":\"B M\"}]}]", "rig_description='IEC 711'");
    ReviewerTarget target;
    target.id = "t1";
    target.contentId = "c1";
    catalog.targets.push_back(target);
    EXPECT_EQ(upsertSourceRecord(state, catalog).added, 1);
    ASSERT_EQ(state.sources.size(), 1u);
    EXPECT_EQ(state.targets.at(0).rig, RigFamily::Iec711);

    CalibrationModel model;
    model.sourceUrl = "https://example.org/db/";
    state.models.push_back(model);
    // The same catalog again keeps the models and changes no target.
    const TargetRefreshCounts again = upsertSourceRecord(state, catalog);
    EXPECT_EQ(again.added + again.updated, 0);
    EXPECT_EQ(state.models.size(), 1u);

    // The user's own facts stay; a changed catalog drops the models that used the source.
    state.sources[0].metadataOverridden = true;
    state.sources[0].category = DeviceKind::Headphone;
    state.targets[0].metadataOverridden = true;
    state.targets[0].category = DeviceKind::Headphone;
    parsePhoneBook(catalog, "https://example.org/db/",
                   "[{\"name\":\"B\",\"phones\":[{\"name\":\"N\",\"file\":\"B N\"}]}]", "rig_description='B&K 5128'");
    target.contentId = "c2";
    catalog.targets = {target};
    EXPECT_EQ(upsertSourceRecord(state, catalog).updated, 1);
    EXPECT_TRUE(state.models.empty());
    EXPECT_EQ(state.sources[0].rig, RigFamily::Iec711);
    EXPECT_EQ(state.sources[0].category, DeviceKind::Headphone);
    EXPECT_TRUE(state.sources[0].metadataOverridden);
    EXPECT_TRUE(state.targets[0].metadataOverridden);
    EXPECT_EQ(state.targets[0].category, DeviceKind::Headphone);
    EXPECT_EQ(state.targets[0].contentId, "c2");
}

}  // namespace
}  // namespace zemb
