#include <gtest/gtest.h>

#include "storage/bundled_seeding.hpp"
#include "storage/json_files.hpp"
#include "storage/section_folders.hpp"
#include "storage_test_support.hpp"

namespace zemb::storage {
namespace {

using nlohmann::json;
using test::readBytes;
using test::writeBytes;

const char* const sofaNames[] = {"SADIE_KEMAR_DFC_256_order_fir_48000.sofa", "SADIE_KU100_DFC_256_order_fir_48000.sofa",
                                 "NOTICE.md", "LICENSE.txt"};

class BundledSeeding : public test::StorageTest {
protected:
    std::filesystem::path install() const { return root() / "install"; }
    std::filesystem::path sofaFolder() const {
        return sectionPath(currentLocations(), StorageSection::SofaMeasurements);
    }
    std::filesystem::path sofaReceipt() const { return sofaFolder() / ".bundled-sofa-receipts.json"; }
    std::filesystem::path responseReceipt() const {
        return convolutionResponsesFolder() / ".bundled-convolution-receipts.json";
    }

    void shipSofaFiles() {
        for (const char* name : sofaNames)
            writeBytes(install() / "assets" / "sofa" / name, std::string("shipped ") + name);
    }

    std::string error;
};

TEST_F(BundledSeeding, SofaFilesAreCopiedOnceAndRecorded) {
    shipSofaFiles();
    writeBytes(sofaFolder() / "NOTICE.md", "my own notes");
    ASSERT_TRUE(seedBundledSofaFiles(install(), error)) << error;
    EXPECT_EQ(readBytes(sofaFolder() / "LICENSE.txt"), "shipped LICENSE.txt");
    EXPECT_EQ(readBytes(sofaFolder() / "NOTICE.md"), "my own notes");
    EXPECT_EQ(readJsonFile(sofaReceipt())["processed"], json({{sofaNames[0], "seeded"},
                                                              {sofaNames[1], "seeded"},
                                                              {"NOTICE.md", "preserved-existing"},
                                                              {"LICENSE.txt", "seeded"}}));

    std::filesystem::remove(sofaFolder() / sofaNames[0]);
    ASSERT_TRUE(seedBundledSofaFiles(install(), error)) << error;
    EXPECT_FALSE(std::filesystem::exists(sofaFolder() / sofaNames[0]));
}

TEST_F(BundledSeeding, MissingShippedSofaFileFailsBeforeAnyCopy) {
    EXPECT_FALSE(seedBundledSofaFiles(install(), error));
    EXPECT_EQ(error, "Missing bundled SOFA file: " + (install() / "assets" / "sofa" / sofaNames[0]).string());
    EXPECT_FALSE(std::filesystem::exists(sofaReceipt()));

    shipSofaFiles();
    std::filesystem::remove(install() / "assets" / "sofa" / "LICENSE.txt");
    EXPECT_FALSE(seedBundledSofaFiles(install(), error));
    EXPECT_FALSE(std::filesystem::exists(sofaFolder() / sofaNames[0]));
}

TEST_F(BundledSeeding, BadSofaReceiptsAreRefused) {
    shipSofaFiles();
    writeBytes(sofaReceipt(), R"({"schema": 1, "processed": {"NOTICE.md": "copied"}})");
    EXPECT_FALSE(seedBundledSofaFiles(install(), error));
    EXPECT_EQ(error, "Invalid bundled SOFA receipt entry: NOTICE.md");
    writeBytes(sofaReceipt(), "{ not json");
    EXPECT_FALSE(seedBundledSofaFiles(install(), error));
    EXPECT_EQ(error, "Invalid bundled SOFA receipt: " + sofaReceipt().string());
    EXPECT_FALSE(std::filesystem::exists(sofaFolder() / "LICENSE.txt"));
}

TEST_F(BundledSeeding, LinkedDestinationIsRefused) {
    shipSofaFiles();
    std::filesystem::create_directories(root() / "elsewhere");
    std::filesystem::create_directories(documentsRoot());
    std::filesystem::create_directory_symlink(root() / "elsewhere", sofaFolder());
    EXPECT_FALSE(seedBundledSofaFiles(install(), error));
    EXPECT_EQ(error, "Linked storage path: " + sofaFolder().string());
    EXPECT_TRUE(std::filesystem::is_empty(root() / "elsewhere"));
}

TEST_F(BundledSeeding, ConvolutionResponsesOfKnownTypesAreOffered) {
    EXPECT_TRUE(seedBundledConvolutionResponses(install(), error)) << error;
    EXPECT_FALSE(std::filesystem::exists(responseReceipt()));

    const std::filesystem::path shipped = install() / "assets" / "convolution";
    writeBytes(shipped / "Hall.WAV", "hall");
    writeBytes(shipped / "Room.flac", "room");
    writeBytes(shipped / "notes.txt", "ignored");
    writeBytes(convolutionResponsesFolder() / "Room.flac", "the user's room");
    ASSERT_TRUE(seedBundledConvolutionResponses(install(), error)) << error;
    EXPECT_EQ(readBytes(convolutionResponsesFolder() / "Hall.WAV"), "hall");
    EXPECT_EQ(readBytes(convolutionResponsesFolder() / "Room.flac"), "the user's room");
    EXPECT_FALSE(std::filesystem::exists(convolutionResponsesFolder() / "notes.txt"));
    EXPECT_EQ(readJsonFile(responseReceipt())["processed"],
              json({{"Hall.WAV", "seeded"}, {"Room.flac", "preserved-existing"}}));

    std::filesystem::remove(convolutionResponsesFolder() / "Hall.WAV");
    writeBytes(shipped / "Plate.ogg", "plate");
    ASSERT_TRUE(seedBundledConvolutionResponses(install(), error)) << error;
    EXPECT_FALSE(std::filesystem::exists(convolutionResponsesFolder() / "Hall.WAV"));
    EXPECT_EQ(readBytes(convolutionResponsesFolder() / "Plate.ogg"), "plate");
}

TEST_F(BundledSeeding, ConvolutionDestinationThatIsAFolderIsReported) {
    writeBytes(install() / "assets" / "convolution" / "Hall.wav", "hall");
    std::filesystem::create_directories(convolutionResponsesFolder() / "Hall.wav");
    EXPECT_FALSE(seedBundledConvolutionResponses(install(), error));
    EXPECT_EQ(error,
              "Bundled convolution destination is not a file: " + (convolutionResponsesFolder() / "Hall.wav").string());
    writeBytes(responseReceipt(), "[]");
    EXPECT_FALSE(seedBundledConvolutionResponses(install(), error));
    EXPECT_EQ(error, "Invalid bundled convolution receipt: " + responseReceipt().string());
}

}  // namespace
}  // namespace zemb::storage
