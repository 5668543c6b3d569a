#include "diagnostics/crash_handler.hpp"
#include "platform/minidump_writer.hpp"

#include "dump_reader.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zemb {
namespace {

// Builds small dumps byte by byte: modules and memory blocks with data.
class DumpBuilder {
public:
    struct Block {
        std::uint64_t start;
        std::uint32_t size;
    };

    std::string build(const std::vector<std::pair<std::string, std::pair<std::uint64_t, std::uint32_t>>>& modules,
                      const std::vector<Block>& blocks) {
        d_.clear();
        d_ += "MDMP";
        u32(0xA793);
        u32(2);   // streams
        u32(32);  // directory
        u32(0);
        u32(0);
        u32(0);
        u32(0);
        const auto dir = d_.size();
        d_.append(24, '\0');

        const auto moduleList = d_.size();
        u32(static_cast<std::uint32_t>(modules.size()));
        std::vector<std::size_t> nameFields;
        for (const auto& [name, range] : modules) {
            u64(range.first);
            u32(range.second);
            u32(0);
            u32(0);
            nameFields.push_back(d_.size());
            u32(0);
            d_.append(84, '\0');
        }
        for (std::size_t i = 0; i < modules.size(); ++i) {
            put32(nameFields[i], static_cast<std::uint32_t>(d_.size()));
            u32(static_cast<std::uint32_t>(modules[i].first.size() * 2));
            for (char c : modules[i].first) {
                d_.push_back(c);
                d_.push_back('\0');
            }
            d_.append(2, '\0');
        }
        const auto memoryList = d_.size();
        u32(static_cast<std::uint32_t>(blocks.size()));
        std::vector<std::size_t> dataFields;
        for (const auto& b : blocks) {
            u64(b.start);
            u32(b.size);
            dataFields.push_back(d_.size());
            u32(0);
        }
        const auto memoryListSize = d_.size() - memoryList;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            put32(dataFields[i], static_cast<std::uint32_t>(d_.size()));
            d_.append(blocks[i].size, static_cast<char>('A' + i));
        }
        put32(dir, 4);
        put32(dir + 4, static_cast<std::uint32_t>(memoryList - moduleList));
        put32(dir + 8, static_cast<std::uint32_t>(moduleList));
        put32(dir + 12, 5);
        put32(dir + 16, static_cast<std::uint32_t>(memoryListSize));
        put32(dir + 20, static_cast<std::uint32_t>(memoryList));
        memoryList_ = memoryList;
        return d_;
    }

    std::size_t memoryList() const { return memoryList_; }

private:
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) d_.push_back(static_cast<char>(v >> (8 * i)));
    }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void put32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) d_[at + i] = static_cast<char>(v >> (8 * i));
    }

    std::string d_;
    std::size_t memoryList_ = 0;
};

const std::vector<std::pair<std::string, std::pair<std::uint64_t, std::uint32_t>>> modules = {
    {"C:\\Program Files\\Zembroline\\Zembroline.exe", {0x100000, 0x10000}},
    {"C:\\Windows\\System32\\ntdll.dll", {0x200000, 0x10000}},
    {"c:\\program files\\zembroline\\TallomirAPO.dll", {0x300000, 0x10000}},
};

TEST(MinidumpSlim, RemovesLargeForeignBlocksAndKeepsTheRest) {
    DumpBuilder builder;
    std::string dump = builder.build(
        modules, {{0x200100, 4096}, {0x200000, 100}, {0x100000, 8192}, {0x300000, 5000}, {0x205000, 6000}});
    const auto length = dump.size();
    const auto removed = CrashHandler::slimMinidump(dump);
    EXPECT_EQ(removed, 4096u + 6000u);
    EXPECT_EQ(dump.size(), length);

    const auto list = builder.memoryList();
    EXPECT_EQ(test::le32(dump, list), 3u);
    EXPECT_EQ(test::le64(dump, list + 4), 0x200000u);
    EXPECT_EQ(test::le64(dump, list + 4 + 16), 0x100000u);
    EXPECT_EQ(test::le64(dump, list + 4 + 32), 0x300000u);  // same folder, other letter case: own
    EXPECT_EQ(dump.substr(list + 4 + 48, 32), std::string(32, '\0'));
    EXPECT_EQ(test::le32(dump, 32 + 12 + 4), 3u * 16 + 4);
    EXPECT_EQ(dump.find(std::string(4096, 'A')), std::string::npos);
    EXPECT_NE(dump.find(std::string(8192, 'C')), std::string::npos);
}

TEST(MinidumpSlim, LeavesUnreadableOrOwnOnlyDumpsUntouched) {
    DumpBuilder builder;
    const std::string own = builder.build({modules[0]}, {{0x100000, 8192}});
    const std::string foreign = builder.build(modules, {{0x200000, 4096}});
    std::vector<std::string> cases = {"", "MDMX" + own.substr(4), own};
    // Every cut of a dump that needs slimming: no read may pass the end.
    for (std::size_t cut = 0; cut < foreign.size(); cut += 7) cases.push_back(foreign.substr(0, cut));
    for (auto text : cases) {
        const auto before = text;
        const auto removed = CrashHandler::slimMinidump(text);
        if (removed == 0) {
            EXPECT_EQ(text, before);
        }
    }
    std::string whole = foreign;
    EXPECT_EQ(CrashHandler::slimMinidump(whole), 4096u);
}

TEST(MinidumpSlim, ModuleFolderIsCutAfterTheLastSeparatorAndLowerCased) {
    DumpBuilder builder;
    const auto dump = builder.build({{"C:\\Apps\\Zem/Bin\\X.DLL", {0, 1}}, {"noseparator", {0, 1}}}, {});
    const auto firstName = test::le32(dump, 32 + 24 + 4 + 20);
    const auto secondName = test::le32(dump, 32 + 24 + 4 + 108 + 20);
    EXPECT_EQ(CrashHandler::minidumpModuleFolder(dump, firstName), "c:\\apps\\zem/bin\\");
    EXPECT_EQ(CrashHandler::minidumpModuleFolder(dump, secondName), "");
    EXPECT_EQ(CrashHandler::minidumpModuleFolder(dump, static_cast<std::uint32_t>(dump.size() - 2)), "");

    // A folder with a character outside the basic plane (a surrogate pair) comes back as UTF-8.
    std::string name("\x10\0\0\0", 4);  // eight UTF-16 units follow
    for (const char16_t unit : std::u16string(u"/Hi\U0001F3A7\u00C4/x"))
        name += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    EXPECT_EQ(CrashHandler::minidumpModuleFolder(name, 0), "/hi\xF0\x9F\x8E\xA7\xC3\x84/");
}

TEST(MinidumpSlim, RealDumpOfThisProcessSlimsForeignDataAndStaysReadable) {
    test::TemporaryFolder dir;
    const auto path = (dir.path() / "self.dmp").string();
    const auto outcome = platform::writeMiniDump(path.c_str(), platform::MiniDumpWithDataSegs, nullptr, nullptr);
    ASSERT_TRUE(outcome.written);

    std::ifstream in(path, std::ios::binary);
    std::string dump(std::istreambuf_iterator<char>(in), {});
    const auto before = test::readDump(dump);
    ASSERT_TRUE(before.valid);
    EXPECT_EQ(std::filesystem::path(before.moduleNames.at(0)).filename(), "test_diagnostics");
    EXPECT_EQ(before.moduleCodeViewSignatures.at(0), 0x4270454Cu);  // "LEBp": the build id follows
    EXPECT_EQ(before.streams.count(6), 0u);                         // no exception in a dump of a running process
    ASSERT_FALSE(before.threadIds.empty());

    const auto length = dump.size();
    EXPECT_GT(CrashHandler::slimMinidump(dump), 0u);  // the C library's data is foreign
    EXPECT_EQ(dump.size(), length);
    const auto after = test::readDump(dump);
    ASSERT_TRUE(after.valid);
    EXPECT_LT(after.memoryCount, before.memoryCount);
    EXPECT_EQ(after.threadIds, before.threadIds);
    EXPECT_EQ(CrashHandler::slimMinidump(dump), 0u);
}

}  // namespace
}  // namespace zemb
