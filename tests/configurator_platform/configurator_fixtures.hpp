/*
 * Points the platform layer at a temporary folder for the length of one test. SetUp saves the
 * three environment variables it is about to change, sets its own values and clears the enabled
 * privileges; TearDown undoes this before it deletes the folder, so that the variables do not go
 * on naming a root that is gone.
 */
#pragma once
// A fresh platform root per test, run as an elevated administrator with no privilege enabled yet.
#include "platform/folders.hpp"
#include "platform/security.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zemb::test {

class ConfiguratorRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<TemporaryFolder>("configurator");
        saved_ = {platform::environmentVariable("ZEMB_PLATFORM_ROOT"), platform::environmentVariable("ProgramData"),
                  platform::environmentVariable("ZEMB_PLATFORM_TOKEN")};
        platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", (folder_->path() / "root").string());
        platform::setEnvironmentVariable("ProgramData", std::nullopt);
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        platform::resetEnabledPrivileges();
    }
    void TearDown() override {
        platform::resetEnabledPrivileges();
        platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", saved_[0]);
        platform::setEnvironmentVariable("ProgramData", saved_[1]);
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", saved_[2]);
        folder_.reset();
    }
    std::filesystem::path path(const std::string& name) const { return folder_->path() / name; }

private:
    std::unique_ptr<TemporaryFolder> folder_;
    // Indexed in the order SetUp saves them: root, ProgramData, token; nullopt stands for a
    // variable that was unset.
    std::array<std::optional<std::string>, 3> saved_;
};

}  // namespace zemb::test
