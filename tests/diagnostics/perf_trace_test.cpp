#include "diagnostics/perf_trace.hpp"
#include "platform/folders.hpp"

#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zemb {
namespace {

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) fields.push_back(field);
    if (!line.empty() && line.back() == '\t') fields.push_back("");
    return fields;
}

class PerfTraceEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"ZEMBROLINE_PERF_TRACE", "ZEMBROLINE_PERF_AUTOPILOT"})
            saved_.emplace_back(name, platform::environmentVariable(name));
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) platform::setEnvironmentVariable(name, value);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PerfTraceEnvironment, OffWithoutTheVariableAndAutopilotReadsOnlyTheFirstCharacter) {
    // The test program runs without the variable, so the process's trace is off.
    EXPECT_FALSE(PerfTrace::enabled());
    EXPECT_FALSE(PerfTrace::autopilotEnabled());
    PerfTrace::mark("ignored");
    PerfTrace::flush();

    platform::setEnvironmentVariable("ZEMBROLINE_PERF_AUTOPILOT", std::string("1"));
    platform::setEnvironmentVariable("ZEMBROLINE_PERF_TRACE", std::string(""));
    EXPECT_EQ(PerfTrace::fromEnvironment(), nullptr);

    platform::setEnvironmentVariable("ZEMBROLINE_PERF_TRACE", std::string("/tmp/trace.txt"));
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false}, {"", false}, {"0", false}, {"0x", false}, {"1", true}, {"yes", true}, {"false", true}};
    for (const auto& [value, on] : cases) {
        platform::setEnvironmentVariable("ZEMBROLINE_PERF_AUTOPILOT", value);
        const auto trace = PerfTrace::fromEnvironment();
        ASSERT_NE(trace, nullptr);
        EXPECT_EQ(trace->path(), "/tmp/trace.txt");
        EXPECT_EQ(trace->autopilot(), on) << value.value_or("(unset)");
    }
}

TEST(PerfTraceLines, FramesCarryTheirAttributesAndMarksTheHeap) {
    PerfTrace trace("unused", false);
    trace.addAttribute("geom.kvtx", 12.345);
    trace.addAttribute("geom.kidx", 20);
    trace.addFrame(1.5, 2.25, true, "equalizer");
    trace.addFrame(0, 0, false, "measurements");
    trace.addMark("first frame shown");

    const auto& lines = trace.bufferedLines();
    ASSERT_EQ(lines.size(), 3u);
    const auto first = fieldsOf(lines[0]);
    ASSERT_EQ(first.size(), 9u);
    EXPECT_EQ(first[0], "frame");
    EXPECT_GT(std::stod(first[1]), 0.0);  // the process has been running for a while
    EXPECT_EQ(first[2], "1.500");
    EXPECT_EQ(first[3], "2.250");
    EXPECT_EQ(first[4], "1");
    EXPECT_EQ(first[5], "equalizer");
    EXPECT_EQ(first[6], "geom.kvtx=12.345;geom.kidx=20.000;");
    EXPECT_GT(std::stod(first[8]), 0.0);
    EXPECT_EQ(fieldsOf(lines[1])[6], "");

    const auto mark = fieldsOf(lines[2]);
    ASSERT_EQ(mark.size(), 6u);
    EXPECT_EQ(mark[0], "mark");
    EXPECT_EQ(mark[4], "first frame shown");
    EXPECT_EQ(mark[5].rfind("heap ", 0), 0u);
}

TEST(PerfTraceLines, FlushAppendsAndAnEmptyFlushTouchesNothing) {
    test::TemporaryFolder dir;
    const auto path = dir.path() / "trace.txt";
    PerfTrace trace(path.string(), false);
    trace.writeOut();
    EXPECT_FALSE(std::filesystem::exists(path));
    trace.addMark("one");
    trace.writeOut();
    trace.addMark("two");
    trace.writeOut();
    EXPECT_TRUE(trace.bufferedLines().empty());
    std::ifstream in(path);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) names.push_back(fieldsOf(line).at(4));
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace zemb
