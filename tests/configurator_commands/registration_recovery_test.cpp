// The registration set, its registry store, and the recovery of a registration journal an
// interrupted run left behind: finished when committed, rolled back when not, refused whenever
// the file, its folder or its content cannot be trusted.
#include "configurator/apo_registration.hpp"
#include "configurator/component_registration_journal.hpp"
#include "configurator_root.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tallomir::windows;
using Json = nlohmann::json;

namespace {

const std::filesystem::path kModule = "C:\\Program Files\\Tallomir\\TallomirAPO.dll";

// The fixture holds the complete set of registration writes and the store that applies them. Tests
// work on the first entries by index, build a journal document that describes the same entries,
// and then compare the store with the set.
class RegistrationRecoveryTest : public zemb::test::ConfiguratorRootTest {
protected:
    void SetUp() override {
        ConfiguratorRootTest::SetUp();
        ASSERT_TRUE(platform::initializeSandboxMachine());
        ASSERT_TRUE(ensureProtectedDirectory(dataRootPath()));
        ASSERT_TRUE(ensureProtectedDirectory(componentRegistrationJournalPath().parent_path()));
        set_ = registerApoClasses(kModule, apoClassDescriptions());
    }

    // Writes two lower-case digits per byte with the high half first, so 0x0D becomes "0d". The
    // leading zero matters, since the reader refuses an odd number of digits.
    static std::string hex(const std::vector<std::uint8_t>& bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string text;
        for (auto b : bytes) text += {kDigits[b >> 4], kDigits[b & 0xF]};
        return text;
    }
    // Gives a snapshot the form it has in the journal. A default snapshot has exists false and
    // empty data, which is how an absent value is recorded.
    static Json value(const RegistryValueSnapshot& v) {
        return Json{{"dataHex", hex(v.data)}, {"exists", v.exists}, {"type", v.type}};
    }
    // The first `count` writes of the set as entries whose baseline is absent.
    Json entries(std::size_t count) const {
        Json list = Json::array();
        for (std::size_t i = 0; i < count; ++i) {
            list.push_back({{"baseline", value({})},
                            {"desired", value(set_[i].value)},
                            {"keyPath", set_[i].keyPath},
                            {"valueName", set_[i].valueName}});
        }
        return list;
    }
    // Describes a run that belongs to no endpoint: the endpoint id is empty and the generation 0.
    // The cases change one member of this document at a time.
    Json document(bool committed, std::size_t count = 3) const {
        return Json{{"committed", committed}, {"direction", "render"}, {"endpointId", ""},  {"entries", entries(count)},
                    {"generation", 0},        {"schema", kComponentRegistrationSchema}};
    }
    void writeJournal(const std::string& text) {
        ASSERT_TRUE(replaceFileAtomically(componentRegistrationJournalPath(), text, true));
    }
    // Brings the first entries to the state an interrupted run would have left. It returns void
    // because the ASSERT macros need that.
    void applyDesired(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(store_.writeValue(set_[i].keyPath, set_[i].valueName, set_[i].value), 0u);
    }
    // A new journal object is built for each call, so recovery knows nothing but what the file
    // says, as after a restart of the program.
    bool recover() {
        Win32ComponentRegistrationJournal journal(componentRegistrationJournalPath(), {}, 0, 0);
        return journal.recover(store_, set_);
    }
    // Compares the whole snapshot with the desired one, so a wrong type or wrong data counts as a
    // mismatch even when the value exists.
    bool atDesired(std::size_t i) { return store_.readValue(set_[i].keyPath, set_[i].valueName).value == set_[i].value; }
    bool absent(std::size_t i) { return !store_.readValue(set_[i].keyPath, set_[i].valueName).value.exists; }
    bool journalExists() { return std::filesystem::exists(componentRegistrationJournalPath()); }

    std::vector<ComponentRegistrationWrite> set_;
    Win32ComponentRegistrationStore store_;
};

// 90 writes are 3 classes of 30: the classes start at indexes 0, 30 and 60. Other tests rely on
// this order, above all on entry 1 being the module path under InprocServer32.
TEST_F(RegistrationRecoveryTest, TheSetHasThirtyWritesPerClassStreamFirst) {
    ASSERT_EQ(set_.size(), 90u);
    EXPECT_EQ(set_[0].keyPath, "SOFTWARE\\Classes\\CLSID\\{8D4DA10A-44F5-4B38-8714-5B89127C6519}");
    EXPECT_EQ(set_[1].keyPath, set_[0].keyPath + "\\InprocServer32");
    EXPECT_EQ(modulePathFromRegistryValue(set_[1].value), kModule);
    // The path has 41 characters; with its terminator that is 42 UTF-16 units or 84 bytes.
    EXPECT_EQ(set_[1].value.data.size(), 2 * (kModule.string().size() + 1));
    EXPECT_EQ(set_[7].valueName, "Flags");
    EXPECT_EQ(set_[7].value, dwordRegistryValue(13));
    EXPECT_EQ(set_[12].value, dwordRegistryValue(0xFFFFFFFFu));
    EXPECT_EQ(set_[29].valueName, "APOInterface15");
    // An entry may also ask for absence: its desired value does not exist, so applying it removes
    // whatever was stored under that name.
    EXPECT_FALSE(set_[29].value.exists);
    EXPECT_EQ(set_[60].keyPath, "SOFTWARE\\Classes\\CLSID\\{1D128F47-C151-425E-A388-153D958BBD7E}");

    // The store: absent reads of missing keys, deleting absent values creates no key.
    EXPECT_EQ(store_.readValue("SOFTWARE\\Nowhere", "x").status, 0u);
    EXPECT_EQ(store_.writeValue("SOFTWARE\\Nowhere", "x", {}), 0u);
    EXPECT_FALSE(platform::openRegistryKey(platform::RegistryHive::LocalMachine, "SOFTWARE\\Nowhere", platform::KEY_READ));
    // Type 3 is binary data. An existing value with no bytes must stay distinct from an absent
    // one, or a rollback would delete it.
    EXPECT_EQ(store_.writeValue("SOFTWARE\\Deep\\Below", "", {true, 3, {}}), 0u);
    const auto empty = store_.readValue("SOFTWARE\\Deep\\Below", "");
    EXPECT_TRUE(empty.value.exists);
    EXPECT_TRUE(empty.value.data.empty());
    EXPECT_EQ(modulePathFromRegistryValue({true, 1, {'a', 0, 'b', 0}}), std::nullopt);  // no terminator
    // A terminator with nothing before it is an empty path, which is reported as no path.
    EXPECT_EQ(modulePathFromRegistryValue({true, 1, {0, 0}}), std::nullopt);
}

// Each case arranges registry values and a journal file, runs recovery once, and checks three
// things: the result, whether the journal is gone, and the state of the first three entries.
TEST_F(RegistrationRecoveryTest, RecoveryTable) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool recovered;
        std::size_t desiredAfter;  // entries 0.. at their desired value afterwards (the rest absent)
        // The default 99 lies beyond the three entries checked, so it means that nobody else
        // changed a value.
        std::size_t foreign = 99;  // an entry somebody else changed, left as it is
    };
    // Entry 1 holds the module path, so this yields a well-formed journal whose one odd point is
    // the library it names.
    auto withModule = [&](const std::string& module) {
        Json doc = document(false);
        doc["entries"][1]["desired"] = value(stringRegistryValue(module));
        return doc.dump();
    };
    const std::vector<Case> cases = {
        {"no journal", [] {}, true, 0},
        {"uncommitted, applied: rolled back", [&] { applyDesired(3); writeJournal(document(false).dump()); }, true, 0},
        {"uncommitted, half applied", [&] { applyDesired(1); writeJournal(document(false).dump()); }, true, 0},
        {"uncommitted, nothing applied", [&] { writeJournal(document(false).dump()); }, true, 0},
        {"committed, applied: kept", [&] { applyDesired(3); writeJournal(document(true).dump()); }, true, 3},
        {"committed, one value still at baseline", [&] { applyDesired(2); writeJournal(document(true).dump()); },
         false, 2},
        {"version 1 is never committed",
         [&] { applyDesired(3); writeJournal(Json{{"schema", kComponentRegistrationSchemaV1}, {"entries", entries(3)}, {"committed", true}}.dump()); },
         true, 0},
        {"a value changed by somebody else",
         [&] {
             // The third value is now neither its baseline nor its desired value, so recovery
             // cannot tell whose it is. It refuses, and the first two entries stay applied.
             applyDesired(3);
             ASSERT_EQ(store_.writeValue(set_[2].keyPath, set_[2].valueName, stringRegistryValue("Apartment")), 0u);
             writeJournal(document(false).dump());
         },
         false, 2, 2},
        {"empty entries", [&] { writeJournal(document(false, 0).dump()); }, false, 0},
        {"129 entries",
         [&] {
             // The set has just 90 writes, so the first 39 are repeated to reach 90 + 39 = 129.
             Json doc = document(false, 90);
             for (int i = 0; i < 39; ++i) doc["entries"].push_back(doc["entries"][i]);
             writeJournal(doc.dump());
         },
         false, 0},
        {"the same value twice",
         [&] {
             Json doc = document(false);
             doc["entries"].push_back(doc["entries"][0]);
             writeJournal(doc.dump());
         },
         false, 0},
        {"upper-case hex is read", [&] {
             // The text is taken by reference, so the digits change inside the document. The cast
             // to unsigned char is needed because std::toupper is undefined for negative values
             // other than EOF.
             Json doc = document(false);
             std::string& text = doc["entries"][0]["desired"]["dataHex"].get_ref<std::string&>();
             for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             writeJournal(doc.dump());
         }, true, 0},
        {"odd hex", [&] {
             Json doc = document(false);
             doc["entries"][0]["desired"]["dataHex"] = "abc";
             writeJournal(doc.dump());
         }, false, 0},
        {"unknown schema", [&] { Json doc = document(false); doc["schema"] = "tallomir-component-registration/v3"; writeJournal(doc.dump()); }, false, 0},
        {"not JSON", [&] { writeJournal("{\"schema\":"); }, false, 0},
        {"a module that is neither expected nor staged", [&] { writeJournal(withModule("C:\\Elsewhere\\Evil.dll")); },
         false, 0},
        {"an endpoint run with generation 0",
         [&] { Json doc = document(false); doc["endpointId"] = "{0.0.0.00000000}.{e}"; writeJournal(doc.dump()); },
         false, 0},
        {"direction neither render nor capture",
         [&] { Json doc = document(false); doc["direction"] = "Render"; writeJournal(doc.dump()); }, false, 0},
        {"a journal of 4 MiB + 1",
         [&] {
             // 4 MiB are 4194304 bytes. Trailing spaces keep the text valid JSON, and the access
             // list is set by hand to SYSTEM and Administrators, so the size is what gets this
             // journal refused.
             std::string text = document(false).dump();
             text.append(4194305 - text.size(), ' ');
             std::filesystem::create_directories(componentRegistrationJournalPath().parent_path());
             ASSERT_TRUE(platform::replaceFileAtomically(componentRegistrationJournalPath(), text));
             ASSERT_TRUE(setProtectedAccessList(componentRegistrationJournalPath(), "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)"));
         },
         false, 0},
        {"a folder users can write",
         [&] {
             // The journal itself is a good one. The last entry of the access list gives the Users
             // group full access to the folder, and that is enough to refuse it.
             writeJournal(document(false).dump());
             ASSERT_TRUE(setProtectedAccessList(componentRegistrationJournalPath().parent_path(),
                                                "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)"));
         },
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one machine, so the values and the journal of the case before are
        // cleared first. Writing an empty snapshot deletes the value.
        for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(store_.writeValue(set_[i].keyPath, set_[i].valueName, {}), 0u);
        std::error_code ignored;
        std::filesystem::remove(componentRegistrationJournalPath(), ignored);
        ASSERT_TRUE(ensureProtectedDirectory(componentRegistrationJournalPath().parent_path()));
        c.arrange();
        // Taken after the arrangement because one case has no journal at all. A journal disappears
        // when recovery succeeds and stays in place when it is refused.
        const bool hadJournal = journalExists();
        EXPECT_EQ(recover(), c.recovered);
        EXPECT_EQ(journalExists(), hadJournal && !c.recovered);
        for (std::size_t i = 0; i < 3; ++i) {
            // Checked before the range test: the foreign entry has index 2, which would otherwise
            // fall under the entries expected to be absent.
            if (i == c.foreign) {
                EXPECT_EQ(store_.readValue(set_[i].keyPath, set_[i].valueName).value, stringRegistryValue("Apartment"));
            } else if (i < c.desiredAfter) {
                EXPECT_TRUE(atDesired(i)) << i;
            } else {
                EXPECT_TRUE(absent(i)) << i;
            }
        }
    }
}

// The order follows a real run: journal first, then the values, then the commit mark. A stop
// before the mark leaves an uncommitted journal, which the table above shows being rolled back;
// after it, recovery keeps the values and deletes the file.
TEST_F(RegistrationRecoveryTest, JournalWritesWhatRecoveryReads) {
    Win32ComponentRegistrationJournal journal(componentRegistrationJournalPath(), {}, 0, 0);
    std::vector<ComponentRegistrationJournalEntry> written;
    for (std::size_t i = 0; i < 3; ++i) written.push_back({set_[i].keyPath, set_[i].valueName, {}, set_[i].value});
    ASSERT_TRUE(journal.write(written));
    applyDesired(3);
    ASSERT_TRUE(journal.markCommitted());
    EXPECT_FALSE(journal.isCommittedFor("", 0)) << "a journal of no endpoint commits no endpoint";
    const auto text = platform::readFile(componentRegistrationJournalPath());
    ASSERT_TRUE(text);
    // The members come out in alphabetical order and without spaces.
    EXPECT_TRUE(text->starts_with("{\"committed\":true,\"direction\":\"render\",\"endpointId\":\"\",\"entries\":[{"));
    EXPECT_TRUE(recover());
    EXPECT_TRUE(atDesired(0) && atDesired(1) && atDesired(2));
    EXPECT_FALSE(journalExists());
}

}  // namespace
