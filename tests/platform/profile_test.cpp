// The INI lookup as the language table uses it: one file, one section, one key, a default and a
// buffer. Rows marked as our own choice pin down the POSIX reader where the Windows lookup is not
// documented; the Windows build runs only the other rows against the system's own lookup.
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/package_writer.h"
#include "tests/package/scratch_folder.h"

namespace {

// Counts the terminating zero, so a slot holds at most 127 characters: a value of 200 comes back
// as 127, and one of exactly 127 comes back whole.
constexpr size_t kSlotBytes = 128;

// One row feeds both the single lookup and the batch lookup, so a new row is tested both ways. The
// flag at the end has a default, which lets most rows leave it out.
struct LookupCase {
    const char* what;
    // A std::string rather than a C string, because some contents hold zero bytes: the UTF-16 rows
    // do, and the zero-byte row passes its length of 12 so that the "cd" and line end after the
    // zero reach the file too.
    std::string file;  // file content; "<none>" for no file at all
    const char* section;
    const char* key;
    const char* fallback;
    // The buffer size told to the lookup, terminating zero included: 4 leaves room for "abc", and
    // 1 only for the zero.
    size_t size;
    // The text after any cut to the buffer. Its length is also the count that the lookup must
    // return, so a cut value is written here in its cut form.
    std::string expected;
    bool ourChoice = false;  // where the Windows lookup is not pinned down
};

// A missing file and an empty one are separate rows, so absence needs a marker of its own. It is
// compared by content: no row can use this text as real file content.
const std::string kNoFile = "<none>";

using testing_support::Utf16;

// The rows about the reader's blocks depend on exact lengths. In "key line across the reader's
// blocks" the section line, the semicolon, 65525 fill characters and a line end take 65531 bytes,
// so "k=spl" ends the first 65536 and "it value" starts the next. In the CR LF row the CR is byte
// 65535, counted from 0, and the LF byte 65536. Changing anything ahead of the cut means
// recounting the fill, or the row still passes without testing the boundary.
std::vector<LookupCase> Cases() {
    const std::string longValue(200, 'x');
    // The two marked rows count their byte-order mark as well. For UTF-8, 3 + 5 + 65524 bytes and
    // "\nk=" put the first byte of the letter at 65535 and its second at 65536. For UTF-16, the
    // mark, 5 + 32758 units and "\nk=" make 32767 units, so the high surrogate fills bytes 65534
    // and 65535 and the low one opens the next block.
    std::vector<LookupCase> cases = {
        {"plain key", "[VOICEMAIN]\r\n3=USB-Gruppe\r\n", "VOICEMAIN", "3", "USB", kSlotBytes,
         "USB-Gruppe"},
        {"last line without a line end", "[VOICEMAIN]\r\n16=Beenden", "VOICEMAIN", "16", "Exit",
         kSlotBytes, "Beenden"},
        {"LF line ends", "[VOICEMAIN]\n1=Eins\n2=Zwei\n", "VOICEMAIN", "2", "d", kSlotBytes,
         "Zwei"},
        {"CR LF does not leave a CR in the value", "[VOICEMAIN]\r\n1=Eins\r\n2=Zwei\r\n",
         "VOICEMAIN", "1", "d", kSlotBytes, "Eins"},
        {"CR line ends", "[VOICEMAIN]\r1=Eins\r2=Zwei\r", "VOICEMAIN", "2", "d", kSlotBytes,
         "Zwei"},
        {"CR, LF and CR LF in one file", "[S]\rj=1\nk=x\r\nl=2", "S", "k", "d", kSlotBytes, "x"},
        {"CR ends a value", "[S]\rk=ab\rcd=e\r", "S", "k", "d", kSlotBytes, "ab"},
        {"CR CR LF is two line ends", "[S]\r\r\nk=x\r\r\n", "S", "k", "d", kSlotBytes, "x"},
        {"blanks around names and values",
         "  [ VOICEMAIN ]  \r\n \t 4 \t=  \t Wert mit Blank \t\r\n", "VOICEMAIN", "4", "d",
         kSlotBytes, "Wert mit Blank"},
        {"blanks inside a value stay", "[S]\nk=a  b\tc\n", "S", "k", "d", kSlotBytes, "a  b\tc"},
        {"double quotes removed", "[S]\nk=\"  quoted  \"\n", "S", "k", "d", kSlotBytes,
         "  quoted  "},
        {"single quotes removed", "[S]\nk='x'\n", "S", "k", "d", kSlotBytes, "x"},
        {"only one pair of quotes removed", "[S]\nk=\"\"x\"\"\n", "S", "k", "d", kSlotBytes,
         "\"x\""},
        {"unmatched quotes stay", "[S]\nk=\"x'\n", "S", "k", "d", kSlotBytes, "\"x'"},
        {"quotes inside the value stay", "[S]\nk=a \"b\" c\n", "S", "k", "d", kSlotBytes,
         "a \"b\" c"},
        {"a lone quote stays", "[S]\nk=\"\n", "S", "k", "d", kSlotBytes, "\"", true},
        {"empty quotes give an empty value", "[S]\nk=\"\"\n", "S", "k", "d", kSlotBytes, ""},
        {"comment line is no key", "[S]\n;k=comment\n", "S", "k", "d", kSlotBytes, "d"},
        {"indented comment line is no key", "[S]\n  ;k=comment\n", "S", "k", "d", kSlotBytes, "d",
         true},
        {"semicolon inside a value is kept", "[S]\nk=a ; b\n", "S", "k", "d", kSlotBytes, "a ; b"},
        {"section name in other letter case", "[voiceMain]\n5=x\n", "VOICEMAIN", "5", "d",
         kSlotBytes, "x"},
        {"key name in other letter case", "[S]\nKeY=x\n", "S", "kEy", "d", kSlotBytes, "x"},
        {"value keeps its letter case", "[S]\nk=MiXeD\n", "S", "k", "d", kSlotBytes, "MiXeD"},
        {"first of two equal keys wins", "[S]\nk=first\nK=second\n", "S", "k", "d", kSlotBytes,
         "first"},
        {"keys of a later section of the same name are not found",
         "[S]\na=1\n[T]\nk=t\n[S]\nk=later\n", "S", "k", "d", kSlotBytes, "d", true},
        {"the first section of a name is the one searched", "[S]\nk=first\n[s]\nk=second\n", "S",
         "k", "d", kSlotBytes, "first"},
        {"key of another section is not taken", "[MAIN]\n3=main\n[VOICEMAIN]\n4=v\n", "VOICEMAIN",
         "3", "USB", kSlotBytes, "USB"},
        {"section ends where the next begins", "[VOICEMAIN]\n4=v\n[OPTIONS]\n3=o\n", "VOICEMAIN",
         "3", "USB", kSlotBytes, "USB"},
        {"keys before any section belong to none", "3=top\n[VOICEMAIN]\n", "VOICEMAIN", "3", "USB",
         kSlotBytes, "USB"},
        {"a key name is not a prefix", "[S]\n30=x\n", "S", "3", "d", kSlotBytes, "d"},
        {"leading zero makes another key", "[S]\n03=x\n", "S", "3", "d", kSlotBytes, "d"},
        {"name without '=' gives the default and hides a later value", "[S]\nk\nk=x\n", "S", "k",
         "d", kSlotBytes, "d", true},
        {"name without '=' is no other key", "[S]\nj\nk=x\n", "S", "k", "d", kSlotBytes, "x"},
        {"empty value gives empty text", "[S]\nk=\n", "S", "k", "default", kSlotBytes, ""},
        {"blank value gives empty text", "[S]\nk=   \r\n", "S", "k", "default", kSlotBytes, ""},
        {"value cut to the buffer", "[S]\nk=" + longValue + "\n", "S", "k", "d", kSlotBytes,
         std::string(127, 'x')},
        {"value that just fits", "[S]\nk=" + std::string(127, 'y') + "\n", "S", "k", "d",
         kSlotBytes, std::string(127, 'y')},
        {"small buffer", "[S]\nk=abcdef\n", "S", "k", "d", 4, "abc"},
        {"buffer of one byte holds only the zero", "[S]\nk=abc\n", "S", "k", "d", 1, ""},
        {"quotes removed before the cut", "[S]\nk=\"abcdef\"\n", "S", "k", "d", 4, "abc"},
        {"missing file", kNoFile, "S", "k", "built-in", kSlotBytes, "built-in"},
        {"empty file", "", "S", "k", "built-in", kSlotBytes, "built-in"},
        {"missing section", "[OTHER]\nk=x\n", "S", "k", "built-in", kSlotBytes, "built-in"},
        {"missing key", "[S]\nj=x\n", "S", "k", "built-in", kSlotBytes, "built-in"},
        {"default cut to the buffer", kNoFile, "S", "k", "abcdef", 4, "abc"},
        {"default loses trailing spaces", kNoFile, "S", "k", "Version : ", kSlotBytes, "Version :"},
        {"section line without ']' opens nothing", "[S]\n[T\nk=x\n", "S", "k", "d", kSlotBytes, "x",
         true},
        {"text after ']' is ignored", "[S] ; note\nk=x\n", "S", "k", "d", kSlotBytes, "x"},
        {"UTF-8 byte-order mark skipped", "\xEF\xBB\xBF[S]\nk=x\n", "S", "k", "d", kSlotBytes, "x",
         true},
        {"zero byte ends the value", std::string("[S]\nk=ab\0cd\n", 12), "S", "k", "d", kSlotBytes,
         "ab", true},
        {"value with '=' inside", "[S]\nk=a=b\n", "S", "k", "d", kSlotBytes, "a=b"},
        // The reader takes the file 64 KiB at a time: a line or a CR LF that a block boundary
        // cuts is joined again.
        {"key line across the reader's blocks",
         "[S]\n;" + std::string(65525, 'c') + "\nk=split value\n", "S", "k", "d", kSlotBytes,
         "split value"},
        {"CR LF across the reader's blocks", "[S]\r\n;" + std::string(65529, 'c') + "\r\nk=x\r\n",
         "S", "k", "d", kSlotBytes, "x"},
        // A file with a byte-order mark is read in Windows-1252, the window's code page: a
        // character that it lacks is '?', one per UTF-16 unit.
        {"UTF-16 LE with a mark", Utf16(u"[S]\r\nk=Ger\u00E4t \u2013 \u20AC\r\n"), "S", "k", "d",
         kSlotBytes, "Ger\xE4t \x96 \x80"},
        {"UTF-16 BE with a mark", Utf16(u"[S]\r\nk=Ger\u00E4t \u2013 \u20AC\r\n", true), "S",
         "k", "d", kSlotBytes, "Ger\xE4t \x96 \x80"},
        {"UTF-16, characters Windows-1252 lacks", Utf16(u"[S]\nk=\u4E2D\U0001F600x\n"), "S", "k",
         "d", kSlotBytes, "???x"},
        {"UTF-16, blanks and quotes", Utf16(u"[ s ]\r\n  K = \" Ende \" \r\n"), "S", "k", "d",
         kSlotBytes, " Ende "},
        {"UTF-16, the default for a missing key", Utf16(u"[S]\r\nj=x\r\n"), "S", "k", "d",
         kSlotBytes, "d"},
        {"UTF-16 LE with an odd last byte", Utf16(u"[S]\r\nk=x") + "A", "S", "k", "d", kSlotBytes,
         "x", true},
        {"UTF-16 BE with an odd last byte", Utf16(u"[S]\r\nk=x", true) + "\x20", "S", "k", "d",
         kSlotBytes, "x", true},
        {"UTF-16 without a mark", Utf16(u"[S]\r\nk=x\r\n").substr(2), "S", "k", "d", kSlotBytes,
         "d"},
        {"UTF-8 with a mark", "\xEF\xBB\xBF[S]\r\nk=Ger\xC3\xA4t \xE2\x80\x93\r\n", "S", "k", "d",
         kSlotBytes, "Ger\xE4t \x96"},
        {"UTF-8 without a mark, taken byte for byte", "[S]\r\nk=Ger\xC3\xA4t\r\n", "S", "k", "d",
         kSlotBytes, "Ger\xC3\xA4t"},
        {"Windows-1252", "[S]\r\nk=Ger\xE4t \x96\r\n", "S", "k", "d", kSlotBytes,
         "Ger\xE4t \x96"},
        {"UTF-8 mark, a letter across the reader's blocks",
         "\xEF\xBB\xBF[S]\n;" + std::string(65524, 'c') + "\nk=\xC3\xA4\n", "S", "k", "d",
         kSlotBytes, "\xE4"},
        {"UTF-16, a surrogate pair across the reader's blocks",
         Utf16(u"[S]\n;" + std::u16string(32758, u'c') + u"\nk=\U0001F600!\n"), "S", "k", "d",
         kSlotBytes, "??" "!"},
    };
#ifndef _WIN32
    // The POSIX reader keeps a line only up to 64 KiB, so memory stays flat whatever the file
    // holds (the Windows lookup reads such a line).
    cases.push_back({"line longer than 64 KiB is skipped",
                     "[S]\nk=" + std::string(70000, 'v') + "\nk=short\n", "S", "k", "d", kSlotBytes,
                     "short", true});
#endif
    // A POSIX build has one more row by now: its first key line is 70002 bytes long, past the
    // 65536 kept, so it is dropped and the second "k", which would otherwise lose to the first,
    // supplies "short".
    return cases;
}

TEST(ProfileLookup, ReadsEveryKindOfLineAsTheLanguageFileMayHoldIt) {
    testing_support::ScratchFolder folder;
    // Counts only the rows that run, so on Windows, where rows are skipped before the increment,
    // the file numbers differ from those on POSIX. The trace text identifies a row, not its
    // number.
    int index = 0;
    for (const LookupCase& c : Cases()) {
        SCOPED_TRACE(c.what);
#ifdef _WIN32
        if (c.ourChoice) continue;
#endif
        // Each row gets a path of its own. This is what makes the missing-file rows work: nothing
        // was ever written under their name.
        const std::string path = folder / ("case" + std::to_string(index++) + ".ini");
        if (c.file != kNoFile) {
            // Must succeed before the lookup: with the file absent, every row that expects its
            // default would pass without testing anything.
            ASSERT_TRUE(package::WriteRawFile(path, c.file));
        }

        // For a size of 4 this makes 12 bytes, of which indexes 4 to 11 are the guard. The lookup
        // is told c.size, not the length of the vector.
        std::vector<char> buffer(c.size + 8, '#');  // bytes past the buffer must stay untouched
        const size_t n =
            platform::GetProfileString(c.section, c.key, c.fallback, buffer.data(), c.size, path);
        EXPECT_EQ(std::string(buffer.data()), c.expected);
        // The count leaves out the terminating zero and is taken after the cut: "abcdef" in a
        // buffer of 4 returns 3, not 6, and a buffer of one byte returns 0.
        EXPECT_EQ(n, c.expected.size());
        for (size_t i = c.size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << "byte " << i;
    }
}

// The language table looks up all its slots at once; each key must get what its own lookup gets,
// whatever the other keys of the batch find (the same key twice, no key, keys found late).
TEST(ProfileLookup, ManyKeysAtOnceGiveWhatEachLookupGives) {
    testing_support::ScratchFolder folder;
    int index = 0;
    for (const LookupCase& c : Cases()) {
        SCOPED_TRACE(c.what);
#ifdef _WIN32
        if (c.ourChoice) continue;  // the system's lookup may give another text there
#endif
        const std::string path = folder / ("batch" + std::to_string(index++) + ".ini");
        if (c.file != kNoFile) {
            ASSERT_TRUE(package::WriteRawFile(path, c.file));
        }
        // The row's own key must stay at index 1, where the last check of the loop looks for it.
        // It comes again at index 5, and a row that asks for "k" has it at 3 as well. The null key
        // must take nothing from its neighbours, and in the "missing key" row "j" is found while
        // "k" falls back to its default.
        const char* const keys[] = {"j", c.key, "3", "k", nullptr, c.key, "4", "1", "2"};
        std::vector<std::vector<char>> buffers;
        std::vector<platform::ProfileRequest> requests;
        for (const char* key : keys) {
            buffers.emplace_back(c.size + 8, '#');
            // The count starts at 999, more than any row's buffer can hold, so a request that the
            // batch forgets to fill in cannot match the single lookup. The buffer pointer is still
            // null here and is set below.
            requests.push_back({key, c.fallback, nullptr, c.size, 999});
        }
        // Done once both vectors have their final length, pairing request i with buffer i. The
        // buffers must stay in place until the results have been compared.
        for (size_t i = 0; i < requests.size(); ++i) requests[i].buffer = buffers[i].data();
        // Results come back through the requests themselves: the text in each buffer, the length
        // in each copied field.
        platform::GetProfileStrings(c.section, requests, path);

        for (size_t i = 0; i < requests.size(); ++i) {
            SCOPED_TRACE(keys[i] != nullptr ? keys[i] : "(no key)");
            // Same length and same fill as the batch buffer, since the two are compared whole.
            std::vector<char> single(c.size + 8, '#');
            const size_t n = platform::GetProfileString(c.section, keys[i], c.fallback,
                                                        single.data(), c.size, path);
            // Compares every byte, not just the text: the bytes after the terminating zero and the
            // 8 guard bytes must agree too, so both ways of looking up must leave the unused part
            // of a buffer alike.
            EXPECT_EQ(buffers[i], single);
            EXPECT_EQ(requests[i].copied, n);
        }
        // The checks above only show that the two lookups agree. This one ties the batch to the
        // row's expected text, so that both being wrong in the same way is noticed.
        EXPECT_EQ(std::string(buffers[1].data()), c.expected);
    }
}

// A path that exists but cannot be read as a file must act like a missing file. The 8 is the
// length of "built-in" without its zero.
TEST(ProfileLookup, FolderInPlaceOfTheFileGivesTheDefault) {
    testing_support::ScratchFolder folder;
    char buffer[kSlotBytes];
    EXPECT_EQ(
        platform::GetProfileString("S", "k", "built-in", buffer, sizeof buffer, folder.Path()), 8u);
    EXPECT_STREQ(buffer, "built-in");
}

#ifndef _WIN32
// The same lookups on the text alone: the value before any buffer cuts it.
TEST(ProfileText, FindsTheValueOrSaysItIsMissing) {
    // The optional separates a key that is present with an empty value from one that is missing,
    // which a lookup with a default and a buffer cannot always show.
    struct Row {
        const char* what;
        std::string text;
        const char* key;
        std::optional<std::string> expected;
    };
    // Most rows end without a line end, so the last line must count at the end of the text too. In
    // the last row "=1" has no key name: it is passed over and does not hide "k=2" below it.
    const Row rows[] = {
        {"found, not cut", "[S]\nk=" + std::string(300, 'z'), "k", std::string(300, 'z')},
        {"empty value is found", "[S]\nk=", "k", std::string()},
        {"missing key", "[S]\nj=1", "k", std::nullopt},
        {"missing section", "[T]\nk=1", "k", std::nullopt},
        {"empty text", "", "k", std::nullopt},
        {"only a line end", "\r\n", "k", std::nullopt},
        {"section line alone", "[S]", "k", std::nullopt},
        {"'[' alone", "[", "k", std::nullopt},
        {"empty section name", "[]\nk=1", "k", std::nullopt},
        {"empty key name is no key", "[S]\n=1\nk=2", "k", std::string("2")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The section is "S" for every row, so those with "[T]" or "[]" hold the key in a section
        // that is not searched.
        const auto value = platform::FindProfileValue(row.text, "S", row.key);
        // An ASSERT, because the comparison below reads the expected value whenever a value was
        // found: past this line either both exist or neither does.
        ASSERT_EQ(value.has_value(), row.expected.has_value());
        if (value) {
            EXPECT_EQ(std::string(*value), *row.expected);
        }
    }
}
#endif

}  // namespace
