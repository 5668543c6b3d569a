// The auto-configure request: every option once, fixed limits for ids and nonces, and two
// different existing regular files (links followed).
#include "configurator/auto_configure_command.hpp"
#include "tallomir/windows/endpoint_platform/configurator_strings.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace tallomir::windows;

namespace {

// The parser looks at the file system, so the fixture supplies real result and progress files and
// a folder. Tests start from one complete request and change single words of it.
class RequestParsingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stream is a temporary, so the file is closed at the end of the statement and exists
        // before any parsing.
        std::ofstream(folder_ / "result.json").put('\n');
        std::ofstream(folder_ / "progress.json").put('\n');
        std::filesystem::create_directory(folder_ / "folder");
    }
    std::string file(const char* name) const { return (folder_ / name).string(); }

    // Widens the words and parses views of them. All strings are in place before the views are
    // taken, since a growing vector would move them, and they live until the call returns.
    std::optional<AutoConfigureCommand> parse(const std::vector<std::string>& words) const {
        std::vector<std::u16string> wide;
        for (const auto& w : words) wide.push_back(widenUtf8(w));
        return parseConfiguratorArguments(std::vector<std::u16string_view>(wide.begin(), wide.end()));
    }
    // A complete single render request with the given changes appended or substituted.
    std::vector<std::string> single(const std::string& endpoint = "ep", const std::string& nonce = "op-1_A") const {
        // The cases address these words by index: 0 is the command, 2 the direction, 4 the
        // endpoint, 6 the nonce, 8 the result file, 10 the progress file and 11 --json.
        return {"--auto-configure", "--direction", "render", "--endpoint", endpoint, "--operation", nonce,
                "--result-file", file("result.json"), "--progress-file", file("progress.json"), "--json"};
    }

    zemb::test::TemporaryFolder folder_{"request-parsing"};
};

TEST_F(RequestParsingTest, AcceptsAndRejectsByTheTable) {
    const std::string result = file("result.json"), progress = file("progress.json");
    // Builds a batch request with endpoints ep0, ep1 and so on. With duplicate set the last one
    // becomes ep0 again, so batch(3, true) asks for ep0, ep1, ep0.
    auto batch = [&](int count, bool duplicate = false) {
        std::vector<std::string> words{"--auto-configure-batch", "--direction", "capture", "--operation", "n",
                                       "--result-file", result, "--progress-file", progress, "--json"};
        for (int i = 0; i < count; ++i) {
            words.push_back("--endpoint");
            words.push_back(duplicate && i == count - 1 ? "ep0" : "ep" + std::to_string(i));
        }
        return words;
    };
    auto replaced = [&](std::size_t index, const std::string& value) {
        auto words = single();
        words[index] = value;
        return words;
    };
    // Removes a run of words: without(11, 1) drops --json, and without(1, 2) drops --direction
    // with its value.
    auto without = [&](std::size_t first, std::size_t count) {
        auto words = single();
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(first),
                    words.begin() + static_cast<std::ptrdiff_t>(first + count));
        return words;
    };
    // linked.json and linked-too.json are two names of one file, and the symbolic link leads to
    // progress.json. With them the table shows that files are compared by identity and not by the
    // spelling of their paths.
    std::ofstream(folder_ / "linked.json").put('\n');
    std::filesystem::create_hard_link(file("linked.json"), file("linked-too.json"));
    std::filesystem::create_symlink(file("progress.json"), file("progress-symlink.json"));

    struct Case {
        const char* name;
        std::vector<std::string> words;
        bool accepted;
    };
    // Limits are tested on both sides: 8192 and 8193 for an endpoint, 256 and 257 for a nonce, 16
    // and 17 for a batch. A command that implies its direction refuses --direction even when both
    // agree. An option name is not taken as an endpoint value, while a single dash is.
    const std::vector<Case> cases = {
        {"complete", single(), true},
        {"word alone", {"--auto-configure"}, false},
        {"empty", {}, false},
        {"another word", replaced(0, "--configure-render"), false},
        {"without --json", without(11, 1), false},
        {"--json twice", [&] { auto w = single(); w.push_back("--json"); return w; }(), false},
        {"implied direction given again", replaced(0, "--auto-configure-render"), false},
        {"implied direction", [&] { auto w = without(1, 2); w[0] = "--auto-configure-render"; return w; }(), true},
        {"direction in upper case", replaced(2, "Render"), false},
        {"capture", replaced(2, "capture"), true},
        {"endpoint value like an option", replaced(4, "--json"), false},
        {"endpoint value a single dash", replaced(4, "-"), true},
        {"endpoint of 8192", single(std::string(8192, 'e')), true},
        {"endpoint of 8193", single(std::string(8193, 'e')), false},
        {"second endpoint", [&] { auto w = single(); w.push_back("--endpoint"); w.push_back("b"); return w; }(), false},
        {"nonce of 256", single("ep", std::string(256, 'Z')), true},
        {"nonce of 257", single("ep", std::string(257, 'Z')), false},
        {"nonce with =", single("ep", "abc="), false},
        {"nonce with +", single("ep", "a+b"), false},
        {"nonce with /", single("ep", "a/b"), false},
        {"nonce with .", single("ep", "a.b"), false},
        {"empty nonce", single("ep", ""), false},
        {"unknown option", [&] { auto w = single(); w.push_back("--extra"); w.push_back("x"); return w; }(), false},
        {"option without value", [&] { auto w = single(); w.push_back("--endpoint"); return w; }(), false},
        {"same file twice", replaced(10, result), false},
        {"same file, other spelling", replaced(10, (folder_ / "folder" / ".." / "result.json").string()), false},
        {"same file through a hard link",
         [&] { auto w = replaced(8, file("linked.json")); w[10] = file("linked-too.json"); return w; }(), false},
        {"result file with a second name", replaced(8, file("linked.json")), true},
        {"progress file a symbolic link", replaced(10, file("progress-symlink.json")), true},
        {"result file missing", replaced(8, file("absent.json")), false},
        {"result file a folder", replaced(8, file("folder")), false},
        {"empty result path", replaced(8, ""), false},
        {"json first, options reordered",
         {"--auto-configure", "--json", "--progress-file", progress, "--operation", "n", "--endpoint", "ep",
          "--result-file", result, "--direction", "render"},
         true},
        {"batch of 16", batch(16), true},
        {"batch of 17", batch(17), false},
        {"batch with a repeated endpoint", batch(3, true), false},
        {"batch without endpoints", batch(0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.words).has_value(), c.accepted);
    }
}

// Endpoints keep the order given, b before a, and are not sorted. A batch fills endpointIds and
// leaves endpointId empty; a single request does the reverse, so code that reads the record must
// look at batch first.
TEST_F(RequestParsingTest, FillsTheRecord) {
    auto batch = parse({"--auto-configure-batch", "--endpoint", "b", "--json", "--endpoint", "a", "--direction",
                        "capture", "--operation", "Op_1", "--result-file", file("result.json"), "--progress-file",
                        file("progress.json")});
    ASSERT_TRUE(batch);
    EXPECT_TRUE(batch->batch);
    EXPECT_TRUE(batch->json);
    EXPECT_EQ(batch->direction, EndpointDirection::Capture);
    EXPECT_EQ(batch->endpointIds, (std::vector<std::u16string>{u"b", u"a"}));
    EXPECT_TRUE(batch->endpointId.empty());
    EXPECT_EQ(batch->operationId, "Op_1");
    EXPECT_EQ(batch->resultFile, folder_ / "result.json");
    EXPECT_EQ(batch->progressFile, folder_ / "progress.json");

    // The qualifier is needed because the new variable already hides the method of the same name
    // within its own initializer.
    auto single = parse(this->single("{0.0.0.00000000}.{abc}"));
    ASSERT_TRUE(single);
    EXPECT_FALSE(single->batch);
    EXPECT_EQ(single->endpointId, u"{0.0.0.00000000}.{abc}");
    EXPECT_TRUE(single->endpointIds.empty());
}

// Nothing is trimmed or converted: a leading space or a letter outside ASCII refuses the whole id.
// An empty path is not an existing file.
TEST(OperationId, AlphabetAndLength) {
    EXPECT_EQ(parseOperationId(u"aZ09-_"), "aZ09-_");
    EXPECT_FALSE(parseOperationId(u"é"));
    EXPECT_FALSE(parseOperationId(u" a"));
    EXPECT_FALSE(isExistingRegularFile({}));
}

}  // namespace
