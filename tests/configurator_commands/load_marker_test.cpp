// Load markers as the configurator reads them with the shared reader: the file name, the keys it
// uses, junk values, matching and freshness.
#include "tallomir/windows/load_report.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"
#include "configurator_root.hpp"
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

using namespace tallomir::windows;

namespace load_marker_test_cases {
namespace {

// The "x" has a case of its own, which lets the test below store it as "X" and check that the ID
// comparison ignores case.
const std::string kEndpoint = "{0.0.0.00000000}.{x}";
const std::string kClass = "{1D128F47-C151-425E-A388-153D958BBD7E}";

// Adds a writer for marker files, so each test can choose their exact bytes.
class LoadMarkerTest : public zemb::test::ConfiguratorRootTest {
protected:
    // As the object in the audio engine writes it: owned by the engine's account.
    void writeMarker(const std::string& text) {
        const auto path = loadReportPath(kEndpoint, kClass);
        std::filesystem::create_directories(path.parent_path());
        // Binary mode keeps the line ends and junk bytes as given. The temporary stream closes at
        // the end of this statement, before the access list is replaced.
        std::ofstream(path, std::ios::binary) << text;
        ASSERT_TRUE(setProtectedAccessList(path, "O:LSD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;LS)(A;;FR;;;BU)"));
    }
};

// Reads one marker path over and over with different contents, and compares each result with a
// reading taken before the file existed.
TEST_F(LoadMarkerTest, ReadsTheKeysItUsesAndToleratesJunk) {
    // Braces and dots become underscores while hyphens stay. The three underscores after "x" are
    // its closing brace, the separator and the opening brace of the class.
    EXPECT_EQ(loadReportPath(kEndpoint, kClass).filename(), "_0_0_0_00000000___x___1D128F47-C151-425E-A388-153D958BBD7E_.txt");
    // Has to be read before the first write, as it is the baseline for the freshness checks below.
    const ApoLoadMarker absent = readApoLoadMarker(kEndpoint, kClass);
    EXPECT_FALSE(absent.exists);

    const std::string head = "endpointId={0.0.0.00000000}.{X}\r\nclsid=" + kClass + "\r\n";
    struct Case {
        const char* name;
        std::string text;
        bool matches;
        bool initialized;
        std::uint64_t processCalls;
        std::string sampleFormat;
    };
    // A count is read from its leading digits, so "12x" gives 12. An empty, negative or too large
    // number gives 0; thirty digits do not fit in 64 bits. A marker whose ID or class does not
    // match still has its other fields read.
    const std::vector<Case> cases = {
        {"complete", head + "initialized=1\r\nprocessCalls=12x\r\nsampleFormat=Pcm24", true, true, 12, "Pcm24"},
        {"initialized 0", head + "initialized=0\r\nprocessCalls=\r\n", true, false, 0, ""},
        {"thirty digits", head + "processCalls=123456789012345678901234567890\r\n", true, false, 0, ""},
        {"negative count", head + "processCalls=-5\r\n", true, false, 0, ""},
        {"trailing blank on the id", "endpointId={0.0.0.00000000}.{x} \r\nclsid=" + kClass + "\r\n", false, false, 0, ""},
        {"no clsid", "endpointId=" + kEndpoint + "\r\ninitialized=1\r\n", false, true, 0, ""},
        // A format the object never writes (here not even text) reads as unsupported, so the
        // result document that carries it can always be written.
        {"binary junk", std::string("\0\xff=\r\n", 5) + head + "sampleFormat=\xc3(\r\n", true, false, 0, "Unsupported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeMarker(c.text);
        const ApoLoadMarker marker = readApoLoadMarker(kEndpoint, kClass);
        EXPECT_TRUE(marker.exists);
        EXPECT_EQ(marker.matches, c.matches);
        EXPECT_EQ(marker.initialized, c.initialized);
        EXPECT_EQ(marker.processCalls, c.processCalls);
        EXPECT_EQ(marker.sampleFormat, c.sampleFormat);
        nlohmann::json document = nlohmann::json::object();
        writeLoadMarkerFields(document, {marker.initialized, marker.runtimeMapped, marker.locked,
                                         marker.passthroughOnly, marker.processCalls, marker.sampleFormat});
        // dump() throws on text that is not valid UTF-8, so a raw format from the junk case would
        // fail here.
        EXPECT_NO_THROW((void)document.dump());
        // A marker that appeared since the baseline is fresh only if it also names the right
        // endpoint and class.
        EXPECT_EQ(isFreshLoadMarker(marker, absent), c.matches);
        EXPECT_FALSE(isFreshLoadMarker(marker, marker)) << "the same write time is not fresh";
    }

    // Starts with a stale member to show that it is overwritten and not kept: the object ends with
    // seven members and the old text is gone.
    nlohmann::json object{{"loadMarkerProcessed", "old"}};
    writeLoadMarkerFields(object, {true, false, true, false, 3, "Float32"});
    EXPECT_EQ(object.size(), 7u);
    EXPECT_EQ(object["loadMarkerProcessed"], true);
    EXPECT_EQ(object["loadMarkerSampleFormat"], "Float32");
}

}  // namespace
}  // namespace load_marker_test_cases
