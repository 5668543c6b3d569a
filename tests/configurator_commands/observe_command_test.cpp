// The observe command without a runtime file: the document is printed, the duration clamped and
// the exit code says the runtime could not be read.
#include "configurator/observe_command.hpp"
#include "configurator_root.hpp"
#include "platform/sandbox.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

using namespace tallomir::windows;

namespace {

class ObserveCommandTest : public zemb::test::ConfiguratorRootTest {};

TEST_F(ObserveCommandTest, NoRuntimeFileIsReportedAsUnreadable) {
    ASSERT_TRUE(platform::initializeSandboxMachine());
    const std::string id = platform::sandboxEndpoints().at(0).id;
    std::ostringstream output;
    EXPECT_EQ(observeRenderEndpoint(id, 0, output), 41);
    const auto document = nlohmann::json::parse(output.str());
    EXPECT_EQ(output.str(), document.dump(2) + "\n");
    EXPECT_EQ(document["durationMilliseconds"], 250);
    EXPECT_EQ(document["runtimeReadable"], false);
    EXPECT_EQ(document["classification"], "runtime-changed");
    EXPECT_EQ(document["processCallsBefore"], 0);
    EXPECT_EQ(document["endpointId"], id);
    EXPECT_TRUE(document["activeSessions"].is_array());
    EXPECT_EQ(document.size(), 10u);
}

}  // namespace
