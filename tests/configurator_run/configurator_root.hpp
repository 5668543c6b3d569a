#pragma once
// A fresh machine per test: the platform root, the user's local data folder and the token in a
// temporary folder, each put back afterwards.
#include "platform/folders.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zemb::test {

class ConfiguratorRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<TemporaryFolder>("configurator");
        set("ZEMB_PLATFORM_ROOT", (folder_->path() / "root").string());
        set("XDG_DATA_HOME", (folder_->path() / "local").string());
        set("ProgramData", std::nullopt);
        set("ZEMB_PLATFORM_TOKEN", "admin-elevated");  // the elevated cleanup's identity
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) platform::setEnvironmentVariable(name, value);
        folder_.reset();
    }

    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.contains(name)) saved_[name] = platform::environmentVariable(name);
        platform::setEnvironmentVariable(name, value);
    }
    std::filesystem::path path(const std::string& relative) const { return folder_->path() / relative; }
    std::filesystem::path root() const { return folder_->path() / "root"; }

private:
    std::unique_ptr<TemporaryFolder> folder_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zemb::test
