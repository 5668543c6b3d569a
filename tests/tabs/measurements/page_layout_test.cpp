// The page's panes and layout.json: pane sizes of the splits, reading with clamps and the old
// preview ratio, and the atomic write.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tabs/measurements/frame/page_layout.hpp"
#include "temporary_folder.hpp"
#include "test_files.hpp"

namespace zemb {
namespace {

using nlohmann::json;

TEST(PageLayout, PaneSizesOfTheDefaultRatios) {
    const PageRatios ratios;
    const PanePair main = splitPanes(ratios.libraryRatio, PageSplits::main(1600, 4));
    EXPECT_EQ(main.first, 830);
    EXPECT_EQ(main.second, 766);
    const PanePair columns = splitPanes(ratios.sourceColumnRatio, PageSplits::libraryColumns(main.first, 4));
    EXPECT_EQ(columns.first, 396);
    EXPECT_EQ(columns.second, 430);
    const PanePair detail = splitPanes(1.0f - ratios.previewRatio, PageSplits::detailColumn(900, 4));
    EXPECT_EQ(detail.first, 224);
    EXPECT_EQ(detail.second, 672);

    // Narrower than both minimums and the gap: the minimums share the width, whatever the ratio.
    for (const float ratio : {0.1f, 0.52f, 0.9f}) {
        const PanePair narrow = splitPanes(ratio, PageSplits::main(900, 4));
        EXPECT_EQ(narrow.first, 512);
        EXPECT_EQ(narrow.second, 384);
    }
}

TEST(PageLayout, ReadingClampsAndReplacesTheOldPreviewThird) {
    const PageRatios defaults;
    EXPECT_FLOAT_EQ(readPageLayout(json{{"version", 1}, {"previewRatio", 0.3333}}, defaults).previewRatio, 0.75f);
    EXPECT_FLOAT_EQ(readPageLayout(json{{"previewRatio", 0.3333}}, defaults).previewRatio, 0.75f);
    EXPECT_FLOAT_EQ(readPageLayout(json{{"version", 2}, {"previewRatio", 0.3333}}, defaults).previewRatio, 0.3333f);
    EXPECT_FLOAT_EQ(readPageLayout(json{{"libraryRatio", 2}}, defaults).libraryRatio, 0.95f);
    EXPECT_FLOAT_EQ(readPageLayout(json{{"libraryRatio", -1}}, defaults).libraryRatio, 0.05f);
    // A mistyped member keeps its value; anything but an object keeps them all.
    PageRatios current;
    current.sourcesRatio = 0.3f;
    EXPECT_FLOAT_EQ(readPageLayout(json{{"sourcesRatio", "wide"}}, current).sourcesRatio, 0.3f);
    EXPECT_FLOAT_EQ(readPageLayout(json::array(), current).sourcesRatio, 0.3f);
}

TEST(PageLayout, SavedDocumentReadsBackAndReplacesTheFileWhole) {
    test::TemporaryFolder folder("measurements");
    const auto path = folder / "General" / "layout.json";
    PageRatios ratios;
    ratios.libraryRatio = 0.6f;
    ratios.previewRatio = 0.5f;
    std::string error;
    ASSERT_TRUE(savePageLayout(path, ratios, error)) << error;
    const std::string text = test::readAll(path);
    EXPECT_NE(text.back(), '\n');
    const json document = json::parse(text);
    EXPECT_EQ(document["version"], 2);
    EXPECT_DOUBLE_EQ(document["libraryRatio"].get<double>(), static_cast<double>(0.6f));
    const PageRatios back = loadPageLayout(path, PageRatios{});
    EXPECT_FLOAT_EQ(back.libraryRatio, 0.6f);
    EXPECT_FLOAT_EQ(back.previewRatio, 0.5f);

    // The write leaves no temporary file beside the document.
    int files = 0;
    for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(path.parent_path())) ++files;
    EXPECT_EQ(files, 1);

    // Damaged documents keep the ratios given.
    std::ofstream(path, std::ios::trunc) << "{\"libraryRatio\": ";
    EXPECT_FLOAT_EQ(loadPageLayout(path, back).libraryRatio, 0.6f);
}

}  // namespace
}  // namespace zemb
