// Windows names as WTF-8: any sequence of UTF-16 units, paired or not,
// survives the trip to the core's byte strings and back; bytes that are no
// WTF-8 are refused as a name (never turned into another name), and shown
// as U+FFFD only in text meant for the eye.
#include <gtest/gtest.h>

#include <string>

#include "platform/wtf8.h"

namespace {

using scanlist::platform::utf16_to_wtf8;
using scanlist::platform::wtf8_to_utf16;

TEST(Wtf8, EveryNameRoundTrips) {
    const struct {
        const char* label;
        std::u16string units;
        std::string bytes;
    } cases[] = {
        {"ASCII", u"out.txt", "out.txt"},
        {"two-byte", u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
        {"three-byte", u"\u6e2c", "\xe6\xb8\xac"},
        {"a surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
        {"lone high surrogate", std::u16string(u"out") + char16_t(0xD800) + u".txt",
         "out\xed\xa0\x80.txt"},
        {"lone low surrogate", std::u16string(u"out") + char16_t(0xDC00) + u".txt",
         "out\xed\xb0\x80.txt"},
        {"low before high", std::u16string{char16_t(0xDC00), char16_t(0xD800)},
         "\xed\xb0\x80\xed\xa0\x80"},
        {"high at the end", std::u16string{u'a', char16_t(0xDBFF)}, "a\xed\xaf\xbf"},
        {"U+FFFD itself", u"\uFFFD", "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes;
        utf16_to_wtf8(c.units.data(), c.units.size(), bytes);
        EXPECT_EQ(bytes, c.bytes);
        std::u16string back;
        ASSERT_TRUE(wtf8_to_utf16(bytes.data(), bytes.size(), back));
        EXPECT_TRUE(back == c.units);
    }
    // The two lone surrogates of the old fault are two different names.
    std::string high, low;
    const char16_t h[] = {0xD800}, l[] = {0xDC00};
    utf16_to_wtf8(h, 1, high);
    utf16_to_wtf8(l, 1, low);
    EXPECT_NE(high, low);
}

TEST(Wtf8, BytesThatAreNoWtf8AreRefused) {
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"stray continuation byte", "a\x80"},
        {"truncated sequence", "\xe6\xb8"},
        {"overlong slash", "\xc0\xaf"},
        {"overlong three-byte", "\xe0\x80\xaf"},
        {"past U+10FFFF", "\xf4\x90\x80\x80"},
        {"invalid lead byte", "\xff"},
        // A pair as two separate surrogates is CESU-8, not WTF-8: it would
        // give the same units as the four-byte form, so two names would meet.
        {"split surrogate pair", "\xed\xa0\xbd\xed\xb8\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::u16string units;
        EXPECT_FALSE(wtf8_to_utf16(c.bytes.data(), c.bytes.size(), units));
        std::u16string shown;
        ASSERT_TRUE(wtf8_to_utf16(c.bytes.data(), c.bytes.size(), shown, true));
        EXPECT_NE(shown.find(char16_t(0xFFFD)), std::u16string::npos);
    }
}

}  // namespace
