// The registration guard of an endpoint run with the endpoint state file under its journal: a
// commit needs the file as published, and a file someone else changed meanwhile is never
// overwritten by the rollback. (Each guard writes the whole registration set: one case only; the
// commit and the recovered rollback run end to end in the configurator's own tests.)
#include "configurator/component_registration_guard.hpp"
#include "configurator/endpoint_state_snapshot.hpp"
#include "configurator_root.hpp"
#include "platform/files.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace tallomir::windows;

namespace {

class ComponentRegistrationGuardTest : public zemb::test::ConfiguratorRootTest {
protected:
    void SetUp() override {
        ConfiguratorRootTest::SetUp();
        ASSERT_TRUE(ensureProtectedDirectory(dataRootPath()));
        module_ = dataRootPath() / "TallomirAPO.dll";
        std::ofstream(module_) << "module";
    }
    std::string stateText() const {
        auto text = platform::readFile(endpointStateFilePath(kEndpoint));
        return text ? *text : std::string("(absent)");
    }
    static constexpr const char* kEndpoint = "{0.0.0.00000000}.{guard}";
    std::filesystem::path module_;
};

TEST_F(ComponentRegistrationGuardTest, AStateFileChangedMeanwhileIsNeitherCommittedNorOverwritten) {
    ComponentRegistrationGuard guard(module_, apoClassDescriptions(), kEndpoint, 1, 9);
    ASSERT_TRUE(guard.journal().publishState({{"verified", true}}));
    std::ofstream(endpointStateFilePath(kEndpoint)) << "another writer";
    EXPECT_FALSE(guard.recordCommitDecision());
    const auto restored = guard.restore();
    EXPECT_EQ(restored.state, ComponentRegistrationState::RecoveryRequired);
    EXPECT_NE(restored.detail.find("; endpoint state restore conflict"), std::string::npos);
    EXPECT_EQ(stateText(), "another writer");
    EXPECT_TRUE(std::filesystem::exists(componentRegistrationJournalPath())) << "kept for recovery";

    // A journal without an endpoint (the slot configuration's) publishes nothing.
    std::filesystem::remove(componentRegistrationJournalPath());
    Win32ComponentRegistrationJournal plain(componentRegistrationJournalPath(), {}, 0, 0);
    ASSERT_TRUE(plain.write({}));
    EXPECT_FALSE(plain.publishState({{"x", 1}}));
    EXPECT_FALSE(isValidStateSnapshot({{"dataHex", "0"}, {"exists", true}}));
    EXPECT_FALSE(isValidStateSnapshot({{"dataHex", "00"}, {"exists", false}}));
    EXPECT_TRUE(isValidStateSnapshot({{"dataHex", "AB"}, {"exists", true}}));
}

}  // namespace
