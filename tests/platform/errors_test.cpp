#include "platform/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace {

using namespace platform;

TEST(ErrorTable, MessagesOfTheCodesCallersQuote) {
    struct Case {
        std::uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {2, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {5, "Access is denied."},
        {32, "The process cannot access the file because it is being used by another process."},
        {80, "The file exists."},
        {183, "Cannot create a file when that file already exists."},
    };
    for (const auto& c : cases) EXPECT_EQ(errorMessage(c.code), c.text) << c.code;
    EXPECT_EQ(errorMessage(99999), "Unknown error 99999.");
}

TEST(ErrorTable, SameHostErrorMeansDifferentNumbersPerOperation) {
    EXPECT_EQ(windowsErrorFromErrno(EEXIST, FileOperation::CreateNew), ERROR_FILE_EXISTS);
    EXPECT_EQ(windowsErrorFromErrno(EEXIST, FileOperation::Move), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(windowsErrorFromErrno(EEXIST, FileOperation::CreateDirectory), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(windowsErrorFromErrno(EWOULDBLOCK, FileOperation::Lock), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(windowsErrorFromErrno(ENOENT, FileOperation::Process), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(windowsErrorFromErrno(EACCES, FileOperation::Open), ERROR_ACCESS_DENIED);
    EXPECT_EQ(windowsErrorFromErrno(EXDEV, FileOperation::Move), ERROR_NOT_SAME_DEVICE);
    EXPECT_EQ(windowsErrorFromErrno(EPROTO, FileOperation::Open), ERROR_GEN_FAILURE);
}

TEST(ErrorTable, MissingFileAndMissingFolderAreToldApart) {
    const auto folder = std::filesystem::temp_directory_path();
    EXPECT_EQ(windowsErrorFromErrno(ENOENT, FileOperation::Open, folder / "no-such-file"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(windowsErrorFromErrno(ENOENT, FileOperation::Open, folder / "no-such-folder" / "file"),
              ERROR_PATH_NOT_FOUND);
}

TEST(ErrorTable, HresultsWrapWindowsErrors) {
    EXPECT_EQ(hresultFromWin32(5), E_ACCESSDENIED);
    EXPECT_EQ(hresultFromWin32(0), S_OK);
    EXPECT_TRUE(failed(hresultFromWin32(183)));
    EXPECT_EQ(hresultMessage(hresultFromWin32(183)), errorMessage(183));
    EXPECT_EQ(hresultMessage(E_FAIL), "Unspecified error");
    EXPECT_EQ(hresultMessage(static_cast<HRESULT>(0x8899AABBu)), "Unknown error 0x8899AABB.");
}

TEST(ResultType, CarriesValueOrReason) {
    Result<int> value(7);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 7);

    Result<int> failure(Status::failure(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(failure);
    EXPECT_EQ(failure.code(), 5u);
    EXPECT_EQ(failure.status().message, "Access is denied.");

    // A failure built from a success still says that something went wrong.
    Result<int> confused(Status::success());
    EXPECT_FALSE(confused);
    EXPECT_NE(confused.code(), 0u);
}

}  // namespace
