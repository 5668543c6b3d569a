// The transaction journal: the file a writer of this system produces reads back equal, and every
// damaged or edited journal is refused as a whole so the endpoint needs recovery, never a guess.
#include "tallomir/windows/endpoint_platform/transaction_journal.hpp"

#include "tallomir/windows/processing_modes.hpp"

#include "configurator_fixtures.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace tallomir::windows;
using nlohmann::json;

namespace transaction_journal_test_cases {
namespace {

// The braced part after the dot is the same GUID that ends kFx, so id and effect key name one
// endpoint. A journal built from both is consistent in itself.
const std::string kEndpoint = "{0.0.0.00000000}.{11111111-2222-3333-4444-555555555555}";
const std::string kFx = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\"
                        "{11111111-2222-3333-4444-555555555555}\\FxProperties";

// Fills the record by position: effect key, property, baseline, written value, valueWritten, key
// security. The empty baseline stands for a value that did not exist before the run, so undoing
// this mutation means deleting the value, not writing an old one back.
EndpointMutationRecovery mutation(EndpointValueKind kind, std::uint32_t value) {
    return {kFx, kind, {}, dwordRegistryValue(value), true, std::nullopt};
}

// The plainest journal the writer accepts, used as the starting point that the refusal cases then
// break in one place. It is schema 2 because it carries neither a created key, which needs schema
// 3, nor anything else tied to a version.
TransactionJournal journal(std::size_t mutations = 1) {
    TransactionJournal j;
    j.schemaVersion = 2;
    j.endpointId = kEndpoint;
    j.endpointFxPath = kFx;
    j.generation = 7;
    j.phase = TransactionJournalPhase::CandidateApplied;
    // The entries are identical copies of one SFX mutation. A journal of 32 such copies still
    // reads back, so repeated properties are no reason for refusal and the count can be tested by
    // itself.
    for (std::size_t i = 0; i < mutations; ++i) j.mutations.push_back(mutation(EndpointValueKind::SFX, 1));
    return j;
}

// Every kind of member, for the round trip.
TransactionJournal fullJournal() {
    // Schema 3 goes together with the created key set below: the writer refuses schema 3 without
    // one, and a created key in schema 2.
    auto j = journal();
    j.schemaVersion = 3;
    // A string baseline of four bytes, the letter A and its terminator in UTF-16. It appears in
    // the file as the hex text 41000000, which the round-trip test looks for.
    j.mutations[0].baseline = {true, platform::REG_SZ, {0x41, 0, 0, 0}};
    // The third, optional part is filled here with one byte. The writer refuses this part when it
    // is present but empty, so it is either left out or has content.
    j.mutations[0].security = KeySecurityRecovery{{1, 2, 3}, {4, 5}, std::vector<std::uint8_t>{6}};
    // The reverse of mutation(): the value existed, with a type and no data, and the written side
    // is absent, with valueWritten false. An existing value without bytes must stay different from
    // a missing one after the round trip.
    j.mutations.push_back({kFx, EndpointValueKind::DisableSysFx, {true, 3, {}}, {}, false, std::nullopt});
    // The plan was absent before and has three bytes afterwards, so both states of the exists flag
    // go through the file.
    j.planRecovery = EndpointPlanRecovery{{false, {}}, {true, {9, 8, 7}}};
    j.createdKey = CreatedKeyRecovery{{}, {1, 1}, true};
    j.createdKeyRecord = EndpointPlanRecovery{{false, {}}, {true, {'k'}}};
    return j;
}

// Goes through text rather than handing over the JSON tree, so the parser sees what it would read
// from disk. Use it where the status is enough and the journal itself is not looked at.
JournalLoadStatus statusOf(const json& document) { return parseTransactionJournal(document.dump()).status; }

// Gives each test a fresh store in a folder below the fixture's root, so a journal saved by one
// test is not found by another.
class JournalStoreTest : public zemb::test::ConfiguratorRootTest {
protected:
    std::unique_ptr<TransactionJournalStore> store;
    // The base fixture is set up first, and path() is asked for the store's folder after that. The
    // store is made here and not in a constructor for the same reason.
    void SetUp() override {
        ConfiguratorRootTest::SetUp();
        store = std::make_unique<TransactionJournalStore>(path("transactions"));
    }
    // Puts text under the endpoint's journal name without going through save(), which would refuse
    // most of what these tests need on disk. It makes the folder itself because no save may have
    // run yet. A failed ASSERT leaves this helper but not the calling test, which carries on with
    // the failure recorded.
    void writeRaw(std::string_view endpointId, std::string_view text) {
        std::filesystem::create_directories(store->folder());
        ASSERT_TRUE(platform::replaceFileAtomically(store->journalPath(endpointId), text));
    }
};

}  // namespace

TEST(TransactionJournal, WritesWhatItReadsBackInFixedKeyOrder) {
    const auto full = fullJournal();
    const auto text = serializeTransactionJournal(full);
    // Empty text is how the serializer says no, so it has to be ruled out before parsing.
    ASSERT_FALSE(text.empty());
    auto parsed = parseTransactionJournal(text);
    ASSERT_EQ(parsed.status, JournalLoadStatus::Loaded);
    EXPECT_EQ(*parsed.journal, full);

    // Alphabetical order of the top-level members. A new member must be added here in its sorted
    // place.
    const char* order[] = {"\"createdKey\"", "\"createdKeyRecord\"", "\"endpointFxPath\"", "\"endpointId\"",
                           "\"generation\"", "\"mutations\"", "\"phase\"", "\"planRecovery\"", "\"schemaVersion\""};
    std::size_t last = 0;
    for (const char* key : order) {
        // The line break and exactly two spaces pin the match to the top level. Without them the
        // endpointFxPath inside a mutation, which is indented deeper, could be found instead. The
        // closing quote keeps createdKey from matching createdKeyRecord.
        const auto at = text.find(std::string("\n  ") + key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
    // Bytes are written as two hex digits each, in storage order and without separators.
    EXPECT_NE(text.find("\"hex\": \"41000000\""), std::string::npos);
    EXPECT_EQ(text.back(), '}');

    // 32 mutations is the largest count accepted; 33 is refused by writer and reader alike.
    // Comparing the optional with a journal also fails if nothing was parsed, so no separate
    // status check is needed.
    auto thirtyTwo = journal(32);
    EXPECT_EQ(parseTransactionJournal(serializeTransactionJournal(thirtyTwo)).journal, thirtyTwo);
}

TEST(TransactionJournal, WriterRefusesWhatTheReaderWouldRefuse) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because none of the edits captures anything.
        void (*breakIt)(TransactionJournal&);
    };
    // Each case breaks one rule of a journal that is otherwise accepted. The size cases sit one
    // step past their limit: 33 against 32 mutations, 1048577 bytes against 1 MiB (1048576), 4097
    // against 4096. In the last case the byte C3 opens a two-byte UTF-8 sequence, and 28 cannot
    // continue it.
    const Case cases[] = {
        {"33 mutations", [](TransactionJournal& j) { j.mutations.resize(33, j.mutations[0]); }},
        {"schema 0", [](TransactionJournal& j) { j.schemaVersion = 0; }},
        {"schema 3 without a created key", [](TransactionJournal& j) { j.schemaVersion = 3; }},
        {"created key in schema 2", [](TransactionJournal& j) { j.createdKey = CreatedKeyRecovery{{}, {1}, true}; }},
        {"plan recovery in schema 1",
         [](TransactionJournal& j) {
             j.schemaVersion = 1;
             // The recovery has no content, so the case is about the member being present next to
             // schema 1, not about what it holds.
             j.planRecovery = EndpointPlanRecovery{};
         }},
        {"no endpoint id", [](TransactionJournal& j) { j.endpointId.clear(); }},
        {"another key path", [](TransactionJournal& j) { j.mutations[0].endpointFxPath += "X"; }},
        {"kind 17", [](TransactionJournal& j) { j.mutations[0].property = static_cast<EndpointValueKind>(17); }},
        {"empty intermediate",
         [](TransactionJournal& j) { j.mutations[0].security = KeySecurityRecovery{{1}, {2}, std::vector<std::uint8_t>{}}; }},
        {"value over 1 MiB", [](TransactionJournal& j) { j.mutations[0].written.data.resize(1048577); }},
        {"plan snapshot over 4096 bytes",
         [](TransactionJournal& j) { j.planRecovery = EndpointPlanRecovery{{}, {true, std::vector<std::uint8_t>(4097)}}; }},
        {"id not UTF-8", [](TransactionJournal& j) { j.endpointId = "\xC3\x28"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new journal for each case, so one edit cannot hide behind another.
        auto j = journal();
        c.breakIt(j);
        EXPECT_TRUE(serializeTransactionJournal(j).empty());
    }
}

TEST(TransactionJournal, DamagedOrEditedFilesAreRefusedAsAWhole) {
    // Starts from the writer's own output and edits the JSON tree, since the writer gives no text
    // for a journal that breaks the rules.
    const json good = json::parse(serializeTransactionJournal(journal()));
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        JournalLoadStatus expected;
    };
    // A whole number outside 1 to 3 is an unsupported version; a fraction, a negative number or a
    // missing one is damage. The digits-only case is the control for the upper-case one: the same
    // length of hex loads, so the capital A is what is refused. The type 4294967300 is 2^32 + 4;
    // cut to 32 bits it would become 4 and pass for a DWORD, so the range has to be checked before
    // narrowing.
    const Case cases[] = {
        {"schema 0", [](json& d) { d["schemaVersion"] = 0; }, JournalLoadStatus::UnsupportedVersion},
        {"schema 4", [](json& d) { d["schemaVersion"] = 4; }, JournalLoadStatus::UnsupportedVersion},
        {"schema 1.0", [](json& d) { d["schemaVersion"] = 1.0; }, JournalLoadStatus::Invalid},
        {"schema -1", [](json& d) { d["schemaVersion"] = -1; }, JournalLoadStatus::Invalid},
        {"no schema", [](json& d) { d.erase("schemaVersion"); }, JournalLoadStatus::Invalid},
        {"33 mutations",
         [](json& d) {
             // This must be a copy, because the next line throws away the array the entry lives
             // in.
             const auto one = d["mutations"][0];
             d["mutations"] = json::array();
             for (int i = 0; i < 33; ++i) d["mutations"].push_back(one);
         },
         JournalLoadStatus::Invalid},
        {"digits only", [](json& d) { d["mutations"][0]["written"]["hex"] = "01000000"; }, JournalLoadStatus::Loaded},
        {"upper-case hex digit", [](json& d) { d["mutations"][0]["written"]["hex"] = "0A000000"; },
         JournalLoadStatus::Invalid},
        {"odd hex", [](json& d) { d["mutations"][0]["written"]["hex"] = "010"; }, JournalLoadStatus::Invalid},
        {"absent value with a type", [](json& d) { d["mutations"][0]["baseline"]["type"] = 4; },
         JournalLoadStatus::Invalid},
        {"type beyond 32 bits", [](json& d) { d["mutations"][0]["written"]["type"] = 4294967300ull; },
         JournalLoadStatus::Invalid},
        {"phase in another case", [](json& d) { d["phase"] = "Committed"; }, JournalLoadStatus::Invalid},
        {"property in another case", [](json& d) { d["mutations"][0]["property"] = "sfx"; }, JournalLoadStatus::Invalid},
        {"mutation of another key", [](json& d) { d["mutations"][0]["endpointFxPath"] = "SOFTWARE\\Other"; },
         JournalLoadStatus::Invalid},
        {"valueWritten as 1", [](json& d) { d["mutations"][0]["valueWritten"] = 1; }, JournalLoadStatus::Invalid},
        {"bad base64", [](json& d) { d["mutations"][0]["security"] = {{"baselineBase64", "AA="}, {"repairedBase64", ""}}; },
         JournalLoadStatus::Invalid},
        {"created key in schema 2",
         [](json& d) {
             // The member has its proper shape, and AQ== is the single byte 1. What is refused is
             // the pairing with the schema 2 that the document still carries.
             d["createdKey"] = {{"created", true}, {"endpointKeySecurityBase64", ""}, {"plannedSecurityBase64", "AQ=="}};
         },
         JournalLoadStatus::Invalid},
        {"schema 3 without created key", [](json& d) { d["schemaVersion"] = 3; }, JournalLoadStatus::Invalid},
        {"plan recovery in schema 1",
         [](json& d) {
             // The recovery added below is well formed, so the refusal comes from the version, as
             // in the writer's case of the same name.
             d["schemaVersion"] = 1;
             d["planRecovery"] = {{"baseline", {{"bytesBase64", ""}, {"exists", false}}},
                                  {"written", {{"bytesBase64", ""}, {"exists", false}}}};
         },
         JournalLoadStatus::Invalid},
        {"unknown key is ignored", [](json& d) { d["later"] = 1; }, JournalLoadStatus::Loaded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json document = good;
        c.edit(document);
        const auto parsed = parseTransactionJournal(document.dump());
        EXPECT_EQ(parsed.status, c.expected);
        // A journal is handed out exactly when the status is Loaded. Callers never get a partly
        // read one together with an error.
        EXPECT_EQ(parsed.journal.has_value(), c.expected == JournalLoadStatus::Loaded);
    }
    EXPECT_EQ(parseTransactionJournal("").status, JournalLoadStatus::Invalid);
    // Anything but white space after the closing brace spoils the file, even when the object
    // before it is whole.
    EXPECT_EQ(parseTransactionJournal(good.dump() + "x").status, JournalLoadStatus::Invalid);
    // A UTF-8 byte order mark in front is skipped, while a comment in the same place is refused on
    // the next line.
    EXPECT_EQ(parseTransactionJournal("\xEF\xBB\xBF" + good.dump()).status, JournalLoadStatus::Loaded);
    EXPECT_EQ(parseTransactionJournal("/*c*/" + good.dump()).status, JournalLoadStatus::Invalid);
    // Proper JSON, but the top level has to be an object.
    EXPECT_EQ(parseTransactionJournal("[]").status, JournalLoadStatus::Invalid);
}

// Early journals wrote a slot's mode list with the property "invalid"; only the one shape that
// writer made reads back, as the mode list of the slot written before it.
TEST(TransactionJournal, SchemaOneModeEntryReadsAsTheSlotsModeList) {
    auto j = journal();
    j.schemaVersion = 1;
    // The list that results from adding the default mode to a value that does not exist. The
    // accepted shape is tied to this content, so the test takes it from the same function instead
    // of spelling out bytes.
    const auto defaultList = *addDefaultProcessingMode(RegistryValueSnapshot{});
    // The place in the list matters: the entry follows the SFX mutation at index 0, and that
    // neighbour tells the reader which slot's mode list is meant.
    j.mutations.push_back({kFx, EndpointValueKind::ModeSFX, {}, defaultList, true, std::nullopt});
    json document = json::parse(serializeTransactionJournal(j));
    // The name is changed in the text because the serializer refuses a journal whose property has
    // no name.
    document["mutations"][1]["property"] = "invalid";

    auto parsed = parseTransactionJournal(document.dump());
    ASSERT_EQ(parsed.status, JournalLoadStatus::Loaded);
    EXPECT_EQ(parsed.journal->mutations[1].property, EndpointValueKind::ModeSFX);

    // The same entry under schema 2 is damage; the tolerance is for schema 1 alone.
    document["schemaVersion"] = 2;
    EXPECT_EQ(statusOf(document), JournalLoadStatus::Invalid);
    // Back to schema 1, so that valueWritten is the one difference from the document that loaded.
    document["schemaVersion"] = 1;
    document["mutations"][1]["valueWritten"] = false;
    EXPECT_EQ(statusOf(document), JournalLoadStatus::Invalid);
}

TEST_F(JournalStoreTest, SavesDurablyAndLoadsOnlyItsOwnEndpoint) {
    EXPECT_EQ(store->load(kEndpoint).status, JournalLoadStatus::Missing);
    // Removing a journal that is not there counts as success, so a caller may repeat a removal.
    EXPECT_EQ(store->remove(kEndpoint), JournalWriteStatus::Ok);
    const auto path = store->journalPath(kEndpoint);
    // The file is named after the hash of the id: 32 bytes of SHA-256 give 64 hex digits, whatever
    // the length of the id or the characters in it.
    EXPECT_EQ(path.filename().string(), sha256Hex(kEndpoint) + ".json");
    EXPECT_EQ(sha256Hex(kEndpoint).size(), 64u);

    auto first = journal();
    ASSERT_EQ(store->save(first), JournalWriteStatus::Ok);
    auto second = fullJournal();
    // The second save replaces the first under the same name; the load below must return the
    // second one whole, with nothing left of the first.
    ASSERT_EQ(store->save(second), JournalWriteStatus::Ok);
    auto loaded = store->load(kEndpoint);
    ASSERT_EQ(loaded.status, JournalLoadStatus::Loaded);
    EXPECT_EQ(*loaded.journal, second);
    // The temporary file must be gone once a save has succeeded.
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
    // A refused save must leave the stored journal as it was. Otherwise a mistake in the caller
    // would cost the endpoint its last usable recovery data.
    EXPECT_EQ(store->save(journal(33)), JournalWriteStatus::Invalid);
    EXPECT_EQ(store->load(kEndpoint).journal, second);

    EXPECT_EQ(store->remove(kEndpoint), JournalWriteStatus::Ok);
    EXPECT_EQ(store->load(kEndpoint).status, JournalLoadStatus::Missing);
}

// Each of these blocks the endpoint with "recovery required" instead of being guessed at.
TEST_F(JournalStoreTest, BadFilesLoadAsInvalidOrUnsupported) {
    const std::string other = "{0.0.0.00000000}.{99999999-2222-3333-4444-555555555555}";
    auto foreign = journal();
    // Only the id differs; the effect key path is still kFx.
    foreign.endpointId = other;
    const auto text = serializeTransactionJournal(journal());
    auto padded = text;
    // Spaces after a JSON object are allowed, so the text would still parse. The size, one byte
    // over the limit, is what gets it refused.
    padded.resize(kMaxJournalBytes + 1, ' ');
    struct Case {
        const char* name;
        std::string content;
        JournalLoadStatus expected;
    };
    // The contents are worked out while the table is built; the lambdas run at once and give their
    // text, not a function.
    const Case cases[] = {
        {"another endpoint's journal", serializeTransactionJournal(foreign), JournalLoadStatus::Invalid},
        {"empty file", "", JournalLoadStatus::Invalid},
        {"4 MiB + 1", padded, JournalLoadStatus::Invalid},
        {"unknown schema",
         [&] {
             auto d = json::parse(text);
             d["schemaVersion"] = 9;
             return d.dump();
         }(),
         JournalLoadStatus::UnsupportedVersion},
        {"upper-case hex",
         [&] {
             auto d = json::parse(text);
             // As a little-endian DWORD this is 15, a fine value; only the capital F is at odds
             // with the format.
             d["mutations"][0]["written"]["hex"] = "0F000000";
             return d.dump();
         }(),
         JournalLoadStatus::Invalid},
        {"32 mutations", serializeTransactionJournal(journal(32)), JournalLoadStatus::Loaded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the file of the round before, so the cases may come in any order.
        writeRaw(kEndpoint, c.content);
        EXPECT_EQ(store->load(kEndpoint).status, c.expected);
        EXPECT_TRUE(std::filesystem::exists(store->journalPath(kEndpoint)));  // never deleted by the store
    }
    auto tooMany = json::parse(serializeTransactionJournal(journal(32)));
    // The writer gives no text for 33 mutations, so the extra entry is added to the written text
    // of 32.
    tooMany["mutations"].push_back(tooMany["mutations"][0]);
    writeRaw(kEndpoint, tooMany.dump());
    EXPECT_EQ(store->load(kEndpoint).status, JournalLoadStatus::Invalid);
}

TEST(TransactionJournalNames, ExactNamesOnly) {
    EXPECT_EQ(transactionJournalPhaseName(TransactionJournalPhase::GraphReloading), "graph-reloading");
    // The cast makes a number with no enumerator. The name function must still answer, and its
    // answer is one that the name parsers refuse.
    EXPECT_EQ(transactionJournalPhaseName(static_cast<TransactionJournalPhase>(6)), "invalid");
    EXPECT_EQ(parseTransactionJournalPhase("probing"), TransactionJournalPhase::Probing);
    // Names are matched with their exact case.
    EXPECT_FALSE(parseTransactionJournalPhase("Probing"));
    EXPECT_EQ(endpointValueKindJournalName(EndpointValueKind::DisableSysFx), "DisableSysFx");
    EXPECT_EQ(endpointValueKindJournalName(static_cast<EndpointValueKind>(17)), "invalid");
    EXPECT_EQ(parseEndpointValueKind("ModeCEFX"), EndpointValueKind::ModeCEFX);
    // The tolerance for this name in schema 1 belongs to the journal reader, not to the name
    // parser.
    EXPECT_FALSE(parseEndpointValueKind("invalid"));
    EXPECT_EQ(slotValueKind(5), EndpointValueKind::CSFX);
    EXPECT_EQ(slotValueKind(8), EndpointValueKind::EFX);
    EXPECT_EQ(sha256Hex(""), "");
    // The well-known SHA-256 test value for abc, which also fixes the lower-case digits used in
    // journal file names.
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
}  // namespace transaction_journal_test_cases
