// Shipped defaults that cannot be read are said twice at start: printed through the window
// library's log and written as a warning under "storage"; start-up goes on with the built-in ones.
#include "shipped_defaults_startup.hpp"

#include "logging/logger.hpp"

#include "temporary_folder.hpp"
#include "test_files.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zemb {
namespace shipped_defaults_startup_test_cases {

void keepPrinted(void* printed, int, SDL_LogPriority, const char* message) {
    static_cast<std::vector<std::string>*>(printed)->push_back(message);
}

TEST(ShippedDefaultsAtStart, ProblemsArePrintedAndLoggedAsAWarning) {
    const test::TemporaryFolder folder("shell");
    test::writeFile(folder.path() / "install" / "assets" / "content" / "bootstrap.json", "not a bootstrap");
    const auto log = folder.path() / "zembroline.log";
    // Lines logged while no file was open wait in the process's queue: they go to a file of their own.
    ASSERT_TRUE(LogSink::instance().open({folder.path() / "earlier.log"}));
    ASSERT_TRUE(LogSink::instance().open({log}));
    SDL_LogOutputFunction saved = nullptr;
    void* savedData = nullptr;
    SDL_LogGetOutputFunction(&saved, &savedData);
    std::vector<std::string> printed;
    SDL_LogSetOutputFunction(&keepPrinted, &printed);

    GraphDisplaySettings graphDisplay;
    const ShippedDefaults shipped = loadShippedDefaultsAtStart(folder.path() / "install", graphDisplay);
    SDL_LogSetOutputFunction(saved, savedData);

    ASSERT_FALSE(shipped.problems.empty());
    EXPECT_EQ(printed, std::vector<std::string>{"Shipped defaults: " + shipped.problems});
    const auto lines = test::linesOf(test::readAll(log));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("WARN  t"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("[storage] Shipped defaults: " + shipped.problems), std::string::npos) << lines[0];
}

}  // namespace shipped_defaults_startup_test_cases
}  // namespace zemb
