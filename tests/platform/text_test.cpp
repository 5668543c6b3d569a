#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(Utf, ValidTextRoundTrips) {
    const std::u16string cases[] = {
        u"",
        u"plain ASCII",
        u"Kopfh\u00F6rer \u00E9t\u00E9",      // two-byte UTF-8
        u"\u6E2C\u5B9A \u20AC \uFFFD",        // three-byte UTF-8
        u"\U0001F3A7 headphones \U0010FFFF",  // surrogate pairs, four-byte UTF-8
        std::u16string(u"nul\0inside", 10),
    };
    for (const auto& text : cases) {
        const auto utf8 = utf16ToUtf8Strict(text);
        ASSERT_TRUE(utf8);
        EXPECT_EQ(utf16ToUtf8Lenient(text), *utf8);
        const auto back = utf8ToUtf16Strict(*utf8);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, text);
        EXPECT_EQ(utf8ToUtf16Lenient(*utf8), text);
    }
    EXPECT_EQ(utf16ToUtf8Strict(u"\U0001F3A7").value(), "\xF0\x9F\x8E\xA7");
}

TEST(Utf, UnpairedSurrogatesAreRefusedOrReplaced) {
    struct Case {
        std::u16string text;
        const char* lenient;
    };
    const Case cases[] = {
        {u"a\xD800"
         u"b",
         "a\xEF\xBF\xBD"
         "b"},                                          // lone high surrogate
        {u"a\xDC00", "a\xEF\xBF\xBD"},                  // lone low surrogate
        {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
        {u"\xD800", "\xEF\xBF\xBD"},                    // high surrogate at the end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16ToUtf8Strict(c.text).code(), ERROR_NO_UNICODE_TRANSLATION);
        EXPECT_EQ(utf16ToUtf8Lenient(c.text), c.lenient);
    }
}

TEST(Utf, MalformedUtf8IsRefusedOrReplacedPieceByPiece) {
    struct Case {
        const char* name;
        std::string text;
        std::u16string lenient;
    };
    const Case cases[] = {
        {"lone continuation",
         "a\x80"
         "b",
         u"a\uFFFDb"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated at the end", "ok\xE2\x82", u"ok\uFFFD"},
        {"truncated before ASCII", "\xE2\x82x", u"\uFFFDx"},
        {"invalid lead byte", "\xFF", u"\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToUtf16Strict(c.text).code(), ERROR_NO_UNICODE_TRANSLATION) << c.name;
        EXPECT_EQ(utf8ToUtf16Lenient(c.text), c.lenient) << c.name;
    }
}

}  // namespace
