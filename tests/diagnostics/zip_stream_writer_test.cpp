#include "diagnostics/zip_stream_writer.hpp"
#include "platform/clock.hpp"

#include "temporary_folder.hpp"
#include "test_files.hpp"
#include "zip_archives.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <sstream>

namespace zemb {
namespace {

std::uint32_t u16At(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes.at(at)) | static_cast<std::uint8_t>(bytes.at(at + 1)) << 8;
}

std::uint32_t u32At(const std::string& bytes, std::size_t at) { return u16At(bytes, at) | u16At(bytes, at + 2) << 16; }

std::uint32_t zlibCrc(const std::string& data) {
    return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

std::string noise(std::size_t n) {
    std::mt19937 rng(11);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Date and time as one number, so that two stamps compare in time order.
std::uint32_t stampOrder(const DosTimestamp& stamp) { return std::uint32_t{stamp.date} << 16 | stamp.time; }

struct Added {
    std::string name;
    std::string data;
    std::uint16_t method;
};

TEST(ZipArchive, EachEntryIsWrittenWhenAddedWithItsHeader) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "2026-03-01 14:05:09.042 INFO  t88 [app] Exited normally.\n";
    const std::vector<Added> added = {
        {"app/M\xC3\xABssung.log", text, 8},  // UTF-8 name, deflated
        {"app/empty.log", "", 0},             // always stored
        {"app/noise.bin", noise(3000), 0},    // deflate cannot shrink it
        {"summary.txt", "s", 0},
    };

    std::ostringstream out;
    const DosTimestamp before = dosTimestampOf(platform::localTimeNow());
    ZipWriter writer(out);
    const DosTimestamp after = dosTimestampOf(platform::localTimeNow());
    std::vector<std::size_t> localOffsets;
    for (const Added& entry : added) {
        SCOPED_TRACE(entry.name);
        const std::size_t at = out.str().size();
        localOffsets.push_back(at);
        ASSERT_TRUE(writer.addEntry(entry.name, entry.data));
        // The header and payload are in the stream as soon as the entry is added.
        const std::string bytes = out.str();
        ASSERT_GE(bytes.size(), at + 30);
        EXPECT_EQ(u32At(bytes, at), 0x04034B50u);
        EXPECT_EQ(u16At(bytes, at + 4), 20u);
        EXPECT_EQ(u16At(bytes, at + 6), 0x0800u);
        EXPECT_EQ(u16At(bytes, at + 8), entry.method);
        const DosTimestamp stamp{static_cast<std::uint16_t>(u16At(bytes, at + 10)),
                                 static_cast<std::uint16_t>(u16At(bytes, at + 12))};
        EXPECT_GE(stampOrder(stamp), stampOrder(before));
        EXPECT_LE(stampOrder(stamp), stampOrder(after));
        EXPECT_EQ(u32At(bytes, at + 14), zlibCrc(entry.data));
        const std::uint32_t compressed = u32At(bytes, at + 18);
        EXPECT_EQ(u32At(bytes, at + 22), entry.data.size());
        EXPECT_EQ(u16At(bytes, at + 26), entry.name.size());
        EXPECT_EQ(u16At(bytes, at + 28), 0u);
        EXPECT_EQ(bytes.substr(at + 30, entry.name.size()), entry.name);
        EXPECT_EQ(bytes.size(), at + 30 + entry.name.size() + compressed);
        if (entry.method == 0) {
            EXPECT_EQ(bytes.substr(at + 30 + entry.name.size()), entry.data);
        } else {
            EXPECT_LT(compressed, entry.data.size() / 10);
        }
    }
    ASSERT_TRUE(writer.finish());

    // The central directory repeats each local header's fields and points back at it.
    const std::string bytes = out.str();
    const std::size_t start = localOffsets.back() + 30 + added.back().name.size() + added.back().data.size();
    std::size_t at = start;
    for (std::size_t i = 0; i < added.size(); ++i) {
        SCOPED_TRACE(added[i].name);
        EXPECT_EQ(u32At(bytes, at), 0x02014B50u);
        EXPECT_EQ(u16At(bytes, at + 4), 20u);
        EXPECT_EQ(bytes.substr(at + 6, 26), bytes.substr(localOffsets[i] + 4, 26));
        EXPECT_EQ(bytes.substr(at + 32, 10), std::string(10, '\0'));
        EXPECT_EQ(u32At(bytes, at + 42), localOffsets[i]);
        EXPECT_EQ(bytes.substr(at + 46, added[i].name.size()), added[i].name);
        at += 46 + added[i].name.size();
    }
    ASSERT_EQ(bytes.size(), at + 22);
    EXPECT_EQ(u32At(bytes, at), 0x06054B50u);
    EXPECT_EQ(u32At(bytes, at + 4), 0u);
    EXPECT_EQ(u16At(bytes, at + 8), added.size());
    EXPECT_EQ(u16At(bytes, at + 10), added.size());
    EXPECT_EQ(u32At(bytes, at + 12), at - start);
    EXPECT_EQ(u32At(bytes, at + 16), start);
    EXPECT_EQ(u16At(bytes, at + 20), 0u);

    // Ordinary readers take it whole, every CRC checked.
    test::TemporaryFolder dir;
    const auto path = dir.path() / "written.zip";
    test::writeFile(path, bytes);
    const auto zip = test::readZip(path);
    ASSERT_TRUE(zip.valid);
    ASSERT_EQ(zip.entries.size(), added.size());
    for (std::size_t i = 0; i < added.size(); ++i) {
        EXPECT_EQ(zip.entries[i].name, added[i].name);
        EXPECT_EQ(zip.entries[i].data, added[i].data);
    }
    EXPECT_TRUE(test::unzipAccepts(path));
}

TEST(ZipArchive, AFailedStreamIsReportedByEveryLaterStep) {
    std::ostringstream out;
    ZipWriter writer(out);
    ASSERT_TRUE(writer.addEntry("a.txt", "a"));
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(writer.addEntry("b.txt", "b"));
    EXPECT_FALSE(writer.finish());
    ASSERT_EQ(writer.entries().size(), 2u);
    // Offsets still count what was meant to be written.
    EXPECT_EQ(writer.entries()[1].localHeaderOffset, 30u + 5u + 1u);
}

TEST(ZipArchive, LocalTimeBecomesTheDosTimeAndDate) {
    struct Row {
        platform::SystemTime local;
        std::uint16_t time;
        std::uint16_t date;
    };
    const auto at = [](std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                       std::uint16_t minute, std::uint16_t second) {
        platform::SystemTime t;
        t.year = year;
        t.month = month;
        t.day = day;
        t.hour = hour;
        t.minute = minute;
        t.second = second;
        return t;
    };
    const Row rows[] = {
        {at(2026, 3, 1, 14, 5, 9), 14 * 2048 + 5 * 32 + 4, 46 * 512 + 3 * 32 + 1},  // seconds in steps of two
        {at(1980, 1, 1, 0, 0, 0), 0, 1 * 32 + 1},
        {at(1979, 12, 31, 23, 59, 59), 23 * 2048 + 59 * 32 + 29, 12 * 32 + 31},  // before 1980: year 0
        {at(2107, 12, 31, 0, 0, 1), 0, 127 * 512 + 12 * 32 + 31},
        {at(2108, 1, 1, 0, 0, 0), 0, 1 * 32 + 1},  // the seven year bits wrap
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.local.year);
        const DosTimestamp stamp = dosTimestampOf(row.local);
        EXPECT_EQ(stamp.time, row.time);
        EXPECT_EQ(stamp.date, row.date);
    }
}

}  // namespace
}  // namespace zemb
