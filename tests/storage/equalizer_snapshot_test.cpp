#include "storage_test_support.hpp"

#include "platform/faults.hpp"
#include "storage/equalizer_snapshot.hpp"
#include "storage/json_files.hpp"

namespace zemb::storage {
namespace {

using test::readBytes;
using test::writeBytes;

class EqualizerSnapshot : public test::StorageTest {
protected:
    std::filesystem::path folder() { return root() / "Equalizer"; }
    nlohmann::json state(int generation) {
        return {{"generation", generation}, {"targets", {generation}}, {"autoEQ", {{"generation", generation}}}};
    }
    void expectWhole(int generation) {
        EXPECT_EQ(readEqualizerSnapshot(folder()), state(generation));
        EXPECT_FALSE(std::filesystem::exists(folder() / "General" / "snapshot.commit.json"));
        for (const char* leftover :
             {"General/snapshot.json.next", "Targets/targets.json.next", "Settings/auto_eq.json.next"})
            EXPECT_FALSE(std::filesystem::exists(folder() / leftover)) << leftover;
    }
    std::string error;
};

TEST_F(EqualizerSnapshot, AStopBetweenTheMovesIsCompletedAsTheNewState) {
    ASSERT_TRUE(writeEqualizerSnapshot(folder(), state(1), error)) << error;
    // The second of the three moves fails, as if the program had stopped after the first.
    ASSERT_TRUE(platform::scriptFault(platform::fault::move, "*/Settings/auto_eq.json", 5, 1));
    EXPECT_FALSE(writeEqualizerSnapshot(folder(), state(2), error));
    EXPECT_EQ(error, "Cannot replace " + (folder() / "Settings" / "auto_eq.json").string() + " (Windows 5)");
    EXPECT_EQ(readJsonFile(folder() / "Targets" / "targets.json"), nlohmann::json({2}));
    EXPECT_EQ(readJsonFile(folder() / "General" / "snapshot.json")["generation"], 1);
    expectWhole(2);
}

TEST_F(EqualizerSnapshot, AStopBeforeTheCommitLeavesTheOldState) {
    ASSERT_TRUE(writeEqualizerSnapshot(folder(), state(1), error)) << error;
    // New files written, commit file never written.
    writeBytes(folder() / "Targets" / "targets.json.next", "[2]");
    writeBytes(folder() / "General" / "snapshot.json.next", R"({"generation": 2})");
    expectWhole(1);

    ASSERT_TRUE(platform::scriptFault(platform::fault::move, "*/General/snapshot.commit.json", 5, 1));
    EXPECT_FALSE(writeEqualizerSnapshot(folder(), state(3), error));
    expectWhole(1);
    ASSERT_TRUE(writeEqualizerSnapshot(folder(), state(3), error)) << error;
    expectWhole(3);
}

TEST_F(EqualizerSnapshot, UnparsableFilesAreMovedAsideAndTheirMembersDropped) {
    writeBytes(folder() / "General" / "snapshot.json", R"({"generation": 1, "autoEQ": {"a": 1}})");
    writeBytes(folder() / "Settings" / "auto_eq.json", "{ broken");
    EXPECT_EQ(readEqualizerSnapshot(folder()), nlohmann::json({{"generation", 1}}));
    EXPECT_FALSE(std::filesystem::exists(folder() / "Settings" / "auto_eq.json"));
    bool movedAside = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder() / "Settings"))
        movedAside = movedAside || entry.path().filename().string().starts_with("auto_eq.json.corrupt-");
    EXPECT_TRUE(movedAside);
}

}  // namespace
}  // namespace zemb::storage
