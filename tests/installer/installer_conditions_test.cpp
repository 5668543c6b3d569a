// The condition language of installer databases, as the package's sequences and components use it.
#include "platform/installer/installer_conditions.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(InstallerConditions, EvaluatesThePackagesConditions) {
    const std::map<std::string, std::string, std::less<>> properties = {
        {"UILevel", "3"}, {"REMOVE", "ALL"}, {"RELAUNCHTARGET", "/x/Zembroline.exe"}, {"DESKTOPSHORTCUT", "0"},
        {"WIX_UPGRADE_DETECTED", "{A}"}};
    const auto lookup = [&](std::string_view name) {
        const auto it = properties.find(name);
        return it == properties.end() ? std::string() : it->second;
    };
    const struct {
        const char* condition;
        std::optional<bool> expected;
    } cases[] = {
        {"", true},
        {"UILevel = 3 AND NOT RELAUNCHAPP", true},
        {"UILevel = 2 AND NOT RELAUNCHAPP", false},
        {"(REMOVE=\"ALL\") AND NOT UPGRADINGPRODUCTCODE", true},
        {"RELAUNCHAPP = 1 AND RELAUNCHTARGET AND NOT (REMOVE = \"ALL\")", false},
        {"DESKTOPSHORTCUT = 1", false},
        {"NOT WIX_DOWNGRADE_DETECTED", true},
        {"WIX_UPGRADE_DETECTED OR NOT UILevel", true},
        {"UILevel >= 3 and UILevel <> 4", true},  // keywords in any case
        {"UILevel < 10", true},                    // numeric, not textual
        {"REMOVE = \"all\"", false},                // text compares exactly
        {"(UILevel = 3", std::nullopt},
        {"UILevel = ", std::nullopt},
        {"REMOVE = \"ALL", std::nullopt},
        {"AND", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::evaluateInstallerCondition(c.condition, lookup), c.expected) << c.condition;
    }
}

// A condition from a damaged package nested a hundred thousand levels deep ended the reading
// process on its stack (found by fuzzing the package reader); deep nesting is now refused as
// unreadable, while the nesting real packages use still evaluates.
TEST(InstallerConditions, NestingTooDeepIsRefusedNotAStackOverflow) {
    const auto lookup = [](std::string_view) { return std::string(); };
    const std::string opens(100000, '('), closes(100000, ')');
    EXPECT_EQ(platform::evaluateInstallerCondition(opens + "1" + closes, lookup), std::nullopt);
    std::string nots;
    for (int i = 0; i < 100000; ++i) nots += "NOT ";
    EXPECT_EQ(platform::evaluateInstallerCondition(nots + "1", lookup), std::nullopt);
    EXPECT_EQ(platform::evaluateInstallerCondition(std::string(50, '(') + "NOT NOT 1" + std::string(50, ')'), lookup),
              true);
}

}  // namespace
