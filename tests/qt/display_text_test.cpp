/*
 * Checks how bytes of unknown encoding become the text on screen. Bytes that are valid UTF-8 are
 * read as such, and others go through the code page that ORVANE_CODEPAGE names, with Windows-1252
 * as the default. Each case sets the variable through a scope object before it asks for the text.
 * A separate switch turns the UTF-8 attempt off; it is shared state, so the test that uses it sets
 * the default again at its end.
 */
#include "window/qt/display_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/code_page_scope.h"

namespace {

using testing_support::CodePageScope;

struct Row {
    const char* what;
    std::string bytes;
    const char* codePage;  // value of ORVANE_CODEPAGE; null: not set
    const char16_t* expected;
};

class DisplayTextTest : public testing::TestWithParam<Row> {};

TEST_P(DisplayTextTest, ShowsTheCharactersTheBytesMean) {
    const Row& row = GetParam();
    CodePageScope scope(row.codePage);
    EXPECT_EQ(qt_host::DisplayText(row.bytes), QString::fromUtf16(row.expected))
        << qt_host::DisplayText(row.bytes).toStdString();
}

// Some literals are split in two because a hex escape takes in every hex digit that follows:
// "\x81b" would be one escape and not a byte and a letter. In the row cut short for CP949, C7 D1
// forms one character and the lone B1 is shown as U+00B1.
const Row kRows[] = {
    {"ascii", "USB : O (connected)", nullptr, u"USB : O (connected)"},
    {"empty", "", nullptr, u""},
    {"utf8", "Mise \xC3\xA0 jour \xE2\x82\xAC", nullptr, u"Mise \u00E0 jour \u20AC"},
    {"utf8 wins over the code page", "\xD0\x9F\xD1\x80\xD0\xB8", "CP1251", u"\u041F\u0440\u0438"},
    {"cp1252 by default", "Mise \xE0 jour", nullptr, u"Mise \u00E0 jour"},
    // Latin-1 would give U+0080 and U+0099 here: the euro and trade mark signs show that the
    // bytes are read as Windows-1252.
    {"cp1252 euro", "\x80 5\x99", nullptr, u"\u20AC 5\u2122"},
    {"cp1252 umlauts",
     "Firmware-\xDC"
     "bertragung abgeschlossen",
     nullptr, u"Firmware-\u00DCbertragung abgeschlossen"},
    {"cp1252 holes stand for themselves",
     "a\x81"
     "b\x9D",
     nullptr, u"a\u0081b\u009D"},
    {"empty variable means the default", "\x80", "", u"\u20AC"},
    {"cp1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "CP1251", u"\u041F\u0440\u0438\u0432\u0435\u0442"},
    {"cp949", "\xC7\xD1\xB1\xDB", "CP949", u"\uD55C\uAE00"},
    {"cp949 cut short", "\xC7\xD1\xB1", "CP949", u"\uD55C\u00B1"},
    {"unknown code page reads latin-1", "\xE0\x80", "NO-SUCH-CODEPAGE", u"\u00E0\u0080"},
    {"overlong utf8 is not utf8", "\xC0\xAF", nullptr, u"\u00C0\u00AF"},
    {"utf8 cut short is not utf8", "ab\xE2\x82", nullptr, u"ab\u00E2\u201A"},
    {"surrogate is not utf8", "\xED\xA0\x80", nullptr, u"\u00ED\u00A0\u20AC"},
    {"above U+10FFFF is not utf8", "\xF4\x90\x80\x80", nullptr, u"\u00F4\u0090\u20AC\u20AC"},
};

INSTANTIATE_TEST_SUITE_P(Bytes, DisplayTextTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& param) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "cp1252 euro" becomes "cp1252_euro". Names must also be unique, so
                             // two descriptions may not differ in punctuation alone.
                             std::string name;
                             for (const char* p = param.param.what; *p; ++p) {
                                 // The cast matters because isalnum is undefined for a negative
                                 // char other than EOF.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(DisplayText, TheCodePageCanChangeBetweenTexts) {
    // The kept conversion must follow the variable, not the first code page it saw.
    {
        CodePageScope scope("CP1251");
        // A lone C0 is never valid UTF-8, so the code page alone decides: U+0410 in Windows-1251,
        // U+00C0 in Windows-1252.
        EXPECT_EQ(qt_host::DisplayText("\xC0"), QString(QChar(0x0410)));
    }
    {
        CodePageScope scope(nullptr);
        EXPECT_EQ(qt_host::DisplayText("\xC0"), QString(QChar(0x00C0)));
    }
}

// The preview of the Windows window reads UTF-8 as that window does, in the code page; the
// Linux window's reading is the default and comes back.
TEST(DisplayText, TextsCanBeReadAsTheWindowsWindowReadsThem) {
    // The destructor runs however the test is left, so later tests do not inherit the
    // code-page-only reading.
    struct Reset {
        ~Reset() { qt_host::SetTextReading(qt_host::TextReading::Utf8OrCodePage); }
    } reset;
    const CodePageScope scope(nullptr);
    // C3 A4 is one character as UTF-8 but two in Windows-1252, while a lone E4 reads the same both
    // ways. The last row switches back, which shows that the setting is not one-way.
    const struct {
        qt_host::TextReading reading;
        const char* bytes;
        QString shown;
    } rows[] = {
        {qt_host::TextReading::Utf8OrCodePage, "Ger\xC3\xA4t", u"Ger\u00E4t"_qs},
        {qt_host::TextReading::CodePageOnly, "Ger\xC3\xA4t", u"Ger\u00C3\u00A4t"_qs},
        {qt_host::TextReading::CodePageOnly, "Ger\xE4t", u"Ger\u00E4t"_qs},
        {qt_host::TextReading::Utf8OrCodePage, "Ger\xE4t", u"Ger\u00E4t"_qs},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        qt_host::SetTextReading(row.reading);
        EXPECT_EQ(qt_host::DisplayText(row.bytes), row.shown);
    }
}

}  // namespace
