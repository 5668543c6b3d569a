#include "measurements/measurement_provenance.hpp"
#include "measurements/measurement_text.hpp"

#include <gtest/gtest.h>

#include "temporary_folder.hpp"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace zemb {
namespace {

MeasurementReadOptions plain() {
    MeasurementReadOptions options;
    options.prepareForRegistry = false;
    return options;
}

std::shared_ptr<Measurement> parse(std::string_view text, MeasurementReadOptions options = plain()) {
    return parseMeasurementText(text, "t", options);
}

TEST(MeasurementRecord, DefaultRecordAndCurveValidity) {
    const auto m = makeMeasurement();
    EXPECT_TRUE(m->calibrationEligible);
    EXPECT_FALSE(m->calibrationBypass);
    EXPECT_FALSE(m->ownCoupler);
    EXPECT_EQ(m->preparationKeyHash, 0u);
    EXPECT_FALSE(m->hasValidCurve());

    Measurement c;
    c.frequencies = {10.0f, 20.0f};
    c.levelsDb = {1.0f, 2.0f};
    c.rightLevelsDb = {1.0f};
    EXPECT_TRUE(c.hasValidCurve());
    struct Case {
        std::vector<float> f, l;
    } bad[] = {{{10.0f}, {1.0f}},
               {{0.0f, 20.0f}, {1.0f, 2.0f}},
               {{20.0f, 20.0f}, {1.0f, 2.0f}},
               {{10.0f, 20.0f}, {NAN, 2.0f}},
               {{10.0f, 20.0f}, {1.0f, 2.0f, 3.0f}}};
    for (const auto& b : bad) {
        c.frequencies = b.f;
        c.levelsDb = b.l;
        EXPECT_FALSE(c.hasValidCurve());
    }

    auto copy = makeMeasurement(c);
    copy->levelsDb[0] = 99.0f;
    EXPECT_NE(c.levelsDb[0], 99.0f);
}

TEST(MeasurementText, NumbersUseNineSignificantDigits) {
    EXPECT_EQ(formatMeasurementNumber(20.0f), "20");
    EXPECT_EQ(formatMeasurementNumber(1000.5f), "1000.5");
    EXPECT_EQ(formatMeasurementNumber(0.1f), "0.100000001");
    EXPECT_EQ(formatMeasurementNumber(19.999f), "19.9990005");
    EXPECT_EQ(formatMeasurementNumber(1e9f), "1e+09");
}

TEST(MeasurementText, WritesHeaderProvenanceAndPoints) {
    Measurement m;
    m.id = "text:x";
    m.name = "x";
    m.frequencies = {20.0f, 1000.5f};
    m.levelsDb = {-3.5f, 0.0f};
    const std::string text = writeMeasurementText(m, false);
    const std::string expected =
        "# Zembroline measurement v1; preserve-levels\n"
        "# metadata: {\"calibrationBypass\":false,\"calibrationEligible\":true,\"category\":\"\",\"driverType\":\"\","
        "\"id\":\"text:x\",\"metadataSchema\":3,\"name\":\"x\",\"ownCoupler\":false,\"rawSpl\":[],\"rawSplRight\":[],"
        "\"rig\":\"\",\"sourceAdjustmentDb\":[],\"sourceAdjustmentRightDb\":[],\"sourceFileStem\":\"\",\"sourceId\":"
        "\"\","
        "\"sourceUrl\":\"\",\"variantLabel\":\"\"}\n"
        "# Frequency Hz / transfer magnitude dB\n"
        "20 -3.5\n"
        "1000.5 0\n";
    EXPECT_EQ(text, expected);
}

TEST(MeasurementText, WriterRefusesWithItsSentences) {
    Measurement base;
    base.frequencies = {20.0f, 100.0f};
    base.levelsDb = {0.0f, 1.0f};
    struct Case {
        const char* message;
        void (*change)(Measurement&);
    } cases[] = {
        {"Measurement export requires matching nonempty arrays and explicit stereo support for two ears.",
         [](Measurement& m) {
             m.rightLevelsDb = {0.0f, 0.0f};
         }},
        {"Original measurement arrays must match effective samples.", [](Measurement& m) { m.rawSpl = {1.0f}; }},
        {"Nonfinite original sample.",
         [](Measurement& m) {
             m.rawSpl = {1.0f, INFINITY};
         }},
        {"Authored adjustment axis mismatch",
         [](Measurement& m) {
             m.sourceAdjustmentDb = {1.0f, 2.0f};
         }},
        {"Authored right channel requires original stereo and left adjustment",
         [](Measurement& m) {
             m.rawSpl = {0, 0};
             m.sourceAdjustmentRightDb = {0, 0};
         }},
        {"Measurement export requires finite values and strictly increasing nonnegative frequencies.",
         [](Measurement& m) {
             m.frequencies = {100.0f, 20.0f};
         }},
    };
    for (const auto& c : cases) {
        Measurement m = base;
        c.change(m);
        try {
            writeMeasurementText(m, false);
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(MeasurementText, RoundTripKeepsEveryField) {
    Measurement m;
    m.id = "C:/measurements/a b.txt";
    m.name = "Müller ÄB";
    m.sourceId = "Collection";
    m.rig = "IEC 711";
    m.sourceUrl = "https://example.org/iem/";
    m.sourceFileStem = "a b L";
    m.variantLabel = "foam tips";
    m.category = "IEM";
    m.driverType = "Dynamic";
    m.calibrationBypass = false;
    m.calibrationEligible = true;
    m.ownCoupler = true;
    m.frequencies = {20.0f, 1000.0f, 19999.5f};
    m.rawSpl = {1.25f, 0.1f, -7.0f};
    m.rawSplRight = {1.0f, 0.2f, -6.5f};
    m.sourceAdjustmentDb = {0.5f, 0.0f, -1.0f};
    m.sourceAdjustmentRightDb = {0.25f, 0.0f, 1.0f};
    // The preparation on reading re-derives levels = original samples + adjustment.
    for (std::size_t i = 0; i < 3; ++i) {
        m.levelsDb.push_back(m.rawSpl[i] + m.sourceAdjustmentDb[i]);
        m.rightLevelsDb.push_back(m.rawSplRight[i] + m.sourceAdjustmentRightDb[i]);
    }
    const std::string text = writeMeasurementText(m, true);
    for (const bool prepare : {false, true}) {
        MeasurementReadOptions options;
        options.prepareForRegistry = prepare;
        const auto back = parseMeasurementText(text, "other", options);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->id, m.id);
        EXPECT_EQ(back->name, m.name);
        EXPECT_EQ(back->sourceId, m.sourceId);
        EXPECT_EQ(back->rig, m.rig);
        EXPECT_EQ(back->sourceUrl, m.sourceUrl);
        EXPECT_EQ(back->sourceFileStem, m.sourceFileStem);
        EXPECT_EQ(back->variantLabel, m.variantLabel);
        EXPECT_EQ(back->category, m.category);
        EXPECT_EQ(back->driverType, m.driverType);
        EXPECT_EQ(back->calibrationBypass, m.calibrationBypass);
        EXPECT_EQ(back->calibrationEligible, m.calibrationEligible);
        EXPECT_EQ(back->ownCoupler, m.ownCoupler);
        EXPECT_EQ(back->frequencies, m.frequencies);
        EXPECT_EQ(back->rawSpl, m.rawSpl);
        EXPECT_EQ(back->rawSplRight, m.rawSplRight);
        EXPECT_EQ(back->sourceAdjustmentDb, m.sourceAdjustmentDb);
        EXPECT_EQ(back->sourceAdjustmentRightDb, m.sourceAdjustmentRightDb);
        ASSERT_EQ(back->levelsDb.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(back->levelsDb[i], m.levelsDb[i]);
            EXPECT_FLOAT_EQ(back->rightLevelsDb[i], m.rightLevelsDb[i]);
        }
    }
}

// A file of the program's own reads back whole, a stereo point below 10 Hz with fractions
// included (in a plain text such a line would be a space-grouped number).
TEST(MeasurementText, AStereoPointBelowTenHzReadsBack) {
    Measurement m;
    m.frequencies = {5.0f, 1000.0f, 20000.0f};
    m.levelsDb = {100.25f, 90.0f, 80.0f};
    m.rightLevelsDb = {99.5f, 90.5f, 81.0f};
    const auto back = parseMeasurementText(writeMeasurementText(m, true), "own", {});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frequencies, m.frequencies);
    EXPECT_EQ(back->levelsDb, m.levelsDb);
    EXPECT_EQ(back->rightLevelsDb, m.rightLevelsDb);
}

// The lenient and strict reader, case by case: text, options, and the points read
// (an empty list means the read fails).
struct ReaderCase {
    const char* name;
    std::string text;
    bool strict;
    bool extraColumn;
    std::vector<std::pair<float, float>> points;
};

TEST(MeasurementText, LenientAndStrictReaderCases) {
    const std::string v1 = std::string(kMeasurementHeaderV1) + "\n";
    const std::string v2 = std::string(kMeasurementHeaderV2) + "\n";
    const ReaderCase cases[] = {
        {"comma field splits and merges", "1000 5\n20 -1\n20,105 3\n", false, false, {{20, 105 - 5}, {1000, 0}}},
        {"csv header row skipped", "frequency,raw\n20,-3\n1000,1\n", false, false, {{20, -4}, {1000, 0}}},
        {"v1 header after csv header row data fails", v1 + "frequency,raw\n20,-3\n", false, false, {}},
        {"plain out of range skipped", "5 0\n1000 300\n100 1\n1000 2\n", false, false, {{100, -1}, {1000, 0}}},
        {"strict keeps out of range", v1 + "5 0\n1000 300\n", false, false, {{5, 0}, {1000, 300}}},
        {"strict not increasing", v1 + "20 1\n20 2\n", false, false, {}},
        {"strict trailing text", v1 + "20 1 x\n", false, false, {}},
        {"strict extra column refused", v1 + "20 1 5\n", false, false, {}},
        {"strict extra column allowed", v1 + "20 1 5\n30 2\n", false, true, {{20, 1}, {30, 2}}},
        {"header after skipped data line", "5 0\n" + v1 + "20 1\n", false, false, {}},
        {"stereo line with two numbers", v2 + "20 1\n", false, false, {}},
        {"only comments", "# a\n* b\n\n  \t\n", false, false, {}},
        {"nearest to 1 kHz is the lower", "999 3\n1001 5\n", false, false, {{999, 0}, {1001, 2}}},
        {"byte order mark before the first row",
         "\xEF\xBB\xBF"
         "20 1\n100 1\n1000 2\n",
         false,
         false,
         {{20, -1}, {100, -1}, {1000, 0}}},
        {"byte order mark before a csv header row",
         "\xEF\xBB\xBF"
         "Frequency,dB\n20,1\n1000,2\n",
         false,
         false,
         {{20, -1}, {1000, 0}}},
        {"tabs, CRLF and no final LF", "20\t-2\r\n1000\t1", false, false, {{20, -3}, {1000, 0}}},
        {"semicolons with decimal comma", "Frequency;dB\n20;-1,5\n1000;0,5\n", false, false, {{20, -2}, {1000, 0}}},
        {"preserveLevels option refuses 0 Hz", "0 1\n20 2\n", true, false, {}},
        {"v1 header allows 0 Hz first", v1 + "0 1\n20 2\n", false, false, {{0, 1}, {20, 2}}},
        {"strict empty comma field fails", v1 + "20,,1\n", false, false, {}},
        {"plain nan skipped", "20 nan\n100 3\n1000 1\n", false, false, {{100, 2}, {1000, 0}}},
        {"plus sign accepted", "+20 +1\n1000 1\n", false, false, {{20, 0}, {1000, 0}}},
    };
    for (const ReaderCase& c : cases) {
        MeasurementReadOptions options = plain();
        options.preserveLevels = c.strict;
        options.allowExtraColumn = c.extraColumn;
        const auto m = parse(c.text, options);
        if (c.points.empty()) {
            EXPECT_FALSE(m) << c.name;
            continue;
        }
        ASSERT_TRUE(m) << c.name;
        ASSERT_EQ(m->frequencies.size(), c.points.size()) << c.name;
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_FLOAT_EQ(m->frequencies[i], c.points[i].first) << c.name;
            EXPECT_NEAR(m->levelsDb[i], c.points[i].second, 1e-5) << c.name;
        }
    }
}

// A plain file with every level moved by one decimal constant, in any layout, in any order, reads as
// the same curve bit for bit: each level is its decimal difference from the level at 1 kHz, rounded
// once (the floats of the levels, each rounded on its own, differ from the unmoved file's in their
// last bits).
TEST(MeasurementText, APlainFileMovedByADecimalLevelReadsAsTheSameCurve) {
    struct MovedCase {
        const char* name;
        std::vector<std::string> texts;  // the file, then moved
        std::vector<std::pair<float, double>> points;
    };
    const MovedCase cases[] = {
        {"unsorted, blanks, a near-duplicate frequency (+10, -3.25)",
         {"1000 94.48\n20 90.01\n20.00001 90.07\n500 93.33\n",
          "1000 104.48\n20 100.01\n20.00001 100.07\n500 103.33\n",
          "1000 91.23\n20 86.76\n20.00001 86.82\n500 90.08\n"},
         {{20, -4.41}, {500, -1.15}, {1000, 0}}},
        {"semicolons with decimal commas (+0.05)",
         {"Frequency;dB\n20;90,013\n1000;94,482\n10000;87,5\n",
          "Frequency;dB\n20;90,063\n1000;94,532\n10000;87,55\n"},
         {{20, -4.469}, {1000, 0}, {10000, -6.982}}},
        {"commas, apostrophe thousands (-37.125, +0.001)",
         {"1'000.000,94.482\n20.000,90.013\n12'500.000,80.119\n",
          "1'000.000,57.357\n20.000,52.888\n12'500.000,42.994\n",
          "1'000.000,94.483\n20.000,90.014\n12'500.000,80.120\n"},
         {{20, -4.469}, {1000, 0}, {12500, -14.363}}},
    };
    for (const MovedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto first = parse(c.texts.front());
        ASSERT_TRUE(first);
        ASSERT_EQ(first->levelsDb.size(), c.points.size());
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_EQ(first->frequencies[i], c.points[i].first);
            EXPECT_EQ(first->levelsDb[i], static_cast<float>(c.points[i].second)) << i;
        }
        for (std::size_t k = 1; k < c.texts.size(); ++k) {
            const auto moved = parse(c.texts[k]);
            ASSERT_TRUE(moved) << k;
            ASSERT_EQ(moved->levelsDb.size(), first->levelsDb.size()) << k;
            const std::size_t bytes = first->levelsDb.size() * sizeof(float);
            EXPECT_EQ(std::memcmp(moved->levelsDb.data(), first->levelsDb.data(), bytes), 0) << "moved text " << k;
        }
    }
}

// Lines that begin as data but hold text where a number belongs are counted, so the importer can say
// how many it left out; headings and points outside the plausible range are not.
TEST(MeasurementText, DataLinesWithTextInANumberColumnAreCounted) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"20 abc\n100 1\n1000 2\n", 1},
        {"1000 5\n20 x\n30 y\n40 1\n", 2},
        {"20 nan\n100 3\n1000 1\n", 1},
        {"frequency,raw\n20,-3\n1000,1\n", 0},
        {"5 0\n100 1\n1000 2\n", 0},
    };
    for (const auto& [text, dropped] : cases) {
        const auto m = parse(text, plain());
        ASSERT_TRUE(m) << text;
        EXPECT_EQ(m->droppedLines, dropped) << text;
    }
}

// Texts that would give no usable curve, or a wrong one, are refused with a sentence that says
// what was wrong.
TEST(MeasurementText, SparseAndDigitGroupedTextsAreRefused) {
    const std::string v1 = std::string(kMeasurementHeaderV1) + "\n";
    struct Case {
        const char* name;
        std::string text;
        const char* why;  // the refusal's sentence
    };
    const Case cases[] = {
        {"one point", "1000 2\n",
         "The file holds only one usable measurement point; a measurement needs at least two."},
        {"one point left after skipped lines", "5 1\n1000 2\n30000 1\n",
         "The file holds only one usable measurement point; a measurement needs at least two."},
        {"two lines merged into one point", "1000 2\n1000.00001 3\n",
         "The file holds only one usable measurement point; a measurement needs at least two."},
        {"strict one point", v1 + "20 1\n",
         "The file holds only one usable measurement point; a measurement needs at least two."},
        {"grouped frequency with a level", "20 -1\n1000 0\n20 000 -12.5\n",
         "The measurement writes a number with a space inside, \"20 000\" (line 3). Numbers must be written "
         "without spaces between their digits."},
        {"grouped number alone", "20 000\n1000 1\n",
         "The measurement writes a number with a space inside, \"20 000\" (line 1). Numbers must be written "
         "without spaces between their digits."},
        {"grouped below 10 kHz", "20 1\n  1 000\t-3\n",
         "The measurement writes a number with a space inside, \"1 000\" (line 2). Numbers must be written "
         "without spaces between their digits."},
        {"grouped in a comma-separated line", "10 000,-4\n20,1\n",
         "The measurement writes a number with a space inside, \"10 000\" (line 1). Numbers must be written "
         "without spaces between their digits."},
        {"grouped in a strict file", v1 + "10 1\n20 000\n",
         "The measurement writes a number with a space inside, \"20 000\" (line 3). Numbers must be written "
         "without spaces between their digits."},
        // Thousands separators: read as fields these would be 20 Hz at 0 dB, 1 Hz, or 12 Hz at
        // 500 dB, and a whole sweep would shrink to the points below 1 kHz.
        {"comma-grouped frequency before a level column", "1000 5\n20 -1\n20,000 3\n",
         "The measurement writes a number with a thousands separator, \"20,000\" (line 3). Numbers must be "
         "written without separators between their digits."},
        {"comma-grouped in a comma-separated file", "Frequency,dB\n20,-3\n500,-1\n1,000,0\n2,500,1.5\n",
         "The measurement writes a number with a thousands separator, \"1,000\" (line 4). Numbers must be "
         "written without separators between their digits."},
        {"comma-grouped with a group above any level", "20,-3\n1000,0\n12,500,-4\n",
         "The measurement writes a number with a thousands separator, \"12,500\" (line 3). Numbers must be "
         "written without separators between their digits."},
        {"comma-grouped with a fraction in a tab-separated file", "20.0\t-3\n1000.0\t0\n10,100.0\t-2\n",
         "The measurement writes a number with a thousands separator, \"10,100.0\" (line 3). Numbers must be "
         "written without separators between their digits."},
        {"comma-grouped in a strict file", v1 + "10 1\n1,000 2\n",
         "The measurement writes a number with a thousands separator, \"1,000\" (line 3). Numbers must be "
         "written without separators between their digits."},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(parseMeasurementText(c.text, "t", plain(), &why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    // Two columns that only look alike stay readable: a level of three digits without a leading
    // zero, a decimal point, and commas before levels of three digits (read as fields).
    for (const char* text :
         {"20 105\n1000 90\n", "20 0.5\n1000 1\n", "1000 5\n20 -1\n20,105 3\n", "20,105.5\n1000,95\n",
          "20,105,103\n1000,95,94\n", "20,105.5,99\n1000,1,2\n", "Frequency;dB\n20,000;-1,5\n1000,000;0,5\n",
          "Today's curve, v1.000.2\n20 1\n1000 2\n", "20 105.5 3\n1000 90 1\n"})
        EXPECT_TRUE(parseMeasurementText(text, "t", plain())) << text;
}

// Exports with decimal commas, thousands grouped by dots, or a spreadsheet's quoted thousands read as
// the curve they hold, above 1 kHz too; the levels are kept relative to 1 kHz.
TEST(MeasurementText, DecimalCommasAndGroupedThousandsReadRight) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"tab-separated with decimal commas", "20,000000\t85,300000\n1000,000000\t90,500000\n12000,5\t88,25\n"},
        {"space-separated with decimal commas", "20,0 85,3\n1000,0 90,5\n12000,5 88,25\n"},
        {"dot thousands with decimal commas", "Freq;SPL\n20,000;85,300\n1.000,000;90,500\n12.000,500;88,250\n"},
        {"dot thousands in tab-separated columns", "20,000\t85,300\n1.000,000\t90,500\n12.000,500\t88,250\n"},
        {"quoted thousands in a spreadsheet's CSV",
         "\"Frequency (Hz)\",\"SPL, dB\"\n\"20.00\",85.3\n\"1,000.00\",90.5\n\"12,000.50\",88.25\n"},
        {"quoted fields with semicolons", "\"20,000\";\"85,300\"\n\"1.000,000\";\"90,500\"\n\"12.000,500\";88,25\n"},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto m = parseMeasurementText(c.text, "t", plain(), &why);
        ASSERT_TRUE(m) << c.name << ": " << why;
        ASSERT_EQ(m->frequencies.size(), 3u) << c.name;
        EXPECT_NEAR(m->frequencies[0], 20.0f, 1e-3) << c.name;
        EXPECT_NEAR(m->frequencies[1], 1000.0f, 1e-3) << c.name;
        EXPECT_NEAR(m->frequencies[2], 12000.5f, 1e-2) << c.name;
        EXPECT_NEAR(m->levelsDb[0], -5.2f, 1e-4) << c.name;
        EXPECT_NEAR(m->levelsDb[1], 0.0f, 1e-4) << c.name;
        EXPECT_NEAR(m->levelsDb[2], -2.25f, 1e-4) << c.name;
    }
}

// What cannot be read right is refused with its line and the reason, never read as a shorter curve.
TEST(MeasurementText, GroupedNumbersThatCannotBeReadRightAreRefusedWithTheirLine) {
    struct Case {
        const char* name;
        std::string text;
        const char* why;
    };
    const Case cases[] = {
        {"space thousands before a fraction", "988.000 95.1\n1 000.000 95.2\n",
         "The measurement writes a number with a space inside, \"1 000.000\" (line 2). Numbers must be written "
         "without spaces between their digits."},
        {"space thousands in a tab column", "988.000\t95.1\n1 220.000\t95.2\n",
         "The measurement writes a number with a space inside, \"1 220.000\" (line 2). Numbers must be written "
         "without spaces between their digits."},
        {"dots that group nothing", "20,0;85,3\n1.22,5;95,795\n",
         "The measurement writes a number that cannot be read, \"1.22,5\" (line 2). With decimal commas, dots may "
         "stand only between groups of three digits."},
        {"a quoted number with a decimal comma in a comma-separated file", "20,85\n\"1000,5\",90\n",
         "The measurement writes a number that cannot be read, \"1000,5\" (line 2). A quoted number may hold commas "
         "only between groups of three digits."},
        {"space thousands below 10 Hz before a fraction and another column", "988.000 95.1 0\n1 220.500 95.2 0\n",
         "The measurement writes a number with a space inside, \"1 220.500\" (line 2). Numbers must be written "
         "without spaces between their digits."},
        {"an apostrophe that groups nothing", "988 95.1\n1'22.5 95.2\n",
         "The measurement writes a number that cannot be read, \"1'22.5\" (line 2). Apostrophes may stand only "
         "between groups of three digits."},
        {"a decimal comma in one field of a comma-separated line", "20,-3,050\n1000,0\n",
         "The measurement writes decimal commas in comma-separated columns, \"20,-3,050\" (line 1). Columns "
         "separated by commas need numbers with decimal points."},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(parseMeasurementText(c.text, "t", plain(), &why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

// A curve written in every layout of separators, decimal marks and thousands marks, as exports
// write one (frequencies with six decimals, levels with three): each is read as the curve it holds
// or refused with its line and the reason, never read as another curve.
struct Layout {
    const char* separator;
    char point;
    const char* thousands;  // empty for none
};

std::string layoutNumber(double value, int decimals, const Layout& layout) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    const std::string text = buffer;
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += layout.thousands;
        grouped += whole[i];
    }
    return grouped + layout.point + text.substr(dot + 1);
}

TEST(MeasurementText, EveryLayoutOfSeparatorsAndMarksIsReadRightOrRefusedWithItsLine) {
    const std::pair<double, double> curve[] = {{20, 85.3},       {100, 90.5},    {988, 94.1},   {1000, 94.482},
                                               {1220.5, 95.795}, {12000, 88.25}, {20000, 71.05}};
    const std::pair<const char*, const char*> separators[] = {
        {"tab", "\t"}, {"space", " "}, {"comma", ","}, {"semicolon", ";"}};
    const std::pair<const char*, char> points[] = {{"point", '.'}, {"comma", ','}};
    const std::pair<const char*, const char*> marks[] = {
        {"none", ""}, {"apostrophe", "'"}, {"point", "."}, {"comma", ","}, {"space", " "}};
    const std::string read = "read";
    const auto refused = [](const std::string& number, int line, const std::string& reason) {
        return "The measurement writes " + number + " (line " + std::to_string(line) + "). " + reason;
    };
    const std::string twoPoints = "A number holds one decimal point, and no point between its thousands.";
    const std::string noSeparators = "Numbers must be written without separators between their digits.";
    const std::string noSpaces = "Numbers must be written without spaces between their digits.";
    const std::string commaColumns = refused("decimal commas in comma-separated columns, \"20,000000,85,300\"", 1,
                                             "Columns separated by commas need numbers with decimal points.");
    // Rows: separator; columns: decimal mark, then thousands mark in the order of `marks`.
    const std::map<std::string, std::string> expected = {
        {"tab/point/none", read},
        {"tab/point/apostrophe", read},
        {"tab/point/point", refused("a number that cannot be read, \"1.000.000000\"", 4, twoPoints)},
        {"tab/point/comma", refused("a number with a thousands separator, \"1,000.000000\"", 4, noSeparators)},
        {"tab/point/space", refused("a number with a space inside, \"1 000.000000\"", 4, noSpaces)},
        {"tab/comma/none", read},
        {"tab/comma/apostrophe", read},
        {"tab/comma/point", read},
        {"tab/comma/comma", refused("a number with a thousands separator, \"1,000\"", 4, noSeparators)},
        {"tab/comma/space", refused("a number with a space inside, \"1 000,000000\"", 4, noSpaces)},
        {"space/point/none", read},
        {"space/point/apostrophe", read},
        {"space/point/point", refused("a number that cannot be read, \"1.000.000000\"", 4, twoPoints)},
        {"space/point/comma", refused("a number with a thousands separator, \"1,000.000000\"", 4, noSeparators)},
        {"space/point/space", refused("a number with a space inside, \"1 000.000000\"", 4, noSpaces)},
        {"space/comma/none", read},
        {"space/comma/apostrophe", read},
        {"space/comma/point", read},
        {"space/comma/comma", refused("a number with a thousands separator, \"1,000\"", 4, noSeparators)},
        {"space/comma/space", refused("a number with a space inside, \"1 000,000000\"", 4, noSpaces)},
        {"comma/point/none", read},
        {"comma/point/apostrophe", read},
        {"comma/point/point", refused("a number that cannot be read, \"1.000.000000\"", 4, twoPoints)},
        {"comma/point/comma", refused("a number with a thousands separator, \"1,000.000000\"", 4, noSeparators)},
        {"comma/point/space", refused("a number with a space inside, \"1 000.000000\"", 4, noSpaces)},
        {"comma/comma/none", commaColumns},
        {"comma/comma/apostrophe", commaColumns},
        {"comma/comma/point", commaColumns},
        {"comma/comma/comma", commaColumns},
        {"comma/comma/space", commaColumns},
        {"semicolon/point/none", read},
        {"semicolon/point/apostrophe", read},
        {"semicolon/point/point", refused("a number that cannot be read, \"1.000.000000\"", 4, twoPoints)},
        {"semicolon/point/comma", refused("a number that cannot be read, \"1,000.000000\"", 4,
                                          "With decimal commas, dots may stand only between groups of three digits.")},
        {"semicolon/point/space", refused("a number with a space inside, \"1 000.000000\"", 4, noSpaces)},
        {"semicolon/comma/none", read},
        {"semicolon/comma/apostrophe", read},
        {"semicolon/comma/point", read},
        {"semicolon/comma/comma",
         refused("a number that cannot be read, \"1,000,000000\"", 4, "A number holds at most one decimal comma.")},
        {"semicolon/comma/space", refused("a number with a space inside, \"1 000,000000\"", 4, noSpaces)},
    };
    std::size_t cells = 0;
    for (const auto& [separatorName, separator] : separators) {
        for (const auto& [pointName, point] : points) {
            for (const auto& [markName, mark] : marks) {
                const std::string cell = std::string(separatorName) + "/" + pointName + "/" + markName;
                SCOPED_TRACE(cell);
                const Layout layout{separator, point, mark};
                std::string text;
                for (const auto& [frequency, level] : curve)
                    text += layoutNumber(frequency, 6, layout) + separator + layoutNumber(level, 3, layout) + "\n";
                std::string why;
                const auto m = parseMeasurementText(text, "t", plain(), &why);
                ASSERT_EQ(expected.count(cell), 1u);
                ++cells;
                EXPECT_EQ(m ? read : why, expected.at(cell)) << text;
                // Every cell is shown: a curve of another length is reported and the next cell read.
                if (!m) continue;
                EXPECT_EQ(m->frequencies.size(), std::size(curve)) << text;
                if (m->frequencies.size() != std::size(curve)) continue;
                for (std::size_t i = 0; i < std::size(curve); ++i) {
                    EXPECT_NEAR(m->frequencies[i], curve[i].first, 1e-3) << text;
                    EXPECT_NEAR(m->levelsDb[i], curve[i].second - 94.482, 1e-4) << text;
                }
            }
        }
    }
    EXPECT_EQ(cells, 40u);
}

TEST(MeasurementText, LimitsRefuseWithASentence) {
    MeasurementReadOptions options = plain();
    options.maxPoints = 2;
    std::string why;
    EXPECT_FALSE(parseMeasurementText("20 1\n30 1\n40 1\n", "t", options, &why));
    EXPECT_NE(why.find("more points"), std::string::npos);

    options = plain();
    options.maxBytes = 8;
    EXPECT_FALSE(parseMeasurementText("20 1\n1000 1\n", "t", options, &why));
    EXPECT_NE(why.find("larger than 8 bytes"), std::string::npos);

    const test::TemporaryFolder temporary("measurement-limits");
    const auto folder = temporary.path() / "limits";
    std::filesystem::create_directories(folder);
    const auto file = folder / "big.txt";
    std::ofstream(file) << std::string(100, '#') << "\n20 1\n1000 2\n";
    EXPECT_FALSE(loadMeasurementFile(file, options, &why));
    EXPECT_NE(why.find("larger than"), std::string::npos);
    options.maxBytes = 0;
    const auto m = loadMeasurementFile(file, options);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "big");
    EXPECT_EQ(m->sourceId, "limits");
    EXPECT_EQ(m->id, file.string());
}

// A file's text read once elsewhere (a dropped file) makes the record reading the file makes: the
// file's identity, the same points, and the same sentence when it is refused.
TEST(MeasurementText, AFileTextReadOnceReadsAsTheFile) {
    const test::TemporaryFolder temporary("measurement-file-text");
    const auto folder = temporary.path() / "rig";
    std::filesystem::create_directories(folder);
    struct Case {
        const char* text;
        std::uint64_t maxBytes;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF"
         "Frequency,SPL\n20,1.5\n1000,3\n20000,-2\n",
         0},
        {"20 1 0\n1000 2 0\n", 0},
        {"", 0},
        {"20 1\n", 0},
        {"Filter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\n", 0},
        {"20 1\n1000 2\n", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MeasurementReadOptions options = plain();
        options.maxBytes = c.maxBytes;
        const auto file = folder / "curve.txt";
        std::ofstream(file, std::ios::binary) << c.text;
        std::string fileWhy, textWhy;
        const auto fromFile = loadMeasurementFile(file, options, &fileWhy);
        const auto fromText = readMeasurementFileText(file, c.text, options, &textWhy);
        EXPECT_EQ(textWhy, fileWhy);
        ASSERT_EQ(static_cast<bool>(fromText), static_cast<bool>(fromFile));
        if (!fromFile) continue;
        EXPECT_EQ(fromText->id, fromFile->id);
        EXPECT_EQ(fromText->name, "curve");
        EXPECT_EQ(fromText->sourceId, "rig");
        EXPECT_EQ(fromText->frequencies, fromFile->frequencies);
        EXPECT_EQ(fromText->levelsDb, fromFile->levelsDb);
    }
}

// A measurement path that names a FIFO or a device is refused at once: never waited on (a FIFO
// without a writer) or read without end (/dev/zero).
TEST(MeasurementText, AFifoOrADeviceIsNoMeasurementFile) {
    const test::TemporaryFolder temporary("measurement-fifo");
    const auto fifo = temporary.path() / "pipe.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto zero = temporary.path() / "zero.txt";
    std::filesystem::create_symlink("/dev/zero", zero);
    for (const auto& path : {fifo, zero}) {
        std::string why;
        EXPECT_FALSE(loadMeasurementFile(path, plain(), &why)) << path;
        EXPECT_EQ(why, "The measurement file is not a regular file.") << path;
    }
}

TEST(MeasurementText, RefusedProvenanceFailsTheRead) {
    const std::string header = std::string(kMeasurementHeaderV1) + "\n# metadata: ";
    EXPECT_FALSE(parse(header + "{\"metadataSchema\":4}\n20 1\n"));
    EXPECT_FALSE(parse(header + "{not json\n20 1\n"));
    EXPECT_FALSE(parse(header + "{\"rawSpl\":[1,2,3]}\n20 1\n30 1\n"));    // raw samples longer than the curve
    EXPECT_FALSE(parse(header + "{\"rawSpl\":[1e300,2]}\n20 1\n30 1\n"));  // beyond the float range
    EXPECT_FALSE(parse(header + "{\"rawSpl\":[true,2]}\n20 1\n30 1\n"));
    EXPECT_FALSE(parse(header + "{\"ownCoupler\":\"yes\"}\n20 1\n30 1\n"));
    EXPECT_TRUE(parse(header + "{\"rawSpl\":[1,2]}\n20 1\n30 1\n"));
}

// A small file of nested brackets must not grow into a JSON tree many times its size.
TEST(MeasurementText, DeeplyNestedProvenanceIsRefusedBeforeItGrows) {
    const std::string header = std::string(kMeasurementHeaderV1) + "\n# metadata: ";
    EXPECT_TRUE(parse(header + "{\"unknown\":[[[1]]],\"rawSpl\":[1,2]}\n20 1\n30 1\n"));
    const std::size_t depth = 200000;
    const std::string nested = "{\"unknown\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    std::string why;
    EXPECT_FALSE(parseMeasurementText(header + nested + "\n20 1\n30 1\n", "t", plain(), &why));
    EXPECT_NE(why.find("nested too deeply"), std::string::npos) << why;
}

TEST(MeasurementText, EveryRealFixtureReadsAsAValidCurve) {
    const std::filesystem::path folder = std::filesystem::path(ZEMB_FIXTURES_DIR);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".csv") continue;
        ++files;
        const auto m = loadMeasurementFileDefaults(entry.path());
        ASSERT_TRUE(m) << entry.path();
        EXPECT_TRUE(m->hasValidCurve()) << entry.path();
        EXPECT_EQ(m->frequencies.size(), 695u) << entry.path();
        EXPECT_EQ(m->name, entry.path().stem().string());
        // Plain files are normalised at the point nearest 1 kHz.
        float nearest = 1e9f, levelThere = 1.0f;
        for (std::size_t i = 0; i < m->frequencies.size(); ++i)
            if (std::fabs(m->frequencies[i] - 1000.0f) < nearest) {
                nearest = std::fabs(m->frequencies[i] - 1000.0f);
                levelThere = m->levelsDb[i];
            }
        EXPECT_EQ(levelThere, 0.0f) << entry.path();
    }
    EXPECT_GE(files, 8);
}

// Mutated copies of real and written files must never crash the reader or make it
// allocate without bound; each either reads as a valid curve or is refused.
TEST(MeasurementText, MutatedFilesNeverCrashTheReader) {
    std::vector<std::string> seeds;
    const std::filesystem::path folder = std::filesystem::path(ZEMB_FIXTURES_DIR);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".csv") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        seeds.push_back(text.str().substr(0, 4000));
    }
    Measurement written;
    written.id = "text:w";
    written.frequencies = {20.0f, 100.0f, 1000.0f};
    written.levelsDb = {1.0f, 2.0f, 3.0f};
    written.rightLevelsDb = {1.5f, 2.5f, 3.5f};
    written.rawSpl = {1.0f, 2.0f, 3.0f};
    written.rawSplRight = {1.0f, 2.0f, 3.0f};
    seeds.push_back(writeMeasurementText(written, true));

    // Sized from the literal so that the NUL byte is part of the alphabet.
    static constexpr char kLetters[] = "0123456789.,;-+eE \t\r\n#*{}[]\":nafiNAFI\xEF\xBB\xBF\x00\xff";
    const std::string alphabet(kLetters, sizeof kLetters - 1);
    std::mt19937 random(20261213);
    MeasurementReadOptions bounded = plain();
    bounded.maxPoints = 4096;
    bounded.maxBytes = 1 << 20;
    for (int iteration = 0; iteration < 1500; ++iteration) {
        std::string text = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 4) {
                case 0: text[at] = alphabet[random() % alphabet.size()]; break;
                case 1: text.erase(at, 1 + random() % 16); break;
                case 2: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
                default: text.insert(at, text.substr(random() % text.size(), random() % 64)); break;
            }
        }
        for (const bool strict : {false, true}) {
            MeasurementReadOptions options = bounded;
            options.preserveLevels = strict;
            options.allowExtraColumn = (iteration % 2) == 0;
            const auto m = parseMeasurementText(text, "fuzz", options);
            if (!m) continue;
            EXPECT_FALSE(m->frequencies.empty());
            EXPECT_EQ(m->frequencies.size(), m->levelsDb.size());
            EXPECT_LE(m->frequencies.size(), 4096u);
        }
    }
}

}  // namespace
}  // namespace zemb
