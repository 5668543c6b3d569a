#pragma once
// Small fixtures of the runtime-record tests: a fresh platform root per test, runtime files of a
// chosen size, and the block pattern the writer and reader processes agree on.
#include "tallomir/windows/runtime_control_block.hpp"

#include "block_stamp.hpp"

#include "platform/folders.hpp"
#include "platform/shared_file.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zemb::test {

class RuntimeRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<TemporaryFolder>("runtime");
        savedRoot_ = platform::environmentVariable("ZEMB_PLATFORM_ROOT");
        savedProgramData_ = platform::environmentVariable("ProgramData");
        platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", (folder_->path() / "root").string());
        platform::setEnvironmentVariable("ProgramData", std::nullopt);
    }
    void TearDown() override {
        platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", savedRoot_);
        platform::setEnvironmentVariable("ProgramData", savedProgramData_);
        folder_.reset();
    }

    std::filesystem::path root() const { return folder_->path() / "root"; }
    std::filesystem::path path(const std::string& name) const { return folder_->path() / name; }

    // A zero-filled shared file of `size` bytes, with `block` at its start when given.
    std::filesystem::path makeRuntimeFile(const std::string& name, std::uint64_t size,
                                          const tallomir::windows::RuntimeControlBlock* block = nullptr) const {
        const auto file = path(name);
        EXPECT_TRUE(platform::createSharedRuntimeFile(file, size).ok());
        if (block) {
            auto shared = platform::openSharedFile(file, platform::MapAccess::ReadWrite);
            auto view = shared->map(platform::MapAccess::ReadWrite);
            std::memcpy(view->data(), block, std::min<std::uint64_t>(size, sizeof(*block)));
        }
        return file;
    }

public:
    // A read-write view of a whole file.
    static platform::MappedView mapWhole(const std::filesystem::path& file) {
        auto shared = platform::openSharedFile(file, platform::MapAccess::ReadWrite);
        EXPECT_TRUE(shared);
        auto view = shared->map(platform::MapAccess::ReadWrite);
        EXPECT_TRUE(view);
        return std::move(*view);
    }

private:
    std::unique_ptr<TemporaryFolder> folder_;
    std::optional<std::string> savedRoot_;
    std::optional<std::string> savedProgramData_;
};

}  // namespace zemb::test
