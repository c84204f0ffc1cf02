// The INI reader that the POSIX build uses instead of GetPrivateProfileStringA, checked against
// the real lookup on the same files. The reader's source is compiled into this Windows program,
// so both read the very same file through the same path; every case must give the same text
// and the same count. Where the two differ on purpose, the case says why and what each gives.
#include "platform/win32/win32_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/profile.h"  // GetProfileString(s): here the POSIX reader's
#include "tests/package/scratch_folder.h"

namespace {

// No case's file holds this word, so when it comes back the lookup missed the key or the section,
// as opposed to finding a wrong or an empty value.
constexpr const char* kDefault = "DEFAULT";
// The size counts the terminating zero, so a slot holds at most 127 characters: the case with a
// value of exactly 127 just fits, and the one with 200 comes back cut.
constexpr size_t kSlotBytes = 128;  // a language slot

// One file content together with one lookup in it. Both tests put section and key into a
// std::string for their trace, so neither may be null.
struct Case {
    const char* what;
    // A std::string and not a char pointer, because the UTF-16 contents carry zero bytes, at which
    // a plain C string would end.
    std::string file;
    const char* section;
    const char* key;
    // Passed to both readers as the buffer size. The tests' buffers have 256 bytes, so a case may
    // not ask for more. With size 4 the value "abcdef" comes back as "abc" and the count 3; with
    // size 1 there is room for the terminating zero alone.
    size_t size = kSlotBytes;
    // This and the size stand last, so that a case leaves them out unless it is about them; a case
    // that wants its own fallback has to spell out the size as well.
    const char* fallback = kDefault;
};

std::string Long(char c, size_t n) { return std::string(n, c); }

using testing_support::Utf16;

// Built anew at each call. The pointers in a Case refer to string literals and so stay valid,
// while the file contents belong to the returned vector; the tests' range-for loops keep that
// vector alive until their last round.
std::vector<Case> Cases() {
    const std::string longValue = Long('v', 200);
    return {
        // Line ends.
        {"CR LF lines", "[VOICEMAIN]\r\n3=USB\r\n4=No\r\n", "VOICEMAIN", "4"},
        {"LF lines", "[VOICEMAIN]\n3=USB\n4=No\n", "VOICEMAIN", "4"},
        {"last line without its end", "[VOICEMAIN]\r\n3=USB\r\n4=No", "VOICEMAIN", "4"},
        {"file without any line end", "[VOICEMAIN]", "VOICEMAIN", "4"},
        {"empty file", "", "VOICEMAIN", "4"},
        {"CR lines", "[VOICEMAIN]\r3=USB\r4=No\r", "VOICEMAIN", "4"},
        {"CR lines, last line without its end", "[VOICEMAIN]\r3=USB\r4=No", "VOICEMAIN", "4"},
        {"CR lines, section after the first line", "; Sprache\r[VOICEMAIN]\r16=Beenden\r",
         "VOICEMAIN", "16"},
        {"CR, LF and CR LF in one file", "[VOICEMAIN]\r3=a\n4=b\r\n5=c\r", "VOICEMAIN", "5"},
        {"CR ends a value", "[VOICEMAIN]\r4=No\rdevice=x\r", "VOICEMAIN", "4"},
        {"CR CR LF", "[VOICEMAIN]\r\r\n4=No\r\r\n", "VOICEMAIN", "4"},
        {"LF CR", "[VOICEMAIN]\n\r4=No\n\r", "VOICEMAIN", "4"},
        {"blank lines between", "\r\n\r\n[VOICEMAIN]\r\n\r\n   \r\n4=No\r\n\r\n", "VOICEMAIN",
         "4"},
        // Blanks.
        {"blanks around name and value", "[VOICEMAIN]\r\n  4  =  No device  \r\n", "VOICEMAIN",
         "4"},
        {"tabs around name and value", "[VOICEMAIN]\r\n\t4\t=\tNo device\t\r\n", "VOICEMAIN", "4"},
        {"blanks around the section name", "[  VOICEMAIN  ]\r\n4=No\r\n", "VOICEMAIN", "4"},
        {"blanks before the section line", "   [VOICEMAIN]\r\n4=No\r\n", "VOICEMAIN", "4"},
        {"blank inside a key name", "[VOICEMAIN]\r\nmy key=x\r\n", "VOICEMAIN", "my key"},
        // Quotes.
        {"double quotes", "[VOICEMAIN]\r\n4=\"No device\"\r\n", "VOICEMAIN", "4"},
        {"single quotes", "[VOICEMAIN]\r\n4='No device'\r\n", "VOICEMAIN", "4"},
        {"blanks kept inside quotes", "[VOICEMAIN]\r\n4=\"  No  \"\r\n", "VOICEMAIN", "4"},
        {"lone opening quote", "[VOICEMAIN]\r\n4=\"No device\r\n", "VOICEMAIN", "4"},
        {"quotes inside the value", "[VOICEMAIN]\r\n4=a \"b\" c\r\n", "VOICEMAIN", "4"},
        {"mixed quotes", "[VOICEMAIN]\r\n4=\"No'\r\n", "VOICEMAIN", "4"},
        {"only two quotes", "[VOICEMAIN]\r\n4=\"\"\r\n", "VOICEMAIN", "4"},
        {"one quote", "[VOICEMAIN]\r\n4=\"\r\n", "VOICEMAIN", "4"},
        // Comments.
        {"comment line", "[VOICEMAIN]\r\n;4=commented\r\n4=real\r\n", "VOICEMAIN", "4"},
        {"indented comment line", "[VOICEMAIN]\r\n  ;4=commented\r\n", "VOICEMAIN", "4"},
        {"hash line is no comment", "[VOICEMAIN]\r\n#4=hash\r\n", "VOICEMAIN", "#4"},
        {"semicolon inside a value", "[VOICEMAIN]\r\n4=a ; b\r\n", "VOICEMAIN", "4"},
        // Letter case.
        {"section in other case", "[voicemain]\r\n4=No\r\n", "VOICEMAIN", "4"},
        {"key in other case", "[VOICEMAIN]\r\nName=x\r\n", "VOICEMAIN", "NAME"},
        {"value keeps its case", "[VOICEMAIN]\r\n4=MiXeD\r\n", "voiceMain", "4"},
        // Duplicates and order.
        {"key twice in a section", "[VOICEMAIN]\r\n4=first\r\n4=second\r\n", "VOICEMAIN", "4"},
        {"section twice, key in the second",
         "[VOICEMAIN]\r\n3=a\r\n[MAIN]\r\n4=main\r\n[VOICEMAIN]\r\n4=second\r\n", "VOICEMAIN",
         "4"},
        {"section twice, key in both", "[VOICEMAIN]\r\n4=first\r\n[VOICEMAIN]\r\n4=second\r\n",
         "VOICEMAIN", "4"},
        {"same key in another section", "[MAIN]\r\n4=main\r\n[VOICEMAIN]\r\n3=x\r\n", "VOICEMAIN",
         "4"},
        {"key above every section", "4=orphan\r\n[VOICEMAIN]\r\n3=x\r\n", "VOICEMAIN", "4"},
        {"leading zero is another key", "[VOICEMAIN]\r\n03=x\r\n", "VOICEMAIN", "3"},
        // Values and sizes.
        {"empty value", "[VOICEMAIN]\r\n3=\r\n", "VOICEMAIN", "3"},
        {"line without equals sign", "[VOICEMAIN]\r\n3\r\n", "VOICEMAIN", "3"},
        {"equals sign inside the value", "[VOICEMAIN]\r\n3=a=b\r\n", "VOICEMAIN", "3"},
        {"empty key name", "[VOICEMAIN]\r\n=x\r\n3=y\r\n", "VOICEMAIN", "3"},
        {"value of 200 characters", "[VOICEMAIN]\r\n3=" + longValue + "\r\n", "VOICEMAIN", "3"},
        {"value cut to a small buffer", "[VOICEMAIN]\r\n3=abcdef\r\n", "VOICEMAIN", "3", 4},
        {"buffer of one byte", "[VOICEMAIN]\r\n3=abcdef\r\n", "VOICEMAIN", "3", 1},
        {"value of exactly 127 characters", "[VOICEMAIN]\r\n3=" + Long('w', 127), "VOICEMAIN",
         "3"},
        {"high bytes of a code page", "[VOICEMAIN]\r\n9=\xDC" "bertragung\r\n", "VOICEMAIN", "9"},
        // Missing pieces and the default.
        {"missing key", "[VOICEMAIN]\r\n3=x\r\n", "VOICEMAIN", "4"},
        {"missing section", "[MAIN]\r\n4=x\r\n", "VOICEMAIN", "4"},
        {"default cut to the buffer", "[MAIN]\r\n", "VOICEMAIN", "4", 4},
        {"default with trailing blanks", "[MAIN]\r\n", "VOICEMAIN", "4", kSlotBytes,
         "Default   "},
        {"empty default", "[MAIN]\r\n", "VOICEMAIN", "4", kSlotBytes, ""},
        // Section lines.
        {"section line without bracket", "[VOICEMAIN\r\n4=x\r\n", "VOICEMAIN", "4"},
        {"text after the bracket", "[VOICEMAIN] trailing\r\n4=x\r\n", "VOICEMAIN", "4"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF[VOICEMAIN]\r\n4=x\r\n", "VOICEMAIN", "4"},
        // Encodings: a file with a byte-order mark is read in the ANSI code page (Windows-1252
        // in the test prefix), one without is taken byte for byte.
        {"UTF-16 LE with a mark", Utf16(u"[VOICEMAIN]\r\n9=Ger\u00E4t \u2013 \u20AC\r\n"),
         "VOICEMAIN", "9"},
        {"UTF-16 BE with a mark", Utf16(u"[VOICEMAIN]\r\n9=Ger\u00E4t \u2013 \u20AC\r\n", true),
         "VOICEMAIN", "9"},
        {"UTF-16 LE, characters Windows-1252 lacks",
         Utf16(u"[VOICEMAIN]\r\n9=\u4E2D\U0001F600x\r\n"), "VOICEMAIN", "9"},
        {"UTF-16 BE, characters Windows-1252 lacks",
         Utf16(u"[VOICEMAIN]\r\n9=\u4E2D\U0001F600x\r\n", true), "VOICEMAIN", "9"},
        {"UTF-16 LE, every letter of Windows-1252's upper half",
         Utf16(u"[VOICEMAIN]\r\n9=\u20AC\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030"
               u"\u0160\u2039\u0152\u017D\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC"
               u"\u2122\u0161\u203A\u0153\u017E\u0178\u00A0\u00C4\u00DF\u00FF\r\n"),
         "VOICEMAIN", "9"},
        {"UTF-16 LE, blanks, quotes and letter case",
         Utf16(u"[ voicemain ]\r\n  9 = \" Ende \" \r\n"), "VOICEMAIN", "9"},
        {"UTF-16 LE, CR lines", Utf16(u"[VOICEMAIN]\r3=a\r9=b\r"), "VOICEMAIN", "9"},
        {"UTF-16 LE, missing key", Utf16(u"[VOICEMAIN]\r\n3=x\r\n"), "VOICEMAIN", "9"},
        {"UTF-16 LE, value cut to the buffer", Utf16(u"[VOICEMAIN]\r\n9=\u00E4bcdef\r\n"),
         "VOICEMAIN", "9", 4},
        // (An odd last byte that ends a value is paired with whatever byte Wine's buffer holds
        // next: no fixed result to compare; the reader drops it.)
        {"UTF-16 LE, odd byte after the last line", Utf16(u"[VOICEMAIN]\r\n9=x\r\n") + "A",
         "VOICEMAIN", "9"},
        {"UTF-8 with a mark, bytes that are not UTF-8",
         "\xEF\xBB\xBF[VOICEMAIN]\r\n9=a\xFF" "b\xC3(\xE2\x82\r\n", "VOICEMAIN", "9"},
        {"UTF-16 LE without a mark", Utf16(u"[VOICEMAIN]\r\n9=x\r\n").substr(2), "VOICEMAIN",
         "9"},
        {"UTF-8 with a mark, letters beyond ASCII",
         "\xEF\xBB\xBF[VOICEMAIN]\r\n9=Ger\xC3\xA4t \xE2\x80\x93 \xE2\x82\xAC \xE4\xB8\xAD\r\n",
         "VOICEMAIN", "9"},
        {"UTF-8 without a mark, letters beyond ASCII",
         "[VOICEMAIN]\r\n9=Ger\xC3\xA4t \xE2\x80\x93 \xE2\x82\xAC\r\n", "VOICEMAIN", "9"},
        {"Windows-1252", "[VOICEMAIN]\r\n9=Ger\xE4t \x96 \x80\r\n", "VOICEMAIN", "9"},
    };
}

// Puts a case's content on disk under a name of its own for as long as the object lives. Both
// lookups have to run before it goes out of scope, since the destructor deletes the file.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& content) {
        char folder[MAX_PATH];
        char name[MAX_PATH];
        GetTempPathA(sizeof folder, folder);
        // With 0 as the number, Windows picks an unused name and also creates the empty file to
        // reserve it. The write below therefore opens a file that already exists and has to
        // replace it.
        GetTempFileNameA(folder, "ini", 0, name);
        path_ = name;
        platform::File f;
        // The length is passed explicitly, so zero bytes inside UTF-16 content are written like
        // any others.
        if (f.CreateWrite(path_)) f.Write(content.data(), content.size());
    }
    ~ScratchFile() { DeleteFileA(path_.c_str()); }
    // A full path, since GetTempPathA supplies the folder. GetPrivateProfileStringA would look for
    // a bare file name in the Windows directory, and the two readers would then not read the same
    // file.
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Writes the bytes outside printable ASCII as escapes, so that line ends, blanks of other kinds
// and code page letters can be told apart in a failure message. The byte 0xDC, for example,
// becomes the four characters \xDC.
std::string Printable(const std::string& text) {
    std::string out;
    // Taken as unsigned: with a signed char, 0xE4 would be negative and %02X would print it as
    // FFFFFFE4, which does not fit into hex.
    for (unsigned char c : text) {
        // CR and LF are 13 and 10, so they have to be picked out before the test for values below
        // 32, which would turn them into \x0D and \x0A.
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 32 || c > 126) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

TEST(ProfileCrossCheck, PosixReaderReadsLikeTheWindowsLookup) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(std::string(c.what) + ": file \"" + Printable(c.file) + "\", [" +
                     c.section + "] " + c.key + ", size " + std::to_string(c.size));
        // Declared inside the loop, so each case gets a new file, which is gone again before the
        // next case starts.
        ScratchFile file(c.file);
        char ours[256];
        char windows[256];
        // A known filling, the same in both buffers: a byte that one reader leaves unwritten
        // within its text shows up as '#' instead of as whatever the stack held.
        std::fill(std::begin(ours), std::end(ours), '#');
        std::fill(std::begin(windows), std::end(windows), '#');
        // The reader gets the case's size and not that of the array; otherwise the cases about cut
        // values would never be cut.
        const size_t ourCount =
            platform::GetProfileString(c.section, c.key, c.fallback, ours, c.size, file.Path());
        const DWORD windowsCount = GetPrivateProfileStringA(
            c.section, c.key, c.fallback, windows, static_cast<DWORD>(c.size), file.Path().c_str());
        // The arrays become strings here, up to their first zero, so what lies behind the
        // terminator is not compared.
        EXPECT_EQ(Printable(ours), Printable(windows));
        // The count leaves out the terminating zero, also when the value was cut. Comparing it
        // catches a reader that returns the right text but reports the wrong length.
        EXPECT_EQ(ourCount, windowsCount);
    }
}

// The language table's lookup of all slots at once, against one Windows lookup per key.
TEST(ProfileCrossCheck, ManyKeysAtOnceReadLikeTheWindowsLookupOfEach) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(std::string(c.what) + ": file \"" + Printable(c.file) + "\", [" +
                     c.section + "] " + c.key + ", size " + std::to_string(c.size));
        ScratchFile file(c.file);
        std::vector<std::string> keys = {c.key};
        // Adds "0" to "16" to the case's own key, 18 requests in all. A key such as "4" is then
        // asked for twice, at index 0 and at index 5, and both requests have to be filled; numbers
        // that the file lacks have to get the fallback.
        for (int n = 0; n <= 16; ++n) keys.push_back(std::to_string(n));
        // One buffer per request, all allocated before their addresses are taken below.
        std::vector<std::vector<char>> buffers(keys.size(), std::vector<char>(256, '#'));
        std::vector<platform::ProfileRequest> requests;
        for (size_t i = 0; i < keys.size(); ++i) {
            // The request holds bare pointers into keys and buffers, so neither vector may grow
            // from here on until the results are compared. A short string can keep its characters
            // inside the object, and moving it would leave the pointer dangling.
            requests.push_back({keys[i].c_str(), c.fallback, buffers[i].data(), c.size, 0});
        }
        // A single call answers all the requests; text and count of each are read back from its
        // buffer and its copied field.
        platform::GetProfileStrings(c.section, requests, file.Path());
        for (size_t i = 0; i < keys.size(); ++i) {
            // Nested in the case's trace, so a failure names both the file and the key.
            SCOPED_TRACE("key " + keys[i]);
            char windows[256];
            std::fill(std::begin(windows), std::end(windows), '#');
            const DWORD windowsCount =
                GetPrivateProfileStringA(c.section, keys[i].c_str(), c.fallback, windows,
                                         static_cast<DWORD>(c.size), file.Path().c_str());
            EXPECT_EQ(Printable(buffers[i].data()), Printable(windows));
            EXPECT_EQ(requests[i].copied, windowsCount);
        }
    }
}

// The remaining way to miss: no file at all, where the cases above miss a key or a section in a
// file that exists.
TEST(ProfileCrossCheck, MissingFileGivesTheDefaultInBoth) {
    const std::string path = "C:\\no-such-folder\\Language.ini";
    char ours[kSlotBytes];
    char windows[kSlotBytes];
    const size_t ourCount = platform::GetProfileString("VOICEMAIN", "3", "USB", ours, sizeof ours,
                                                       path);
    const DWORD windowsCount = GetPrivateProfileStringA("VOICEMAIN", "3", "USB", windows,
                                                        sizeof windows, path.c_str());
    EXPECT_STREQ(ours, windows);
    EXPECT_EQ(ourCount, windowsCount);
    // Pins the result itself. The comparisons above would also pass if both lookups gave the same
    // wrong text.
    EXPECT_STREQ(ours, "USB");
}

}  // namespace
