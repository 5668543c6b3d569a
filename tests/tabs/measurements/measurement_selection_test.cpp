// The selection rules of the two lists, as one table: each case starts from a selection, clicks
// rows in view with Ctrl and Shift, and names the ids and anchor it must end with.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tabs/measurements/lists/measurement_selection.hpp"

namespace zemb {
namespace {

struct Click {
    // Index into the rows in view, not into the library. With 20 rows, 20 is the first position
    // that hits nothing.
    std::size_t position;
    bool ctrl = false;
    bool shift = false;
};

struct SelectionCase {
    const char* name;
    // 0 means no limit.
    std::size_t limit;
    std::vector<Click> clicks;
    std::set<std::string> ids;
    std::string anchor;
    // Sum of the rows refused over the whole series of clicks, not just the last.
    std::size_t refusedTotal = 0;
};

// Rows in view are "r0" .. "r19".
std::vector<std::string> rows() {
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) ids.push_back("r" + std::to_string(i));
    return ids;
}

// Both ends are included: range(3, 6) holds r3, r4, r5 and r6.
std::set<std::string> range(int from, int to) {
    std::set<std::string> ids;
    for (int i = from; i <= to; ++i) ids.insert("r" + std::to_string(i));
    return ids;
}

// The limit cases count from the anchor. Anchor r2 with a shift-click on r16 spans 15 rows; ten
// are kept, r2 to r11, and five are refused. A Ctrl click on r15 with r0 to r9 selected is refused
// as well, yet it still moves the anchor to r15.
const SelectionCase kCases[] = {
    {"PlainClickSelectsOneAndAnchors", 0, {{3}}, {"r3"}, "r3"},
    {"PlainClickReplaces", 0, {{3}, {5}}, {"r5"}, "r5"},
    {"CtrlClickAdds", 0, {{3}, {5, true}}, {"r3", "r5"}, "r5"},
    {"CtrlClickRemovesAndStillAnchors", 0, {{3}, {5, true}, {3, true}}, {"r5"}, "r3"},
    {"ShiftClickSelectsRangeFromAnchor", 0, {{3}, {6, false, true}}, range(3, 6), "r3"},
    {"ShiftClickUpwards", 0, {{6}, {2, false, true}}, range(2, 6), "r6"},
    {"ShiftRangeReplacesEarlierSelection", 0, {{0}, {10, true}, {12, false, true}}, range(10, 12), "r10"},
    {"CtrlShiftAddsRangeToSelection", 0, {{0}, {10, true}, {12, true, true}}, {"r0", "r10", "r11", "r12"}, "r10"},
    {"ShiftWithoutAnchorIsPlainClick", 0, {{4, false, true}}, {"r4"}, "r4"},
    {"CtrlShiftWithoutAnchorIsCtrlClick", 0, {{4, true, true}}, {"r4"}, "r4"},
    {"PositionBeyondRowsChangesNothing", 0, {{3}, {20}}, {"r3"}, "r3"},
    {"LimitKeepsTheTenNearestTheAnchor", 10, {{2}, {16, false, true}}, range(2, 11), "r2", 5},
    {"LimitRefusesACtrlClick", 10, {{0}, {9, false, true}, {15, true}}, range(0, 9), "r15", 1},
    {"LimitStillAllowsRemoval",
     10,
     {{0}, {9, false, true}, {4, true}, {15, true}},
     [] {
         // Taking r4 out leaves nine, so r15 fits under the limit of ten and nothing is refused.
         auto ids = range(0, 9);
         ids.erase("r4");
         ids.insert("r15");
         return ids;
     }(),
     "r15"},
};

class SelectionRules : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionRules, EndsWithTheNamedIdsAndAnchor) {
    const SelectionCase& c = GetParam();
    // Must outlive the clicks, because the callback hands out views into these strings.
    const auto ids = rows();
    MeasurementSelection selection;
    selection.limit = c.limit;
    std::size_t refused = 0;
    for (const Click& click : c.clicks)
        refused += selection
                       .applyClick(
                           ids.size(), click.position, [&](std::size_t i) -> std::string_view { return ids[i]; },
                           click.ctrl, click.shift)
                       .refused;
    // Copied into an ordered set to match the type of the expected ids.
    EXPECT_EQ(std::set<std::string>(selection.ids.begin(), selection.ids.end()), c.ids);
    EXPECT_EQ(selection.anchor, c.anchor);
    EXPECT_EQ(refused, c.refusedTotal);
}

// The case name becomes part of the test name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, SelectionRules, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An anchor the filter hides counts as no anchor; `changed` says whether the set moved.
TEST(SelectionClick, HiddenAnchorAndChangedFlag) {
    const std::vector<std::string> all = {"a", "b", "c", "d"};
    MeasurementSelection selection;
    const auto idAll = [&](std::size_t i) -> std::string_view { return all[i]; };
    EXPECT_TRUE(selection.applyClick(4, 0, idAll, false, false).changed);
    // The click leads to the same set, so the flag must be false although a row was clicked.
    EXPECT_FALSE(selection.applyClick(4, 0, idAll, false, false).changed);  // the same plain click again

    const std::vector<std::string> filtered = {"c", "d"};  // "a" is hidden now
    const auto idFiltered = [&](std::size_t i) -> std::string_view { return filtered[i]; };
    // A shift-click with the anchor "a" out of view falls back to a plain click: "d" replaces the
    // selection and becomes the anchor, with no range drawn from "c".
    selection.applyClick(2, 1, idFiltered, false, true);
    EXPECT_EQ(selection.ids, (std::unordered_set<std::string>{"d"}));
    EXPECT_EQ(selection.anchor, "d");

    // A selection whose anchor was pruned: Ctrl+Shift toggles like a Ctrl click and keeps the rest.
    selection.anchor.clear();
    selection.applyClick(2, 0, idFiltered, true, true);
    EXPECT_EQ(selection.ids, (std::unordered_set<std::string>{"c", "d"}));
    EXPECT_EQ(selection.anchor, "c");
}

TEST(SelectionClick, ListMembership) {
    MeasurementLibraryEntry entry;
    entry.indexed = true;
    EXPECT_TRUE(belongsToList(entry, MeasurementListKind::Indexed));
    EXPECT_FALSE(belongsToList(entry, MeasurementListKind::Local));
    // Being installed decides: an entry that is both indexed and installed moves to the local list
    // and leaves the indexed one, so it is not shown twice.
    entry.installed = true;
    EXPECT_FALSE(belongsToList(entry, MeasurementListKind::Indexed));
    EXPECT_TRUE(belongsToList(entry, MeasurementListKind::Local));
    // With neither flag set the entry belongs to no list.
    entry = {};
    EXPECT_FALSE(belongsToList(entry, MeasurementListKind::Indexed));
    EXPECT_FALSE(belongsToList(entry, MeasurementListKind::Local));
}

}  // namespace
}  // namespace zemb
