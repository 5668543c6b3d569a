#pragma once
// The one temporary folder of the tests: unique to the process and the running case (so suite
// runs sharing /tmp never meet), created empty, removed with everything in it afterwards.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace zemb::test {

class TemporaryFolder {
public:
    // Under `base` when one is given, else in the temporary directory.
    explicit TemporaryFolder(std::string_view area = "test", const std::filesystem::path& base = {}) {
        static std::atomic<unsigned> sequence{0};
        std::string name =
            "zemb-" + std::string(area) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++sequence);
        if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
            name += "-" + std::string(info->name());
        for (char& c : name)
            if (c == '/') c = '_';  // parameterised case names carry slashes
        path_ = (base.empty() ? std::filesystem::temp_directory_path() : base) / name;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

}  // namespace zemb::test
