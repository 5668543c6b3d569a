#pragma once
// A fresh folder per test, with the platform root inside it, removed afterwards.
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

class TemporaryRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> sequence{0};
        folder_ = std::filesystem::temp_directory_path() /
                  ("zemb-platform-test-" + std::to_string(::getpid()) + "-" + std::to_string(++sequence));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        savedRoot_ = platform::environmentVariable("ZEMB_PLATFORM_ROOT");
        platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", (folder_ / "root").string());
    }
    void TearDown() override {
        platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", savedRoot_);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path root() const { return folder_ / "root"; }

private:
    std::filesystem::path folder_;
    std::optional<std::string> savedRoot_;
};
