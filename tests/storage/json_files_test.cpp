#include <gtest/gtest.h>

#include <vector>

#include "platform/faults.hpp"
#include "storage/json_files.hpp"
#include "storage/kept_aside_documents.hpp"
#include "storage/json_values.hpp"
#include "storage_test_support.hpp"

namespace zemb {
namespace {

using test::readBytes;
using test::writeBytes;

class JsonFiles : public test::StorageTest {};

TEST_F(JsonFiles, ReadGivesNullForAnythingButExactlyOneDocument) {
    const struct {
        const char* name;
        const char* content;
    } cases[] = {
        {"empty", ""},
        {"brace", "{"},
        {"two", "{} {}"},
        {"literal-null", "null"},
        {"comment", "// note\n{}"},
        {"bad-utf8", "[\"\xFF\"]"},
    };
    EXPECT_TRUE(readJsonFile(root() / "missing.json").is_null());
    for (const auto& c : cases) {
        writeBytes(root() / c.name, c.content);
        EXPECT_TRUE(readJsonFile(root() / c.name).is_null()) << c.name;
    }
    writeBytes(root() / "bom.json", "\xEF\xBB\xBF  {\"a\": 1}\n\n");
    EXPECT_EQ(readJsonFile(root() / "bom.json"), nlohmann::json({{"a", 1}}));
}

TEST_F(JsonFiles, DocumentsAreHeldToTheSizeAndNestingLimits) {
    const std::size_t maxBytes = kJsonDocumentMaxBytes;
    const int maxDepth = kJsonDocumentMaxDepth;
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // White space is the cheapest filler for the parser to walk.
    const auto numberOfSize = [](std::size_t bytes) { return std::string(bytes - 1, ' ') + "1"; };
    const struct {
        const char* name;
        std::string text;
        bool readable;
        const char* error;
    } cases[] = {
        {"size-at-limit", numberOfSize(maxBytes), true, ""},
        {"size-over-limit", numberOfSize(maxBytes + 1), false, "larger than 64 MiB"},
        {"nesting-at-limit", nested(maxDepth), true, ""},
        {"nesting-over-limit", nested(maxDepth + 1), false, "nested more than 128 levels"},
        {"brackets-inside-strings-do-not-nest", "[\"" + std::string(1000, '[') + "\\\"\"]", true, ""},
        {"deep-nesting-far-over", nested(1'000'000), false, "nested more than 128 levels"},
    };
    for (const auto& c : cases) {
        writeBytes(root() / c.name, c.text);
        const JsonDocumentRead read = readJsonDocument(root() / c.name);
        EXPECT_EQ(read.status, c.readable ? JsonReadStatus::Ok : JsonReadStatus::Unreadable) << c.name;
        EXPECT_NE(read.error.find(c.error), std::string::npos) << c.name << ": " << read.error;
        EXPECT_EQ(parseJsonDocument(c.text).status, read.status) << c.name;
    }
    EXPECT_EQ(readJsonDocument(root() / "missing.json").status, JsonReadStatus::Missing);
}

TEST_F(JsonFiles, UnreadableUserDocumentIsMovedAsideOnceAndLogged) {
    const std::filesystem::path file = root() / "theme_settings.json";
    writeBytes(file, "{\"colors\": ");
    storage::takeKeptAsideDocuments();  // earlier cases of this program may have kept documents aside
    const JsonDocumentRead read = readUserJsonDocument(file);
    EXPECT_EQ(read.status, JsonReadStatus::Unreadable);
    EXPECT_FALSE(std::filesystem::exists(file));
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(root()))
        if (entry.path().filename().string().starts_with("theme_settings.json.corrupt-"))
            aside.push_back(entry.path().filename().string());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readBytes(root() / aside[0]), "{\"colors\": ");
    // The user is told once, with the name it was kept under.
    const auto kept = storage::takeKeptAsideDocuments();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].original, file);
    EXPECT_EQ(storage::keptAsideNotice(kept),
              "Could not read " + file.string() + "; kept it aside as " + aside[0] + " and started from defaults.");
    EXPECT_TRUE(storage::takeKeptAsideDocuments().empty());
    // The next read finds nothing to move: the program simply starts from its defaults.
    EXPECT_EQ(readUserJsonDocument(file).status, JsonReadStatus::Missing);

    // A folder standing where the document belongs cannot be opened, and is not the program's to move.
    std::filesystem::create_directory(file);
    EXPECT_EQ(readUserJsonDocument(file).status, JsonReadStatus::CannotOpen);
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(JsonFiles, WriteIsIndentedSortedUtf8WithFinalLineFeedAndStable) {
    const std::filesystem::path file = root() / "sub" / "doc.json";
    std::string error;
    ASSERT_TRUE(writeJsonFile(file, {{"n", 1}}, error)) << error;
    EXPECT_EQ(readBytes(file), "{\n  \"n\": 1\n}\n");

    const nlohmann::json value = {{"z", "Gr\xC3\xBC\xC3\x9F"}, {"a", {1, 2}}};
    ASSERT_TRUE(writeJsonFile(file, value, error)) << error;
    const std::string first = readBytes(file);
    EXPECT_EQ(first, "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"z\": \"Gr\xC3\xBC\xC3\x9F\"\n}\n");
    ASSERT_TRUE(writeJsonFile(file, value, error));
    EXPECT_EQ(readBytes(file), first);
}

TEST_F(JsonFiles, WriteOfInvalidUtf8FailsWithMessageAndKeepsOldFile) {
    const std::filesystem::path file = root() / "doc.json";
    writeBytes(file, "{}\n");
    std::string error;
    bool written = true;
    EXPECT_NO_THROW(written = writeJsonFile(file, {{"name", std::string("bad \xFF text")}}, error));
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("Cannot write"), std::string::npos) << error;
    EXPECT_EQ(readBytes(file), "{}\n");
}

TEST_F(JsonFiles, WriteWithoutReplaceRefusesExistingTarget) {
    const std::filesystem::path file = root() / "doc.json";
    writeBytes(file, "old");
    std::string error;
    EXPECT_FALSE(writeTextFile(file, "new", error, /*replaceExisting=*/false));
    EXPECT_EQ(error, "Cannot replace " + file.string() + " (Windows 183)");
    EXPECT_EQ(readBytes(file), "old");
}

TEST_F(JsonFiles, FailedWriteKeepsOldContent) {
    const std::filesystem::path file = root() / "doc.json";
    writeBytes(file, "old");
    ASSERT_TRUE(platform::scriptFault(platform::fault::move, "*/doc.json", 5, 1));
    std::string error;
    EXPECT_FALSE(writeTextFile(file, "new", error));
    EXPECT_EQ(error, "Cannot replace " + file.string() + " (Windows 5)");
    EXPECT_EQ(readBytes(file), "old");
}

TEST_F(JsonFiles, MemberOfWrongTypeKeepsItsDefault) {
    writeBytes(root() / "settings.json", R"({"enabled": "yes", "count": "7", "name": 12, "ratio": 0.5, "flag": true})");
    const nlohmann::json document = readJsonFile(root() / "settings.json");
    EXPECT_TRUE(jsonMemberOr<bool>(document, "enabled", true));
    EXPECT_EQ(jsonMemberOr<int>(document, "count", 3), 3);
    EXPECT_EQ(jsonMemberOr<std::string>(document, "name", "none"), "none");
    EXPECT_EQ(jsonMemberOr<double>(document, "ratio", 1.0), 0.5);
    EXPECT_TRUE(jsonMemberOr<bool>(document, "flag", false));
    EXPECT_EQ(jsonMemberOr<int>(nlohmann::json::array(), "count", 4), 4);
}

TEST(JsonMembers, NumberOutsideTheTypesRangeKeepsItsDefault) {
    const nlohmann::json document = nlohmann::json::parse(
        R"({"huge": 1e300, "big": 3000000000, "negative": -1, "edge": 2147483647.9, "tiny": -2147483648})");
    EXPECT_EQ(jsonMemberOr<int>(document, "huge", 7), 7);
    EXPECT_EQ(jsonMemberOr<int>(document, "big", 7), 7);
    EXPECT_EQ(jsonMemberOr<unsigned>(document, "negative", 7u), 7u);
    EXPECT_EQ(jsonMemberOr<float>(document, "huge", 1.5f), 1.5f);
    EXPECT_EQ(jsonMemberOr<int>(document, "edge", 7), 2147483647);
    EXPECT_EQ(jsonMemberOr<int>(document, "tiny", 7), -2147483648);
    EXPECT_EQ(jsonMemberOr<double>(document, "huge", 1.0), 1e300);
    EXPECT_EQ(jsonMemberOr<std::int64_t>(document, "big", 7), 3000000000);
}

TEST(PathText, ConvertsUtf8BothWaysAndRefusesBrokenText) {
    const std::string text = "/Data/M\xC3\xBCsik";
    EXPECT_EQ(pathToUtf8(utf8ToPath(text)), text);
    EXPECT_THROW(utf8ToPath("/Data/\xC3"), std::system_error);
    EXPECT_THROW(pathToUtf8(std::filesystem::path("/Data/\xFF")), std::system_error);
}

}  // namespace
}  // namespace zemb
