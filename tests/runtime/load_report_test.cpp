// The load report: its exact text, the writer that keeps a stronger report of its own process,
// and the readers of the configurator and the main program, with hostile texts.
#include "tallomir/windows/load_report.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include "platform/files.hpp"
#include "runtime_fixtures.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

using namespace tallomir::windows;

namespace load_report_test_cases {
namespace {

// The file name test below spells out these exact characters, and the matching test compares them
// with an upper-case copy, so changing the letters here breaks both.
const std::string kEndpoint = "{0.0.0.00000000}.{abc}";
const std::string kClass = "{1D128F47-C151-425E-A388-153D958BBD7E}";

// Every report built here carries pid 4242, so two of them count as coming from the same process
// unless a test changes the pid. The lock flag and the total are derived from the call count: 10
// gives locked with a total of 10, and 0 gives an unlocked report of an early stage. Fields not
// set here keep their defaults, and the text test expects those as zeros, empty values and -1.
LoadReportFacts facts(const std::string& stage, std::uint64_t processCalls) {
    LoadReportFacts f;
    f.endpointId = kEndpoint;
    f.clsid = kClass;
    f.componentVersion = "W.1.3";
    f.pid = 4242;
    f.stage = stage;
    f.initialized = true;
    f.runtimeMapped = true;
    f.locked = processCalls != 0;
    f.processCalls = processCalls;
    f.processCallsTotal = processCalls;
    return f;
}

using LoadReportTest = zemb::test::RuntimeRootTest;

}  // namespace

TEST(LoadReportText, TwentySevenLinesInOrder) {
    LoadReportFacts f = facts("APOProcess", 10);
    f.sampleFormat = 3;
    // The largest 32-bit value has to appear as an unsigned number. The line before it in the
    // report, an unset sequence, is the one that prints -1.
    f.lastBufferFlags = 4294967295u;
    const std::string text = formatLoadReport(f);
    // With a start position of 0, rfind can match only at the beginning, so a result of 0 means
    // that the text opens with exactly these lines in this order.
    EXPECT_EQ(text.rfind("endpointId={0.0.0.00000000}.{abc}\r\nclsid={1D128F47-C151-425E-A388-153D958BBD7E}\r\n"
                         "componentVersion=W.1.3\r\nmodulePath=\r\nmoduleWriteTime=0\r\nmoduleSize=0\r\npid=4242\r\n"
                         "stage=APOProcess\r\ninitialized=1\r\nruntimeMapped=1\r\nlocked=1\r\n",
                         0),
              0u);
    EXPECT_NE(text.find("\r\nsampleFormat=Pcm24\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nappliedRuntimeSequence=-1\r\nlastBufferFlags=4294967295\r\n"), std::string::npos);
    // The last line is 13 characters plus the two of its line end, which makes 15. Comparing the
    // tail also shows that nothing follows it.
    EXPECT_EQ(text.substr(text.size() - 15), "liveObjects=0\r\n");
    std::size_t lines = 0;
    // Stepping over both characters of each line end counts it once. Since the text ends with a
    // line end, the count equals the number of lines.
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    EXPECT_EQ(lines, 27u);
    EXPECT_EQ(sampleFormatName(0), "Unsupported");
    EXPECT_EQ(sampleFormatName(1), "Float32");
}

TEST(LoadReportText, HostileTextsReadDeterministically) {
    struct Case {
        const char* name;
        std::string text;
        bool locked;
        std::uint64_t processCalls;
        std::uint64_t processCallsTotal;
    };
    // Digits are read up to the first other character, so 12x gives 12. A number beyond 64 bits
    // gives 0 instead of wrapping or stopping at the maximum: 2^64 reads as 0, while 2^64 - 1 is
    // kept whole. The binary case passes its length of 10, because a string built from the bare
    // literal would end at the leading zero byte and be empty.
    const Case cases[] = {
        {"repeated keys: the first decides", "locked=0\r\nlocked=1\r\nprocessCalls=5\r\nprocessCalls=9\r\n", false, 5, 0},
        {"12x", "processCalls=12x\r\n", false, 12, 0},
        {"30 digits", "processCalls=123456789012345678901234567890\r\n", false, 0, 0},
        {"2^64", "processCalls=18446744073709551616", false, 0, 0},
        {"2^64 - 1", "processCalls=18446744073709551615", false, 18446744073709551615ull, 0},
        {"nothing after the equals sign", "processCalls=\r\nlocked=", false, 0, 0},
        {"a letter", "processCalls=x1", false, 0, 0},
        {"leading blanks", "processCalls=  7", false, 7, 0},
        {"total is its own key", "processCallsTotal=3\r\n", false, 0, 3},
        {"no line end", "locked=1", true, 0, 0},
        {"binary", std::string("\0locked=1\0", 10), true, 0, 0},
    };
    for (const Case& c : cases) {
        const LoadReportProgress progress = parseLoadReportText(c.text);
        EXPECT_EQ(progress.locked, c.locked) << c.name;
        EXPECT_EQ(progress.processCalls, c.processCalls) << c.name;
        EXPECT_EQ(progress.processCallsTotal, c.processCallsTotal) << c.name;
    }
}

TEST(LoadReportText, MatchingAnEndpointAndClass) {
    const std::string text = formatLoadReport(facts("Initialize", 0));
    EXPECT_TRUE(loadReportMatches(text, kEndpoint, kClass));
    // Letter case is ignored in both ids, but nothing is trimmed: the single blank appended in the
    // next check is enough to refuse the match.
    EXPECT_TRUE(loadReportMatches(text, "{0.0.0.00000000}.{ABC}", "{1d128f47-c151-425e-a388-153d958bbd7e}"));
    EXPECT_FALSE(loadReportMatches(text, kEndpoint + " ", kClass));
    EXPECT_FALSE(loadReportMatches("endpointId=" + kEndpoint + "\r\n", kEndpoint, kClass));  // no clsid
    EXPECT_FALSE(loadReportMatches(text, kEndpoint, "{4729880E-B181-4984-8801-BAA84F25FBFA}"));

    // The lines stand in another order than the writer uses, and the format appears twice. The
    // first one, at the very start of the text, decides, so the result is Pcm24 and not the Pcm16
    // at the end.
    const ApoLoadMarker marker = parseApoLoadMarker("sampleFormat=Pcm24\r\ninitialized=0\r\nendpointId=" + kEndpoint +
                                                        "\r\nclsid=" + kClass + "\r\nsampleFormat=Pcm16",
                                                    kEndpoint, kClass);
    EXPECT_TRUE(marker.matches);
    EXPECT_FALSE(marker.initialized);
    EXPECT_EQ(marker.sampleFormat, "Pcm24");
    // The value is read without a closing line end, and it is filled in although the text names no
    // endpoint or class. A filled field is therefore no sign of a match, which callers must check
    // separately.
    EXPECT_EQ(parseApoLoadMarker("x=1\r\nsampleFormat=Pcm24", kEndpoint, kClass).sampleFormat, "Pcm24");

    // The configurator's flags count on any line of their own, a repeated line included; the
    // count still reads from its first line.
    const ApoLoadMarker repeated = parseApoLoadMarker(
        "initialized=0\r\nlocked=0\r\nlocked=1\r\ninitialized=1\r\nruntimeMapped=0\r\npassthroughOnly=0\r\n"
        "passthroughOnly=1\r\nprocessCalls=5\r\nprocessCalls=9\r\n",
        kEndpoint, kClass);
    EXPECT_TRUE(repeated.initialized);
    EXPECT_TRUE(repeated.locked);
    EXPECT_FALSE(repeated.runtimeMapped);
    EXPECT_TRUE(repeated.passthroughOnly);
    EXPECT_EQ(repeated.processCalls, 5u);

    // Their bytes inside another value, or a longer value, set nothing.
    const ApoLoadMarker inside = parseApoLoadMarker(
        "modulePath=C:\\Users\\x\\locked=1\\TallomirAPO.dll\r\nlocked=0\r\ninitialized=10\r\n"
        "stage=runtimeMapped=1\r\nxpassthroughOnly=1\r\n",
        kEndpoint, kClass);
    // The first locked=1 stands between backslashes in a path, and the real line says 0. In
    // initialized=10 the wanted bytes are only the start of a longer value.
    EXPECT_FALSE(inside.locked);
    EXPECT_FALSE(inside.initialized);
    EXPECT_FALSE(inside.runtimeMapped);
    EXPECT_FALSE(inside.passthroughOnly);
}

// The steps build on one another: each write finds the file that the step before left, and the
// outcome depends on comparing the new facts with it. Reordering them changes what is tested.
TEST_F(LoadReportTest, AStrongerReportOfTheSameProcessIsKept) {
    const auto path = loadReportPath(kEndpoint, kClass);
    // Braces and dots become underscores, while letters, digits and hyphens stay. The three
    // underscores after abc are the closing brace, the separator between the two ids and the
    // opening brace of the class.
    EXPECT_EQ(path.filename(), "_0_0_0_00000000___abc___1D128F47-C151-425E-A388-153D958BBD7E_.txt");
    writeLoadReport(path, facts("APOProcess", 10));
    writeLoadReport(path, facts("GetLatency", 0));  // an earlier milestone of the same process
    EXPECT_NE(platform::readFile(path)->find("stage=APOProcess"), std::string::npos);
    writeLoadReport(path, facts("APOProcess", 10));  // a tie: the newer one wins
    LoadReportFacts other = facts("Initialize", 0);
    other.pid = 7;  // another process always replaces
    writeLoadReport(path, other);
    EXPECT_NE(platform::readFile(path)->find("stage=Initialize"), std::string::npos);

    // Reports outside 1..16384 bytes are replaced without being read.
    LoadReportFacts strong = facts("APOProcess", 10);
    // The added blanks alone fill the limit, so the report's own length pushes the file past 16384
    // bytes. Its 10 calls are then not considered, and the weaker report replaces it.
    ASSERT_TRUE(platform::replaceFileAtomically(path, formatLoadReport(strong) + std::string(16384, ' ')).ok());
    writeLoadReport(path, facts("GetLatency", 0));
    EXPECT_NE(platform::readFile(path)->find("stage=GetLatency"), std::string::npos);
    const std::string exact = formatLoadReport(strong);
    // Padded to exactly 16384 bytes, the file is still read, so the stronger report stays. The
    // blanks follow the last line end and change no field.
    ASSERT_TRUE(platform::replaceFileAtomically(path, exact + std::string(16384 - exact.size(), ' ')).ok());
    writeLoadReport(path, facts("GetLatency", 0));
    EXPECT_NE(platform::readFile(path)->find("stage=APOProcess"), std::string::npos);

    // Without an endpoint id the writer creates no file at all.
    LoadReportFacts noEndpoint = facts("Initialize", 0);
    noEndpoint.endpointId.clear();
    writeLoadReport(path.parent_path() / "none.txt", noEndpoint);
    EXPECT_FALSE(std::filesystem::exists(path.parent_path() / "none.txt"));
}

TEST_F(LoadReportTest, MarkersAreFreshOnlyWhenNewerAndMatching) {
    // Read before any report exists, this marker is the baseline that the later one is compared
    // with.
    const ApoLoadMarker absent = readApoLoadMarker(kEndpoint, kClass);
    EXPECT_FALSE(absent.exists);
    writeLoadReport(loadReportPath(kEndpoint, kClass), facts("APOProcess", 3));
    const ApoLoadMarker after = readApoLoadMarker(kEndpoint, kClass);
    EXPECT_TRUE(after.exists);
    EXPECT_TRUE(after.matches);
    EXPECT_EQ(after.processCalls, 3u);
    EXPECT_NE(after.lastWriteTime, 0u);
    EXPECT_TRUE(isFreshLoadMarker(after, absent));
    // A marker is not newer than itself, so a report that has not been rewritten since the
    // baseline is not fresh, even though it matches.
    EXPECT_FALSE(isFreshLoadMarker(after, after));

    // The string under this key is replaced by a number. The seven fields counted below include
    // this key, so the writer overwrites old fields instead of adding beside them.
    nlohmann::json object = {{"loadMarkerProcessCalls", "old"}};
    writeLoadMarkerFields(object, {true, true, false, false, 3, "Float32"});
    EXPECT_EQ(object.size(), 7u);
    EXPECT_EQ(object["loadMarkerProcessCalls"], 3);
    EXPECT_EQ(object["loadMarkerProcessed"], true);
    EXPECT_EQ(object["loadMarkerSampleFormat"], "Float32");
}

// The report belongs to the account that wrote it. The elevated configurator reads only reports of
// the audio engine's account or the administrators: one a standard user put into the folder (which
// standard users write) exists for it but says nothing. A reader that is not elevated also reads
// its own user's.
TEST_F(LoadReportTest, TheElevatedConfiguratorReadsOnlyReportsOfTheAccountsItTrusts) {
    const auto path = loadReportPath(kEndpoint, kClass);
    // The variable selects the account that the platform layer acts under, both for the owner of a
    // file being written and for the reader. It is process-wide, so it has to be set before each
    // step that depends on it.
    const auto as = [](const char* token) { platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", token); };
    struct Case {
        const char* writer;
        bool byTheObject;
        bool readElevated;
        bool readAsTheUser;
    };
    const Case cases[] = {
        {"localservice", true, true, true},
        {"system", true, true, true},
        {"admin-elevated", true, true, true},
        {"user", true, false, true},
        {"user", false, false, true},  // a plain file the user wrote there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.writer) + (c.byTheObject ? " through the writer" : " as a plain file"));
        // Each case starts without a file, so the rule that keeps a stronger report cannot carry
        // the previous writer's report into this one.
        std::filesystem::remove(path);
        as(c.writer);
        if (c.byTheObject) {
            writeLoadReport(path, facts("APOProcess", 3));
        } else {
            ASSERT_TRUE(platform::replaceFileAtomically(path, formatLoadReport(facts("APOProcess", 3))).ok());
        }
        // Both readers see the same file, so a different result can come only from the reader's
        // account.
        for (const auto& [reader, trusted] :
             {std::pair{"admin-elevated", c.readElevated}, std::pair{"user", c.readAsTheUser}}) {
            SCOPED_TRACE(reader);
            as(reader);
            const ApoLoadMarker marker = readApoLoadMarker(kEndpoint, kClass);
            // A report from an account that is not accepted still counts as existing, but its
            // fields keep their defaults: no match, not locked, 0 calls.
            EXPECT_TRUE(marker.exists);
            EXPECT_EQ(marker.matches, trusted);
            EXPECT_EQ(marker.locked, trusted);
            EXPECT_EQ(marker.processCalls, trusted ? 3u : 0u);
        }
    }
    // Removing the variable returns the tests that run later in this process to the default
    // account.
    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::nullopt);
}

// A report a standard user put into the folder with the object's process id and the strongest
// progress is not kept by the object as its own: it replaces it, and the configurator reads it.
TEST_F(LoadReportTest, AStrongReportAnotherAccountPutThereIsReplaced) {
    const auto path = loadReportPath(kEndpoint, kClass);
    // The first write here is a plain one, with no earlier writeLoadReport call that could have
    // made the folder.
    std::filesystem::create_directories(path.parent_path());
    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "user");
    // With the same pid and 1000 calls against 0, this report would win on strength alone. Only
    // its owner speaks against it.
    ASSERT_TRUE(platform::replaceFileAtomically(path, formatLoadReport(facts("APOProcess", 1000))).ok());
    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "localservice");
    writeLoadReport(path, facts("GetLatency", 0));
    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    const ApoLoadMarker marker = readApoLoadMarker(kEndpoint, kClass);
    // The marker already holds the text it read, so the account can be reset before the checks.
    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::nullopt);
    EXPECT_TRUE(marker.matches);
    EXPECT_NE(marker.text.find("stage=GetLatency"), std::string::npos) << marker.text;
}
}  // namespace load_report_test_cases
