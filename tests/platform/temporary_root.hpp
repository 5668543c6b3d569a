#pragma once
// A fresh folder per test, with the platform root inside it, removed afterwards.
#include "platform/folders.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class TemporaryRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        temporary_ = std::make_unique<zemb::test::TemporaryFolder>("platform");
        folder_ = temporary_->path();
        savedRoot_ = platform::environmentVariable("ZEMB_PLATFORM_ROOT");
        platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", (folder_ / "root").string());
    }
    void TearDown() override {
        platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", savedRoot_);
        temporary_.reset();
    }

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path root() const { return folder_ / "root"; }

private:
    std::unique_ptr<zemb::test::TemporaryFolder> temporary_;
    std::filesystem::path folder_;
    std::optional<std::string> savedRoot_;
};
