/*
 * Drives a consensus run against a scripted host and checks the reports, saves and selections it
 * leaves behind. A run asks the host for each accepted candidate, and the host answers inside the
 * call, refuses, or keeps the completion until the test delivers it. Once the answers are in, the
 * run either saves one averaged measurement and selects it, or ends with a failure message.
 * Reports carry kind 0 for the start, 1 for success and 2 for failure, and the tests read the
 * outcome from the last one. A small table at the end covers how a device name is cut from an
 * entry's name.
 */
#include "tabs/measurements/consensus/consensus_runner.hpp"

#include "measurements/measurement_text.hpp"

#include "calibrated_databases.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace zemb {
namespace {

const std::string A = "https://anchor.test/", B = "https://b.test/", C = "https://c.test/";

// The file is parsed at the first call and kept in the static. All members share this one curve,
// so the tests tell runs apart by messages, counts and paths and not by levels.
std::shared_ptr<Measurement> fixture() {
    static const auto m = loadMeasurementFileDefaults(std::filesystem::path(ZEMB_FIXTURES_DIR) / "etymotic-er4sr.csv");
    EXPECT_TRUE(m && m->hasValidCurve());
    return makeMeasurement(*m);
}

// The tab as a consensus run sees it: installed entries answer at once, downloads answer when
// the test delivers them, refused entries are not accepted.
class FakeHost : public ConsensusHost {
public:
    // The id is recorded before the decision, so `requested` also lists refused entries. For an
    // installed id the completion runs before this call returns, which means the runner can be
    // called back while it is still inside build().
    bool loadTemporary(const DragDrop::DragItem& item, Completion done) override {
        EXPECT_EQ(item.type, DragDrop::ItemType::Measurement);
        EXPECT_FALSE(item.isText);
        // Cuts the prefix by its length: "meas-pending:a" gives "a".
        const std::string id = item.value.substr(std::string("meas-pending:").size());
        requested.push_back(id);
        // Refusal wins over installed, and the completion is dropped without being called: false
        // is all the runner hears about this member.
        if (refused.count(id)) return false;
        if (installed.count(id)) {
            done(fixture());
            return true;
        }
        downloads.emplace_back(id, std::move(done));
        return true;
    }
    // The name is noted before either failure is played, so `savedNames` counts attempts, not
    // successful saves.
    std::optional<std::filesystem::path> saveToLibrary(const Measurement& m, const std::string& name) override {
        EXPECT_EQ(m.name, name);
        savedNames.push_back(name);
        if (refuseSave) return std::nullopt;
        // What the library's save raises when the file system refuses the name outright.
        if (throwOnSave)
            throw std::filesystem::filesystem_error("exists", std::filesystem::path("/library") / (name + ".txt"),
                                                    std::make_error_code(std::errc::filename_too_long));
        return std::filesystem::path("/library") / (name + ".txt");
    }
    bool selectSaved(const std::filesystem::path& path) override {
        selected.push_back(path);
        return true;
    }
    void report(int kind, const std::string& message, float progress) override {
        reports.push_back({kind, message, progress});
    }
    void wake() override { ++wakes; }
    std::shared_ptr<const SourceRegistryState> registry() override { return state; }

    // Delivers the oldest download: with the measurement, or with none for a failure.
    void deliver(bool ok) {
        // A failed ASSERT leaves this helper only; the calling test carries on.
        ASSERT_FALSE(downloads.empty());
        // The entry leaves the list before its completion runs, so a completion that asks for
        // another download can append to the list without disturbing this one.
        auto [id, done] = std::move(downloads.front());
        downloads.erase(downloads.begin());
        done(ok ? fixture() : nullptr);
    }
    // Gives an empty string when nothing was reported, so a comparison fails cleanly instead of
    // reading the back of an empty vector.
    std::string lastMessage() const { return reports.empty() ? std::string() : reports.back().message; }

    struct Report {
        int kind;
        std::string message;
        float progress;
    };
    std::shared_ptr<const SourceRegistryState> state = test::calibratedDatabases({A, B, C});
    std::set<std::string> installed, refused;
    bool refuseSave = false;
    bool throwOnSave = false;
    std::vector<std::string> requested, savedNames;
    std::vector<std::pair<std::string, Completion>> downloads;
    std::vector<std::filesystem::path> selected;
    std::vector<Report> reports;
    int wakes = 0;
};

class ConsensusRunnerTest : public ::testing::Test {
protected:
    // The reference address also stands among the sources, so the anchor counts as one of the
    // databases: A, B and C make 3.
    ConsensusPlan plan() const {
        ConsensusPlan p;
        p.rig = RigFamily::Iec711;
        p.referenceUrl = A;
        p.sources = {A, B, C};
        return p;
    }
    void build(const std::vector<ConsensusCandidate>& candidates) {
        runner.build(candidates, plan(), consensusDeviceKey("Etymotic ER4SR", "", "etymotic-er4sr"), "Etymotic ER4SR",
                     {});
    }
    // The host is declared before the runner that refers to it, so it is built first and destroyed
    // last.
    FakeHost host;
    ConsensusRunner runner{host};
};

TEST_F(ConsensusRunnerTest, InstalledMembersAreBuiltAndSavedBeforeTheStartReturns) {
    host.installed = {"a", "b", "c"};
    build({{"a", "https://www.anchor.test", false}, {"b", B, false}, {"c", C + "?x=1", false}});
    EXPECT_EQ(host.requested, (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(host.reports.size(), 2u);
    EXPECT_EQ(host.reports[0].kind, 0);
    EXPECT_EQ(host.reports[0].message, "Building the consensus of 3 databases");
    EXPECT_EQ(host.reports[1].kind, 1);
    EXPECT_EQ(host.reports[1].message, "Saved Etymotic ER4SR Consensus (3 databases)");
    EXPECT_EQ(host.selected, std::vector<std::filesystem::path>{"/library/Etymotic ER4SR Consensus (3 databases).txt"});
    EXPECT_EQ(host.wakes, 1);
}

TEST_F(ConsensusRunnerTest, MembersOutsideThePlanAndOutliersAreNeitherLoadedNorUsed) {
    host.installed = {"a", "a2", "b", "c", "d"};
    build({{"a", A, false}, {"a2", A, false}, {"b", B, true}, {"c", C, false}, {"d", "https://d.test/", false}});
    // Three entries load but two databases count, since "a" and "a2" both come from A. "b" is
    // flagged as an outlier and "d" has an address outside the plan.
    EXPECT_EQ(host.requested, (std::vector<std::string>{"a", "a2", "c"}));
    EXPECT_EQ(host.lastMessage(), "Saved Etymotic ER4SR Consensus (2 databases)");
}

TEST_F(ConsensusRunnerTest, DownloadedMembersFinishTheRunWhenTheLastOneComesBack) {
    host.installed = {"a"};
    build({{"a", A, false}, {"b", B, false}, {"c", C, false}});
    // "a" was answered inside build(), so just "b" and "c" are waiting.
    EXPECT_EQ(host.downloads.size(), 2u);
    EXPECT_EQ(host.lastMessage(), "Building the consensus of 3 databases");
    host.deliver(false);  // one download fails: the other two still make a consensus
    EXPECT_EQ(host.lastMessage(), "Building the consensus of 3 databases");
    host.deliver(true);
    EXPECT_EQ(host.lastMessage(), "Saved Etymotic ER4SR Consensus (2 databases)");
    EXPECT_EQ(host.reports.back().kind, 1);
}

TEST_F(ConsensusRunnerTest, ACompletionAfterTheRunnerWentDoesNothing) {
    // This local runner hides the fixture's member, so it can be destroyed while the host still
    // holds its two completions. Both are then called and must not reach the dead runner.
    auto runner = std::make_unique<ConsensusRunner>(host);
    runner->build({{"a", A, false}, {"b", B, false}}, plan(), "key", "Device", {});
    runner.reset();
    host.deliver(true);
    host.deliver(true);
    EXPECT_EQ(host.reports.size(), 1u);  // the start only
}

TEST_F(ConsensusRunnerTest, RunsThatCannotBuildEndWithAMessage) {
    struct Case {
        const char* name;
        std::set<std::string> installed, refused;
        std::vector<ConsensusCandidate> candidates;
        bool failDownloads;
        std::string message;
    };
    const std::string tooFew = "No consensus: A consensus needs measurements from two or more calibrated databases";
    const Case cases[] = {
        {"one database left after a failed download", {"a"}, {}, {{"a", A, false}, {"b", B, false}}, true, tooFew},
        {"every member refused by the queue", {}, {"a", "b"}, {{"a", A, false}, {"b", B, false}}, false, tooFew},
        {"no entry qualifies", {}, {}, {{"a", A, true}, {"d", "https://d.test/", false}}, false, tooFew},
        {"no entries at all", {}, {}, {}, false, tooFew},
    };
    // Each case gets its own host and runner, so the report count starts from zero.
    for (const Case& c : cases) {
        FakeHost fresh;
        fresh.installed = c.installed;
        fresh.refused = c.refused;
        ConsensusRunner r(fresh);
        r.build(c.candidates, plan(), "key", "Device", {});
        while (!fresh.downloads.empty()) fresh.deliver(!c.failDownloads);
        // One start and one end report, even when no candidate qualifies and nothing was
        // requested.
        ASSERT_EQ(fresh.reports.size(), 2u) << c.name;
        EXPECT_EQ(fresh.reports.back().kind, 2) << c.name;
        EXPECT_EQ(fresh.reports.back().progress, 1.0f) << c.name;
        EXPECT_EQ(fresh.reports.back().message.rfind("No consensus: ", 0), 0u) << c.name;
        EXPECT_EQ(fresh.reports.back().message, c.message) << c.name;
        EXPECT_TRUE(fresh.savedNames.empty()) << c.name;
    }
}

TEST_F(ConsensusRunnerTest, AConsensusForAnotherRigOnlyOrARefusedSaveIsReported) {
    host.installed = {"a", "b"};
    // Same members and sources as a run that works; only the rig differs, and that alone must stop
    // the run before a save is attempted.
    ConsensusPlan other = plan();
    other.rig = RigFamily::Bk5128;
    runner.build({{"a", A, false}, {"b", B, false}}, other, "key", "Device", {});
    EXPECT_EQ(host.lastMessage().rfind("No consensus: ", 0), 0u);
    EXPECT_TRUE(host.savedNames.empty());

    // The same runner starts again after a finished run. Earlier reports stay in the host, so the
    // checks look at the last one.
    host.refuseSave = true;
    build({{"a", A, false}, {"b", B, false}});
    EXPECT_EQ(host.lastMessage(), "Could not save Etymotic ER4SR Consensus (2 databases)");
    EXPECT_EQ(host.reports.back().kind, 2);
    EXPECT_TRUE(host.selected.empty());

    // A save that raises (a name too long for the file system) is a refused save, not an
    // exception out of the download queue's poll that delivered the last member.
    host.refuseSave = false;
    host.throwOnSave = true;
    // "b" is now a download, which moves the save out of build() and into deliver(), where an
    // escaping exception would reach the caller.
    host.installed = {"a"};
    build({{"a", A, false}, {"b", B, false}});
    EXPECT_NO_THROW(host.deliver(true));
    EXPECT_EQ(host.lastMessage(), "Could not save Etymotic ER4SR Consensus (2 databases)");
    EXPECT_EQ(host.reports.back().kind, 2);
    EXPECT_TRUE(host.selected.empty());
}

TEST(ConsensusDeviceName, VariantLabelAndTrailingSpacesAreCut) {
    struct Case {
        const char* name;
        const char* variant;
        const char* expected;
    };
    const Case cases[] = {
        {"Moondrop Aria (foam tips)", "(foam tips)", "Moondrop Aria"},
        {"Moondrop Aria  ", "", "Moondrop Aria"},
        {"Tips", "Tips", "Tips"},                      // not shorter than the name
        {"Aria (foam)", "(silicone)", "Aria (foam)"},  // not at the end
    };
    // In the first case the label goes and then the space it leaves behind; in the second the
    // empty label cuts nothing and just the two trailing spaces go.
    for (const Case& c : cases) EXPECT_EQ(consensusDeviceName(c.name, c.variant), c.expected) << c.name;
}

}  // namespace
}  // namespace zemb
