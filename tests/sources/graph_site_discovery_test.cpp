// Reading graph-database sites: the script scanners, address resolution, discovery of the
// recorded site over the local nginx, and the site directory.
#include "local_https_site.hpp"
#include "graph_databases/graph_site_discovery.hpp"
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace zemb {
namespace {

using testing::LocalHttpsSite;

// The rows fix where a key counts. It may stand at the start of the text or after white space, but
// "MY_DIR" and "{DIR" do not match, because another character touches the key. Blanks, tabs and
// line breaks may surround the equals sign or colon. The value must be quoted and stay on one
// line, and the first declaration wins. Either kind of quote closes it, so 'x" gives x.
TEST(ScriptScanning, DeclaredValuesFollowTheKeyRules) {
    const struct {
        const char* text;
        // An empty text stands for "nothing found", so a key declared as '' cannot be told apart
        // from a key that is not declared.
        const char* expected;
    } rows[] = {
        {"const DIR = 'data/';", "data/"},
        {"x=1, DIR: \"data/\"", "data/"},
        {"DIR='first' DIR='second'", "first"},
        {"MY_DIR = 'x'", ""},
        {"DIR = x", ""},
        {"{DIR:'data/'}", ""},
        {"DIR = ''", ""},
        {"DIR = 'broken\nvalue'", ""},
        {"DIR = 'x\"", "x"},
        {"\tDIR\n=\n'tabbed'", "tabbed"},
    };
    // The script text is printed on failure because the rows carry no names.
    for (const auto& row : rows) EXPECT_EQ(configValue(row.text, "DIR"), row.expected) << row.text;
}

TEST(ScriptScanning, CommentsGoButQuotedTextStays) {
    // A comment shrinks to one blank, which joins the blank before it, and the line break that
    // ends it stays.
    EXPECT_EQ(stripScriptComments("a // DIR='x'\nb"), "a  \nb");
    // A block comment that spans lines leaves a blank and its line break, so text after it does
    // not move up to the line before.
    EXPECT_EQ(stripScriptComments("a /* x\ny */b"), "a  \nb");
    // The slashes inside the quotes are part of an address. Treating them as a comment would cut
    // the value at "https:".
    EXPECT_EQ(stripScriptComments("u = 'https://x//y' // c"), "u = 'https://x//y'  ");
    // The escaped quote does not close the text, so the slashes after it are still quoted. A block
    // comment that is never closed runs to the end and becomes one blank.
    EXPECT_EQ(stripScriptComments("s = \"a\\\"//b\" /* open"), "s = \"a\\\"//b\"  ");
    // Backticks protect their contents too. Otherwise this comment mark would swallow the rest of
    // the script.
    EXPECT_EQ(stripScriptComments("t = `/*`; x"), "t = `/*`; x");
    // Stripping has to come before the lookup: in the raw text the commented "DIR = 'no'" stands
    // first, follows a blank, and would win.
    EXPECT_EQ(configValue(stripScriptComments("// DIR = 'no'\n/* DIR='no' */ DIR = 'yes'"), "DIR"), "yes");
}

// Single and double quotes are interchangeable in quotedStrings: in the second list, the last ", "
// runs from the single quote after a to the double quote before b.
TEST(ScriptScanning, QuotedListsAndScriptTags) {
    EXPECT_EQ(quotedStrings("'L', 'R'"), (std::vector<std::string>{"L", "R"}));
    // An empty quoted text pairs its closing quote with the next opening one.
    EXPECT_EQ(quotedStrings("['', 'a', \"b']"), (std::vector<std::string>{", ", ", "}));
    EXPECT_EQ(quotedStrings("'unterminated"), std::vector<std::string>{});
    // Tags and file names match in any letter case, but the reference keeps its spelling. A script
    // whose address lacks "config" is left out (a.js). In the third tag data-src counts and the
    // later src does not add other.js, and in the last one a ">" inside the quotes does not end
    // the tag.
    EXPECT_EQ(configScriptReferences("<script src=\"a.js\"></script><SCRIPT SRC='js/Config.JS'>"
                                     "<script data-src=\"my-config.js\" src=\"other.js\">"
                                     "<script src = \"x>config.js\">"),
              (std::vector<std::string>{"js/Config.JS", "my-config.js", "x>config.js"}));
}

TEST(ScriptScanning, ListsNumbersRigStatementsAndTips) {
    // The text between the brackets comes back raw, with its quotes and blanks, ready for
    // quotedStrings to split.
    EXPECT_EQ(bracketedListOf("x default_channels : ['L'] y", "default_channels"), "'L'");
    // The first mention is followed by a quoted text rather than a bracket, so the search moves on
    // to the next mention.
    EXPECT_EQ(bracketedListOf("default_channels = 'L'; default_channels=[ 'R' ]", "default_channels"), " 'R' ");
    // A list cut off before its closing bracket gives no value at all, not the part that was
    // there.
    EXPECT_FALSE(bracketedListOf("files: ['a', 'b'", "files").has_value());
    // Only a colon introduces a list here, so "files = ['y']" is passed over. The key needs no
    // boundary before it, which is why "myfiles" matches.
    EXPECT_EQ(bracketedListsAfterColon("a files: ['x'] files = ['y'] myfiles :[ 'z' ]", "files"),
              (std::vector<std::string>{"'x'", " 'z' "}));
    // A files list is taken only when it follows the type Diffuse Field, so the Harman list is
    // skipped. Either quote and stray blanks are accepted.
    EXPECT_EQ(diffuseFieldLists("{type: 'Harman', files: ['h']}, {type :\"Diffuse Field'  , files: ['d']}"),
              std::vector<std::string>{"'d'"});
    // A mention without digits is passed over, and the digits are returned as text, so the leading
    // zero survives.
    EXPECT_EQ(digitsAfter("num_samples = x; num_samples: 042", "num_samples"), "042");
    // A minus sign is not skipped to reach the digits: a negative count gives no value rather than
    // 3.
    EXPECT_FALSE(digitsAfter("num_samples = -3", "num_samples").has_value());
    // Case and the number of blanks do not matter, and the rig ends at the quote. The first
    // "measured with" has a line break straight after it and yields nothing, so the search goes on
    // to the second statement.
    EXPECT_EQ(measurementRigStatement("Unmeasured with\n<b> MEASURED  USING : IEC 711 rig\" x"), "IEC 711 rig");
    EXPECT_EQ(measurementRigStatement("measured with <b>"), " ");  // a blank that names no rig
    EXPECT_EQ(measurementRigStatement("t = 'Measured on: B&K 5128'"), "B&K 5128");
    // The words of the statement must share a line. The line break between them prevents the
    // match.
    EXPECT_FALSE(measurementRigStatement("Measured\nwith").has_value());
    // Blanks inside the name are kept as written, while those before "tips" are trimmed.
    EXPECT_EQ(tipsNamedIn("coupler using Final  E  tips"), "Final  E");
    // A parenthesis breaks off the first attempt, and the search starts again at the next "using".
    EXPECT_EQ(tipsNamedIn("using (x) using foam tips"), "foam");
    EXPECT_FALSE(tipsNamedIn("using the (wide) tips").has_value());
}

TEST(ScriptScanning, AddressesResolveAgainstTheSiteFolder) {
    // The final slash matters: it makes "graph" a folder that references are appended to.
    const std::string base = "https://example.org/graph/";
    const struct {
        const char* reference;
        // Blanks in a path are not encoded, and an https address comes back untouched, capitals
        // included. A plain http address is handled as a relative path whose double slash
        // collapses, so the result stays on the site's own host.
        const char* expected;
    } rows[] = {
        {"./data/", "https://example.org/graph/data/"},
        {"/data/phone_book.json", "https://example.org/data/phone_book.json"},
        {"../x/File Name.txt", "https://example.org/x/File Name.txt"},
        {"https://Other.example/A", "https://Other.example/A"},
        {"http://plain.example/a", "https://example.org/graph/http:/plain.example/a"},
    };
    for (const auto& row : rows) EXPECT_EQ(resolveRelativeUrl(base, row.reference), row.expected) << row.reference;
    // Without a final slash the last part counts as a file, so page.html is dropped before the
    // reference is added.
    EXPECT_EQ(resolveRelativeUrl("https://example.org/site/page.html", "js/config.js"),
              "https://example.org/site/js/config.js");
}

// Outside texts of any shape: the scanners finish and stay within their inputs.
TEST(ScriptScanning, FuzzedAndHugeInputsEndPromptly) {
    // The fixed seed repeats the same 2000 texts in each run, so a failure can be reproduced.
    // Lengths run from 0 to 299.
    std::mt19937 random(7);
    // The characters are mostly quotes, comment marks, brackets and separators, so random texts
    // keep opening things they do not close.
    const std::string alphabet = "<>'\"`/*\\\n\r =:;,[]scriptSRCconfig.jsDIRfiles";
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 300, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        const std::string stripped = stripScriptComments(text);
        // Stripping can only shorten a text, because even the shortest comment has two characters
        // and leaves one blank.
        EXPECT_LE(stripped.size(), text.size());
        (void)configValue(stripped, "DIR");
        // A value longer than the whole text would mean that a scanner had read past its end. The
        // calls below whose results are dropped only have to return.
        for (const std::string& value : quotedStrings(text)) EXPECT_LE(value.size(), text.size());
        for (const std::string& reference : configScriptReferences(text)) EXPECT_LE(reference.size(), text.size());
        (void)bracketedListOf(text, "files");
        (void)bracketedListsAfterColon(text, "files");
        (void)diffuseFieldLists(text);
        (void)digitsAfter(text, "DIR");
        (void)measurementRigStatement(text);
        (void)tipsNamedIn(text);
    }
    // At 16 MiB, work that grows with the square of the length would not finish in reasonable
    // time, so these cases guard the running time as well as the results.
    const std::size_t huge = 16 * 1024 * 1024;
    std::string unterminated = "const files: [";
    while (unterminated.size() < huge) unterminated += "'target.txt', ";
    // The opening and each entry are both 14 bytes long. The loop stops at the first size that
    // reaches 16777216: (16777216 - 14) / 14 is 1198371 with 8 left over, so one more entry is
    // needed, 1198372 in all.
    EXPECT_EQ(quotedStrings(unterminated).size(), (huge - 14) / 14 + 1);
    // With no closing bracket a scanner must look through the whole text before it can give up.
    EXPECT_FALSE(bracketedListOf(unterminated, "files").has_value());
    EXPECT_TRUE(bracketedListsAfterColon(unterminated, "files").empty());
    EXPECT_TRUE(diffuseFieldLists("type: 'Diffuse Field', " + unterminated).empty());
    // The long run of blanks before "using" and the long word after it test trimming and matching
    // on a single candidate.
    EXPECT_FALSE(tipsNamedIn(std::string(huge, ' ') + "using" + std::string(huge / 2, 'x')).has_value());
    std::string usings;
    while (usings.size() < huge) usings += "using x ";
    // Each of the two million "using" is a possible start and no "tips" follows. Searching to the
    // end again from each one would take trillions of steps.
    EXPECT_FALSE(tipsNamedIn(usings).has_value());
    // Each letter could begin the word "measured", so the search has a new start at every
    // position.
    EXPECT_FALSE(measurementRigStatement(std::string(huge, 'm')).has_value());
    EXPECT_EQ(configValue(stripScriptComments(unterminated), "DIR"), "");
    std::string tags;
    while (tags.size() < huge) tags += "<script src='a ";
    // No tag is ever closed, and a quote opened in one tag is closed only by the quote of the
    // next. The text between them never contains "config".
    EXPECT_TRUE(configScriptReferences(tags).empty());
    std::string quotes;
    while (quotes.size() < huge) quotes += " DIR='";
    // The first value runs up to the quote of the second declaration, so it is the five characters
    // of " DIR=" and not the rest of the text.
    EXPECT_EQ(configValue(quotes, "DIR"), " DIR=");
}

TEST(GraphSiteDiscovery, RecordedSiteGivesItsConfigScriptsInPageOrder) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    // The fetcher appends each requested address here, so the list at the end checks both which
    // files were asked for and in what order.
    std::vector<std::string> asked;
    std::string page, pageError;
    const std::string config =
        discoverGraphConfig(site->url("/sites/alpha/"), testing::trustingFetcher(*site, &asked), page, pageError);
    // The page error speaks of the page alone: a script that fails to load leaves it empty.
    EXPECT_EQ(pageError, "");
    EXPECT_NE(page.find("Alpha Lab graphs"), std::string::npos);
    const std::string declarations = stripScriptComments(config);
    EXPECT_EQ(configValue(declarations, "DIR"), "data/");
    EXPECT_EQ(configValue(declarations, "PHONE_BOOK"), "data/phone_book.json");
    EXPECT_EQ(configValue(declarations, "siteTitle"), "Alpha Lab");
    // The double slash within the quoted address survives the stripping of comments done above.
    EXPECT_EQ(configValue(declarations, "homepage"), "https://alpha.example//home");
    EXPECT_EQ(configValue(declarations, "default_DF_name"), "Harman IE 2019");
    // The texts of the scripts are joined in page order. Both names are known to be present from
    // the checks above, so this compares real positions.
    EXPECT_LT(config.find("const DIR"), config.find("default_DF_name"));
    // The failed third script is skipped silently; no fallback is tried once one was found.
    EXPECT_EQ(asked, (std::vector<std::string>{site->url("/sites/alpha/"), site->url("/sites/alpha/js/Config.JS"),
                                               site->url("/sites/alpha/config_extra.js"),
                                               site->url("/sites/alpha/js/missing-config.js")}));
}

// An answer that is HTML does not count as a found script, so discovery goes on to another place
// and takes DIR from there. When the page itself fails, the config is empty and the page error
// carries the reason.
TEST(GraphSiteDiscovery, HtmlInPlaceOfTheScriptFallsThroughAndAMissingSiteGivesNothing) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    std::string page, pageError;
    const std::string config =
        discoverGraphConfig(site->url("/sites/beta/"), testing::trustingFetcher(*site), page, pageError);
    EXPECT_EQ(configValue(config, "DIR"), "beta-data/");

    const std::string missing =
        discoverGraphConfig(site->url("/sites/none/"), testing::trustingFetcher(*site), page, pageError);
    EXPECT_EQ(missing, "");
    EXPECT_EQ(pageError, "HTTP 404 from " + site->url("/sites/none/"));
}

// A page with thousands of script tags: each script is fetched once, and only the first few.
TEST(GraphSiteDiscovery, ScriptReferencesAreFetchedOnceAndOnlyAFew) {
    const std::string site = "https://example.org/g/";
    const auto tags = [](int count, const std::function<std::string(int)>& source) {
        std::string page = "<html>";
        for (int i = 0; i < count; ++i) page += "<script src='" + source(i) + "'></script>";
        return page;
    };
    // Builds the expected requests: the page itself first, then the scripts numbered from "from"
    // up to but not including "to".
    const auto addresses = [&](int from, int to) {
        std::vector<std::string> out{site};
        for (int i = from; i < to; ++i) out.push_back(site + "config" + std::to_string(i) + ".js");
        return out;
    };
    struct Case {
        const char* name;
        std::string page;
        std::vector<std::string> asked;
    };
    // Repeats are recognised by the resolved address, so three spellings of one file cost one
    // request. In the last case 40 tags name config0 to config9, four tags each. If the cap
    // counted tags, fewer scripts would be fetched than it allows. The case needs
    // kMaxConfigScripts to be at most 10, the number of distinct names.
    const Case cases[] = {
        {"one script named thousands of times", tags(3000, [](int) { return "config.js"; }),
         {site, site + "config.js"}},
        {"one script under three spellings",
         tags(3, [](int i) { return i == 0 ? "config.js" : i == 1 ? "./config.js" : "/g/config.js"; }),
         {site, site + "config.js"}},
        {"thousands of distinct scripts", tags(3000, [](int i) { return "config" + std::to_string(i) + ".js"; }),
         addresses(0, static_cast<int>(kMaxConfigScripts))},
        {"repeats do not use up the cap",
         tags(40, [](int i) { return "config" + std::to_string(i / 4) + ".js"; }),
         addresses(0, static_cast<int>(kMaxConfigScripts))},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        const TextFetcher fetcher = [&](const TextFetchRequest& request) {
            asked.push_back(request.url);
            TextFetchResult result;
            // Each script gives the same declaration, so DIR can be found whichever of them is
            // fetched.
            result.text = request.url == site ? c.page : "var DIR = 'data/';";
            return result;
        };
        std::string page, pageError;
        const std::string config = discoverGraphConfig(site, fetcher, page, pageError);
        EXPECT_EQ(asked, c.asked) << c.name;
        EXPECT_EQ(configValue(config, "DIR"), "data/") << c.name;
    }
}

// Texts given by a budgeted fetcher, request by request: the budget is shared by all requests,
// and once it is spent nothing more is asked of the network.
TEST(GraphSiteDiscovery, BudgetedFetcherStopsOnceTheBudgetIsSpent) {
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;  // the size of each text the site would give
        std::vector<bool> given;         // which requests come back with their text
        std::size_t asked;               // requests that reached the site
    };
    // With a budget of 10, sizes 4 and 6 just fit. With 4 and 8 the second text reaches the site
    // but is dropped at 12, and the following text of 1 is refused unasked although 4 + 1 would
    // fit: a budget once passed stays spent.
    const Case cases[] = {
        {"within the budget", {4, 6}, {true, true}, 2},
        {"exactly spent, then refused unasked", {4, 6, 1}, {true, true, false}, 2},
        {"the request that passes the budget is refused", {4, 8, 1}, {true, false, false}, 2},
        {"one text larger than the budget", {11, 1}, {false, false}, 1},
    };
    const std::string refusal = "The database's files together exceed 10 bytes, so the rest was not downloaded.";
    for (const Case& c : cases) {
        std::size_t asked = 0;
        const TextFetcher site = [&](const TextFetchRequest&) {
            TextFetchResult result;
            // The index advances only when the site is reached. A request refused by the wrapper
            // leaves it alone, which is how the count at the end shows what was asked.
            result.text.assign(c.sizes[asked++], 'x');
            return result;
        };
        // A new wrapper for each case starts with the full budget, so no case uses up that of the
        // next.
        const TextFetcher budgeted = budgetedFetcher(site, 10);
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const TextFetchResult result = budgeted(TextFetchRequest{});
            EXPECT_EQ(result.error.empty(), c.given[i]) << c.name << " request " << i;
            // A refused request gives no text at all, not the part that would still have fitted.
            EXPECT_EQ(result.text.size(), c.given[i] ? c.sizes[i] : 0u) << c.name << " request " << i;
            if (!c.given[i]) {
                EXPECT_EQ(result.error, refusal) << c.name;
            }
        }
        EXPECT_EQ(asked, c.asked) << c.name;
    }
}

TEST(GraphSiteDirectory, EachAddressFormAndRefusals) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    // The settings outlive the test, so they are kept here and put back at the end for the tests
    // that follow.
    const GraphDirectorySettings saved = graphDirectorySettings();
    // The capital in the host name is deliberate: the addresses below come out with
    // "graphs.example" in lower case.
    setGraphDirectorySettings({site->url("/sites/directory.json"), "Graphs.example"});
    // The starting text shows that a successful read clears the error instead of leaving it alone.
    std::string error = "unset";
    const std::vector<SourceRecord> records = readSiteDirectory(error, testing::trustingFetcher(*site));
    EXPECT_EQ(error, "");
    // The count is asserted because the lines below index the records directly.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].url, "https://graphs.example/iems/");
    EXPECT_EQ(records[0].name, "Alpha Lab");
    EXPECT_EQ(records[0].category, DeviceKind::Iem);
    EXPECT_EQ(records[0].rig, RigFamily::Unknown);
    EXPECT_EQ(records[1].url, "https://graphs.example/5128/");
    EXPECT_EQ(records[1].rig, RigFamily::Bk5128);
    EXPECT_EQ(records[1].category, DeviceKind::Unknown);
    EXPECT_EQ(records[2].url, "https://beta.graphs.example/");
    EXPECT_EQ(records[2].name, "beta");
    EXPECT_EQ(records[2].category, DeviceKind::Headphone);
    EXPECT_EQ(records[3].url, "https://gamma.example/graphs/earbuds/");
    EXPECT_EQ(records[4].url, "https://graphs.example/lab/delta/iem/");
    EXPECT_EQ(records[4].evidence, "Squiglink directory category (rig inferred)");
    // Sites without a list of databases are passed over.
    EXPECT_EQ(records[5].url, "https://graphs.example/lab/eta/eta/");
    EXPECT_EQ(records[5].category, DeviceKind::Headphone);

    // A page that loads but is not JSON gets a different error from one that cannot be fetched,
    // whose HTTP reason is passed on unchanged.
    setGraphDirectorySettings({site->url("/sites/alpha/index.html"), "graphs.example"});
    EXPECT_TRUE(readSiteDirectory(error, testing::trustingFetcher(*site)).empty());
    EXPECT_EQ(error, "Invalid Squiglink directory");
    setGraphDirectorySettings({site->url("/sites/missing.json"), "graphs.example"});
    EXPECT_TRUE(readSiteDirectory(error, testing::trustingFetcher(*site)).empty());
    EXPECT_EQ(error, "HTTP 404 from " + site->url("/sites/missing.json"));
    setGraphDirectorySettings(saved);
}

// Text fields are read with the library's typed read: a value of another kind ends the whole
// read with the library's type error, but only where the steps read it (the own address only for
// sites addressed by it, the name only where a database is listed). A text that is no list is
// refused as such even when an entry before the fault is of the wrong kind.
TEST(GraphSiteDirectory, AValueOfTheWrongKindEndsTheReadWhereItIsRead) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> urls;
        bool throws;
        std::string error;
    };
    // An altDomain of the wrong kind throws even with an empty list of databases, while a wrong
    // name there does not matter. A good site before the fault is not returned, since the
    // exception ends the call. In the last row the trailing comma makes the text invalid JSON:
    // parsing the whole text comes before reading any field, so the bad user name is never
    // reached.
    const Case cases[] = {
        {"an unused altDomain of a root site", R"([{"username":"u","urlType":"root","altDomain":5,"dbs":[{"folder":"iems/"}]}])",
         {"https://graphs.example/iems/"}, false, ""},
        {"an unused altDomain of a subdomain site",
         R"([{"username":"u","urlType":"subdomain","altDomain":null,"dbs":[{"folder":"iems/"}]}])",
         {"https://u.graphs.example/iems/"}, false, ""},
        {"an unused altDomain of a lab site", R"([{"username":"u","altDomain":{},"dbs":[{"folder":"iems/"}]}])",
         {"https://graphs.example/lab/u/iems/"}, false, ""},
        {"a name of another kind without databases", R"([{"username":"u","name":7,"dbs":[]}])", {}, false, ""},
        {"a name of another kind", R"([{"username":"u","urlType":"root","name":7,"dbs":[{"folder":"iems/"}]}])", {},
         true, ""},
        {"a user name of another kind after a good site",
         R"([{"username":"a","dbs":[{"folder":"x/"}]},{"username":5,"dbs":[{"folder":"x/"}]}])", {}, true, ""},
        {"an altDomain of another kind", R"([{"username":"u","urlType":"altDomain","altDomain":1,"dbs":[]}])", {}, true,
         ""},
        {"a urlType of another kind", R"([{"urlType":["root"],"dbs":[]}])", {}, true, ""},
        {"a folder of null", R"([{"username":"u","dbs":[{"folder":null}]}])", {}, true, ""},
        {"a database that is no object", R"([{"username":"u","dbs":[7]}])", {}, true, ""},
        {"a type that is a list", R"([{"username":"u","dbs":[{"folder":"ok/","type":["In-ear"]}]}])", {}, true, ""},
        {"a fault before the text stops being JSON", R"([{"username":5,"dbs":[{"folder":"x/"}]},)", {}, false,
         "Invalid Squiglink directory"},
    };
    const GraphDirectorySettings saved = graphDirectorySettings();
    const std::string directory = "https://directory.example/directory.json";
    setGraphDirectorySettings({directory, "graphs.example"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the directory address has an answer; another address would get a 404 text, and
        // nothing goes to the network.
        const TextFetcher fetcher = [&](const TextFetchRequest& request) {
            TextFetchResult result;
            if (request.url == directory)
                result.text = c.text;
            else
                result.error = "HTTP 404 from " + request.url;
            return result;
        };
        std::string error = "unset";
        if (c.throws) {
            EXPECT_THROW(readSiteDirectory(error, fetcher), nlohmann::json::type_error);
            // After an exception there is no list to compare, and the error text is not part of
            // what is promised.
            continue;
        }
        std::vector<std::string> urls;
        for (const SourceRecord& record : readSiteDirectory(error, fetcher)) urls.push_back(record.url);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(urls, c.urls);
    }
    setGraphDirectorySettings(saved);
}

// The directory is a few hundred kilobytes: one past a few megabytes, or nested far deeper than
// any site object, is refused with its reason before it can cost gigabytes and minutes (20 MB of
// brackets took 1.5 GB and 37 s to parse whole); one just within the size is read.
TEST(GraphSiteDirectory, ADirectoryTooLargeOrTooDeepIsRefusedWithItsReason) {
    const std::string site = R"({"username":"u","dbs":[{"folder":"iems/","type":"IEM"}]})";
    // Forty levels exceed the limit of 32 in a text of well under a kilobyte, so only the depth
    // check can refuse it.
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    std::string zeros = "[0";
    // The loop adds 29999999 pairs to "[0"; with the closing bracket the text is 60000001 bytes,
    // large but only one level deep.
    for (int i = 1; i < 30000000; ++i) zeros += ",0";
    zeros += "]";
    std::string padded = "[" + site + "]";
    // Blanks after the opening bracket are legal JSON and bring the text to exactly
    // kMaxSiteDirectoryBytes, which shows that the limit itself is still accepted.
    padded.insert(1, kMaxSiteDirectoryBytes - padded.size(), ' ');
    const std::string tooLarge = "The Squiglink directory is larger than 4 MiB; it was not read.";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
        std::size_t records;
    };
    // The nested brackets break both limits but expect the size message, so the size has to be
    // checked before the depth.
    const Case cases[] = {
        {"20 MB of nested brackets", std::string(10000000, '[') + std::string(10000000, ']'), tooLarge, 0},
        {"60 MB of zeros", std::move(zeros), tooLarge, 0},
        {"a site nested 40 levels deep", R"([{"username":"u","dbs":[{"folder":"iems/"}],"x":)" + deep + "}]",
         "The Squiglink directory nests lists or objects more than 32 levels deep; it was not read.", 0},
        {"a site just within the size", std::move(padded), "", 1},
    };
    const GraphDirectorySettings saved = graphDirectorySettings();
    const std::string directory = "https://directory.example/directory.json";
    setGraphDirectorySettings({directory, "graphs.example"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TextFetcher fetcher = [&](const TextFetchRequest& request) {
            TextFetchResult result;
            if (request.url == directory)
                result.text = c.text;
            else
                result.error = "HTTP 404 from " + request.url;
            return result;
        };
        std::string error = "unset";
        EXPECT_EQ(readSiteDirectory(error, fetcher).size(), c.records);
        EXPECT_EQ(error, c.error);
    }
    setGraphDirectorySettings(saved);
}

}  // namespace
}  // namespace zemb
