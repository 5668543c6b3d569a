// The status capability's sequence rule, through the sample module's own table.
#include "extension_test_support.hpp"

#include <gtest/gtest.h>

namespace zemb::extensions::v1::test {
namespace {

// Checks how ExtensionStatusService keeps records apart by owner and key, working through the
// function tables it hands out. Each table belongs to an address, here that of a local int
// standing for a module, and its context goes back with each call. One test walks a single key
// through publishes and clears, the other spoils one part of a valid record or key at a time. Both
// read `entries()` to see what was stored.
ZEMBStatusV1 statusWith(const char* text) {
    ZEMBStatusV1 status{};
    status.size = sizeof status;
    status.version = 1;
    status.kind = 2;
    status.level = 1;
    status.text = sv(text);
    return status;
}

TEST(StatusService, OnlyANewerSequenceReplacesOrClearsAKeysRecord) {
    ExtensionStatusService service;
    int moduleA = 0, moduleB = 0;
    const ZEMBHostStatusV1* a = service.tableFor(&moduleA);
    ASSERT_EQ(a, service.tableFor(&moduleA));
    const ZEMBHostStatusV1* b = service.tableFor(&moduleB);
    ASSERT_NE(a, b);
    const ZEMBStringViewV1 key = sv("render");
    const ZEMBStatusV1 first = statusWith("Rendering"), second = statusWith("Done");
    struct Step {
        bool publish;
        std::uint64_t sequence;
        ZEMBResult result;
    };
    // The steps share one key, so their order matters. Once 5 is stored, 5 and 4 return 6, while 6
    // is accepted. Clearing at 6 is too old and 7 removes the record; a second 7 finds nothing and
    // still succeeds. The publish at 1 then passes because the clear left no earlier sequence
    // behind.
    const Step steps[] = {{true, 5, 0}, {true, 5, 6}, {true, 4, 6}, {true, 6, 0}, {false, 6, 6},
                          {false, 7, 0}, {false, 7, 0}, {true, 1, 0}, {true, 0, 1}, {false, 0, 1}};
    for (const Step& step : steps) {
        const ZEMBResult result = step.publish ? a->publishStatus(a->context, &key, step.sequence, step.sequence == 6 ? &second : &first)
                                               : a->clearStatus(a->context, &key, step.sequence);
        EXPECT_EQ(result, step.result) << (step.publish ? "publish " : "clear ") << step.sequence;
    }
    // The last accepted step left A's record in place, so a count of two shows that the same key
    // under B is a separate record.
    ASSERT_EQ(b->publishStatus(b->context, &key, 3, &first), ZEMB_RESULT_OK);
    EXPECT_EQ(service.entries().size(), 2u);
    service.release(&moduleA);
    ASSERT_EQ(service.entries().size(), 1u);
    EXPECT_EQ(service.entries()[0].owner, &moduleB);
}

TEST(StatusService, MalformedRecordsAreRefused) {
    ExtensionStatusService service;
    int module = 0;
    const ZEMBHostStatusV1* t = service.tableFor(&module);
    const ZEMBStringViewV1 key = sv("k");
    const std::string longKey(257, 'k'), longText(513, 't');
    const ZEMBStringViewV1 tooLongKey = sv(longKey), emptyKey = sv("");
    // Reusing sequence 1 is harmless while nothing is stored: no refusal here can come from an old
    // sequence.
    auto refused = [&](ZEMBStatusV1 status, const ZEMBStringViewV1* k = nullptr) {
        return t->publishStatus(t->context, k ? k : &key, 1, &status) == ZEMB_RESULT_INVALID_ARGUMENT;
    };
    ZEMBStatusV1 s = statusWith("x");
    EXPECT_TRUE(refused(s, &tooLongKey));
    EXPECT_TRUE(refused(s, &emptyKey));
    s.kind = 8;
    EXPECT_TRUE(refused(s));
    s = statusWith("x");
    s.level = 3;
    EXPECT_TRUE(refused(s));
    s = statusWith("x");
    s.version = 2;
    EXPECT_TRUE(refused(s));
    s = statusWith("x");
    s.size = 95;
    EXPECT_TRUE(refused(s));
    s = statusWith("x");
    s.reserved1[1] = 1;
    EXPECT_TRUE(refused(s));
    EXPECT_TRUE(refused(statusWith("")));
    s = statusWith("x");
    s.text = sv(longText);
    EXPECT_TRUE(refused(s));
    EXPECT_TRUE(service.entries().empty());
}

}  // namespace
}  // namespace zemb::extensions::v1::test
