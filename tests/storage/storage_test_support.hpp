#pragma once
// Shared pieces of the storage tests: a fresh folder per test that also serves as the platform
// root (for scripted failures) and as the documents and runtime parents, and small file helpers.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "temporary_folder.hpp"

#include "platform/folders.hpp"
#include "storage/storage_locations.hpp"

namespace zemb::test {

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file under a folder (relative path -> content), to show that a step changed nothing.
inline std::map<std::string, std::string> snapshotTree(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(root)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string key = entry.path().lexically_relative(root).string();
        files[key] = entry.is_regular_file() ? readBytes(entry.path()) : std::string("<folder>");
    }
    return files;
}

// A test's own folder, with the platform root and the two storage overrides pointing into it.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        temporary_ = std::make_unique<TemporaryFolder>("storage");
        root_ = temporary_->path();
        setVariable("ZEMB_PLATFORM_ROOT", (root_ / "machine").string());
        setVariable("ZEMBROLINE_DOCUMENTS_DIRECTORY", (root_ / "Documents").string());
        setVariable("ZEMBROLINE_LOCAL_DATA_DIRECTORY", (root_ / "Local").string());
        storage::locatorPath().clear();
        storage::locatorDocument() = nullptr;
        storage::currentLocations() = defaultLocations();
        storage::pendingLocations().reset();
    }

    void TearDown() override {
        for (const auto& [name, value] : saved_) platform::setEnvironmentVariable(name, value);
        temporary_.reset();
    }

    void setVariable(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.contains(name)) saved_[name] = platform::environmentVariable(name);
        platform::setEnvironmentVariable(name, value);
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path documentsRoot() const { return root_ / "Documents" / "Zembroline"; }
    std::filesystem::path runtimeRoot() const { return root_ / "Local"; }
    std::filesystem::path locatorFile() const { return runtimeRoot() / "storage-locations.json"; }

    storage::StorageLocations defaultLocations() const {
        storage::StorageLocations locations;
        locations.documentsRoot = documentsRoot();
        locations.runtimeRoot = runtimeRoot();
        return locations;
    }

private:
    std::unique_ptr<TemporaryFolder> temporary_;
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zemb::test
