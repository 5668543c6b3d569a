// The helper's line protocol: any text travels as one field, and lines are taken whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_ui/web_view/helper_protocol.hpp"

namespace native_ui::webview_protocol {
namespace {

using ::testing::ElementsAre;

TEST(WebViewHelperProtocol, AnyTextIsOneFieldOfOneLine) {
    const std::vector<std::string> fields = {"navigate", "7", "https://example.org/a b\\c\r\n\td", "", "end"};
    const std::string line = encodeLine(fields);
    EXPECT_EQ(line, "navigate 7 https://example.org/a\\sb\\\\c\\r\\n\\td  end\n");
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(decodeLine(std::string_view(line).substr(0, line.size() - 1)), fields);
    EXPECT_THAT(decodeLine("x\\q\\"), ElementsAre("xq\\"));  // unknown and dangling escapes keep their byte
}

TEST(WebViewHelperProtocol, APartialLineWaitsForItsEnd) {
    std::string buffer = "environment 1 ok\ncontroller 2 fa";
    EXPECT_THAT(takeLines(buffer), ElementsAre("environment 1 ok"));
    EXPECT_EQ(buffer, "controller 2 fa");
    buffer += "iled 80004005\n\n";
    EXPECT_THAT(takeLines(buffer), ElementsAre("controller 2 failed 80004005", ""));
    EXPECT_EQ(buffer, "");
}

// A reader keeps at most one line's worth of bytes: a peer that never ends its line is refused.
TEST(WebViewHelperProtocol, ALineLongerThanTheLimitIsRefused) {
    std::string buffer = "navigate 1 https://a\nvisible 1 ";
    EXPECT_THAT(takeBoundedLines(buffer, 24).value(), ElementsAre("navigate 1 https://a"));
    EXPECT_EQ(buffer, "visible 1 ");
    buffer += std::string(15, 'x');
    EXPECT_FALSE(takeBoundedLines(buffer, 24));
    EXPECT_EQ(buffer, "");
    buffer = std::string(kMaxLineBytes + 1, 'x');
    EXPECT_FALSE(takeBoundedLines(buffer));
    buffer = std::string(kMaxLineBytes, 'x') + "\n";
    EXPECT_THAT(takeBoundedLines(buffer).value(), ElementsAre(std::string(kMaxLineBytes, 'x')));
}

}  // namespace
}  // namespace native_ui::webview_protocol
