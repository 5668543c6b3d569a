/*
 * Checks the validators of extension text, descriptors and immediate UI requests against records
 * built by hand. A record is a byte vector with values put at fixed offsets, so a test can spoil
 * one field and leave the rest valid. A descriptor or request check answers 0 when it accepts, 1
 * or 2 when it refuses, and some tests give a record two faults to fix which is reported. The
 * records hold raw pointers, so the strings and requests behind them must live until the check.
 */
#include "audio_services/extension_records.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zemb {
namespace {

// T sets how many bytes are written, so callers name it. Copying bytes works at any alignment, but
// nothing checks the bounds: the record must already reach offset + sizeof(T).
template <typename T>
void put(std::vector<std::uint8_t>& record, std::size_t offset, T value) {
    std::memcpy(record.data() + offset, &value, sizeof value);
}

// A descriptor whose text fields point at its own strings.
struct Descriptor {
    // The record points into these strings, so a copied Descriptor would still point at the text
    // of the one it was copied from.
    std::string id = "a", display = "b";
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(136, 0);
    std::vector<std::uint8_t> requests;
    std::string requestName;

    Descriptor() {
        put<std::uint32_t>(bytes, 0, 136);
        put<std::uint32_t>(bytes, 4, 1);
        setText(8, id);
        setText(24, display);
        put<std::uint32_t>(bytes, 72, 1);
        // Offsets 76 and 80 are the low and high end of a range that has to contain 1.
        put<std::uint32_t>(bytes, 76, 1);
        put<std::uint32_t>(bytes, 80, 1);
    }
    // A pointer, then its size 8 bytes later. The size is written as 64 bits, which also clears
    // the four alignment bytes after the u32.
    void setText(std::size_t offset, const std::string& text) {
        put<const char*>(bytes, offset, text.data());
        put<std::uint64_t>(bytes, offset + 8, text.size());
    }
    // Adds `count` valid requests named by `name`.
    void addRequests(int count, const std::string& text) {
        // Keeps a copy, because a literal passed as text is a temporary string that is gone after
        // the call.
        requestName = text;
        const std::string& name = requestName;
        // Drops earlier requests with whatever a test changed in them. The storage may move, so
        // the pointer at 88 is set again below; other changes to the descriptor stay.
        requests.assign(56 * static_cast<std::size_t>(count), 0);
        for (int i = 0; i < count; ++i) {
            const std::size_t at = 56 * static_cast<std::size_t>(i);
            put<std::uint32_t>(requests, at, 56);
            put<std::uint32_t>(requests, at + 4, 1);
            put<const char*>(requests, at + 8, name.data());
            put<std::uint64_t>(requests, at + 16, name.size());
            put<std::uint32_t>(requests, at + 28, 1);
            put<std::uint32_t>(requests, at + 32, 2);
            put<std::uint32_t>(requests, at + 36, 1);
        }
        put<const std::uint8_t*>(bytes, 88, requests.data());
        put<std::uint32_t>(bytes, 96, static_cast<std::uint32_t>(count));
    }
    int check() const { return validateExtensionDescriptor(bytes.data()); }
};

TEST(ExtensionText, Utf8Rules) {
    struct Case { std::string bytes; bool valid; };
    // The refused ones are overlong forms (C0 80, E0 80 80), a surrogate (ED A0 80), values above
    // U+10FFFF (F4 90, F5), an embedded zero, cut-off sequences, a lone continuation byte and a
    // lead byte followed by a plain character.
    const Case cases[] = {
        {"plain", true},          {"\xC3\xA9", true},          {"\xF0\x9F\x98\x80", true},
        {"\xC0\x80", false},      {"\xED\xA0\x80", false},     {"\xF4\x90\x80\x80", false},
        {std::string("a\0b", 3), false}, {"\xC3", false},      {"\xE2\x82", false},
        {"\x80", false},          {"\xF5\x80\x80\x80", false}, {"\xE0\x80\x80", false},
        {"\xC3\x28", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidExtensionText(c.bytes.data(), c.bytes.size(), false), c.valid) << c.bytes;
    // The last argument allows empty text. A null pointer passes only with it and a size of 0.
    EXPECT_FALSE(isValidExtensionText(nullptr, 3, true));
    EXPECT_FALSE(isValidExtensionText("", 0, false));
    EXPECT_TRUE(isValidExtensionText(nullptr, 0, true));
}

TEST(ExtensionDescriptor, MinimalIsValidAndRangeRules) {
    Descriptor d;
    EXPECT_EQ(d.check(), 0);
    // 2..3 is in order but leaves out 1, which gives 2. 2..1 leaves it out too, yet gives 1.
    put<std::uint32_t>(d.bytes, 76, 2);
    put<std::uint32_t>(d.bytes, 80, 3);
    EXPECT_EQ(d.check(), 2);
    put<std::uint32_t>(d.bytes, 80, 1);
    EXPECT_EQ(d.check(), 1);  // the order test comes first
}

TEST(ExtensionDescriptor, TheAlignmentBytesOfAStringViewAreNotPartOfItsSize) {
    // A string view's size is a u32; the four bytes after it only align the view, and a module
    // may leave anything there.
    Descriptor d;
    d.addRequests(1, "zemb.host.ui");
    // The id's view starts at 8, so its size is at 16 and its alignment bytes at 20. Read as 64
    // bits, the size of 1 would become 0xDEADBEEF00000001.
    put<std::uint32_t>(d.bytes, 20, 0xDEADBEEF);
    put<std::uint32_t>(d.bytes, 36, 0xFFFFFFFF);
    put<std::uint32_t>(d.requests, 20, 0x01010101);
    EXPECT_EQ(d.check(), 0);
}

TEST(ExtensionDescriptor, MalformedAndUnsupportedTable) {
    struct Case { const char* name; std::size_t offset; std::uint64_t value; int bytes; int expected; };
    const Case cases[] = {
        {"size below 136", 0, 135, 4, 1},   {"version 2", 4, 2, 4, 1},     {"reserved u32", 100, 1, 4, 1},
        {"reserved word 3", 128, 1, 8, 1},  {"empty id", 16, 0, 8, 1},     {"word 72 is 2", 72, 2, 4, 2},
        {"count without pointer", 96, 3, 4, 1},
    };
    for (const auto& c : cases) {
        // A fresh record for each case, so that one fault can't hide behind an earlier one.
        Descriptor d;
        if (c.bytes == 4)
            put<std::uint32_t>(d.bytes, c.offset, static_cast<std::uint32_t>(c.value));
        else
            put<std::uint64_t>(d.bytes, c.offset, c.value);
        EXPECT_EQ(d.check(), c.expected) << c.name;
    }
    EXPECT_EQ(validateExtensionDescriptor(nullptr), 1);
}

TEST(ExtensionDescriptor, Requests) {
    Descriptor d;
    d.addRequests(2, "zemb.host.head-pose");
    EXPECT_EQ(d.check(), 0);
    // The fault is in the second request, so a check that stopped after the first would miss it.
    put<std::uint32_t>(d.requests, 56 + 36, 2);  // required flag above 1
    EXPECT_EQ(d.check(), 1);
    d.addRequests(1, "x");
    put<std::uint32_t>(d.requests, 0, 0);  // request of size 0 …
    EXPECT_EQ(d.check(), 1);
    put<std::uint32_t>(d.bytes, 72, 2);  // … but the word at 72 is tested first
    EXPECT_EQ(d.check(), 2);
    d.addRequests(1, "x");
    put<std::uint64_t>(d.requests, 48, 1);
    // Puts back the word that addRequests left at 2; otherwise the answer would be 2 and the
    // request's nonzero last word would go untested.
    put<std::uint32_t>(d.bytes, 72, 1);
    EXPECT_EQ(d.check(), 1);
}

TEST(ImmediateUiRequest, Rules) {
    std::vector<std::uint8_t> r(392, 0);
    put<std::uint32_t>(r, 0, 392);
    put<std::uint32_t>(r, 4, 1);
    put<std::uint32_t>(r, 8, 7);
    EXPECT_EQ(validateImmediateUiRequest(r.data()), 0);
    EXPECT_EQ(validateImmediateUiRequest(nullptr), 1);
    struct Case { std::size_t offset; std::uint64_t value; int bytes; };
    // Each case spoils one field of a valid copy. The value 1 at 336 is refused because the
    // pointer at 328 is still null.
    for (const Case& c : {Case{0, 391, 4}, Case{4, 0, 4}, Case{8, 0, 4}, Case{384, 1, 8}, Case{336, 1, 4}, Case{352, 2, 4}}) {
        auto bad = r;
        if (c.bytes == 4)
            put<std::uint32_t>(bad, c.offset, static_cast<std::uint32_t>(c.value));
        else
            put<std::uint64_t>(bad, c.offset, c.value);
        EXPECT_EQ(validateImmediateUiRequest(bad.data()), 1) << c.offset;
    }
    // With a pointer at 328, a nonzero value at 336 is accepted.
    put<const void*>(r, 328, r.data());
    put<std::uint32_t>(r, 336, 4);
    EXPECT_EQ(validateImmediateUiRequest(r.data()), 0);
}

}  // namespace
}  // namespace zemb
