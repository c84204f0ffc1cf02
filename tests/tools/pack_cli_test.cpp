// orvane-pack's command line as vendors and their scripts use it: help and version, options in
// both spellings, what it says about a wrong line, the summary of create, the JSON documents of
// list and verify, inputs that are never overwritten, and what it says about text and names
// for a Windows stub.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "package/format.h"
#include "package/package_writer.h"
#include "package/self_extractor.h"
#include "tests/tools/pack_fixture.h"

namespace {

using namespace pack_test;
namespace fs = std::filesystem;

// A 1-bit bitmap of width x height pixels, bottom-up unless height is negative, with a Windows
// info header (40 bytes) or an OS/2 one (12 bytes).
std::string Bitmap(int32_t width, int32_t height, uint32_t infoHeader = 40) {
    // Holds the info header alone, built first because the file header in front of it needs its
    // size to say where the pixels begin.
    std::string info;
    // Appends the low `bytes` bytes of v, lowest first, as the bitmap format stores its numbers:
    // le(40, 4) gives 28 00 00 00, and le(1, 2) gives 01 00. Bits above the asked width are
    // dropped.
    auto le = [&info](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) info.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // The sign only tells the row order, so the pixel data is sized by the absolute height. The
    // header below still gets the signed value: -900 goes in as its two's complement, while 900
    // rows follow.
    const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
    // A row is padded to whole 32-bit words. 20 pixels give (20 + 31) / 32 * 4 = 4 bytes; 499 and
    // 500 pixels both give 16 * 4 = 64 bytes.
    const uint32_t rowBytes = (static_cast<uint32_t>(width) + 31) / 32 * 4;
    std::string colours;
    if (infoHeader == 12) {
        // The 12 bytes are the header's own size and then four 16-bit fields: width, height, one
        // plane and one bit per pixel. A negative height has no meaning in this form, and the one
        // caller's choice of 20 x 10 fits the short fields.
        le(12, 4), le(static_cast<uint32_t>(width), 2), le(static_cast<uint32_t>(height), 2);
        le(1, 2), le(1, 2);
        // Black and white at three bytes a colour. The length is given because the text begins
        // with NUL bytes, at which a plain C string would end, leaving no colours at all.
        colours = std::string("\0\0\0\xFF\xFF\xFF", 6);
    } else {
        // Size, width and height at four bytes each, then planes and bits at two each, then six
        // more fields of four: 12 + 4 + 24 = 40 bytes, the size that the header states of itself.
        le(40, 4), le(static_cast<uint32_t>(width), 4), le(static_cast<uint32_t>(height), 4);
        // One plane, one bit per pixel, compression 0 for plain rows, the size of the pixel data,
        // and the resolution across and down in pixels per metre.
        le(1, 2), le(1, 2), le(0, 4), le(rowBytes * rows, 4), le(2835, 4), le(2835, 4);
        // Two colours are used, which matches the two palette entries below; 0 important colours
        // means that all of them count.
        le(2, 4), le(0, 4);
        // Here a colour takes four bytes, the last of them a reserved zero, so the two colours are
        // eight bytes instead of the six of the OS/2 form.
        colours = std::string("\0\0\0\0\xFF\xFF\xFF\0", 8);
    }
    // Where the pixels start: the file header's 14 bytes, the info header and the colours. That is
    // 14 + 40 + 8 = 62 for a Windows bitmap and 14 + 12 + 6 = 32 for an OS/2 one.
    const uint32_t offset = 14 + static_cast<uint32_t>(info.size() + colours.size());
    std::string file = "BM";
    auto le32 = [&file](uint32_t v) {
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // The size of the whole file as its header states it. A 20 x 10 Windows bitmap has 62 + 4 * 10
    // = 102 bytes, an OS/2 one 32 + 40 = 72. It must agree with what is joined below.
    le32(offset + rowBytes * rows);
    // The two reserved 16-bit fields, written as one zero of four bytes.
    le32(0);
    le32(offset);
    // 0x55 is 01010101 in bits, so black and white pixels alternate along a row. The padding at
    // the end of a row has the same pattern.
    return file + info + colours + std::string(rowBytes * rows, '\x55');
}

// A small recursive-descent reader that accepts exactly one JSON value and nothing after it
// but white space: enough to show that a document is well-formed.
class JsonChecker {
public:
    // Keeps a reference and no copy, so the text must live as long as the checker is used.
    explicit JsonChecker(const std::string& text) : m_text(text) {}
    // The position only moves forward and is not set back after a failure, so one object answers
    // one call. The last comparison is what rejects a second value behind the first, such as
    // `{"a": 1}{}`.
    bool WellFormed() {
        Blank();
        if (!Value()) return false;
        Blank();
        return m_at == m_text.size();
    }

private:
    // The cast matters: std::isspace has undefined behaviour for a negative char, which a byte
    // above 127 is where char is signed.
    void Blank() {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
    }
    // Skips blanks and then consumes c if it is next. On a mismatch only the blanks are consumed,
    // so a caller can try another character at the same place, as Sequence does with ',' and then
    // the closing bracket.
    bool Take(char c) {
        Blank();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // Compares at the current position without skipping blanks; Value has done that and made sure
    // that a character is left. A text cut short, such as `tru`, compares unequal. Letters behind
    // the word are left for the caller, which then misses its comma, bracket or end of text.
    bool Word(const char* word) {
        const std::string w = word;
        if (m_text.compare(m_at, w.size(), w) != 0) return false;
        m_at += w.size();
        return true;
    }
    // Reads from the opening to the closing quote. Bytes from 0x80 up pass as they are, so UTF-8
    // names need no escape here; whether they form valid UTF-8 is not judged.
    bool String() {
        if (!Take('"')) return false;
        while (m_at < m_text.size()) {
            const auto c = static_cast<unsigned char>(m_text[m_at++]);
            if (c == '"') return true;
            // JSON wants control characters escaped, so a raw tab or line break inside a string,
            // for example from a file name printed as it is, makes the document malformed.
            if (c < 0x20) return false;
            if (c == '\\') {
                // A backslash as the very last byte has nothing to escape, and reading on would go
                // past the text.
                if (m_at >= m_text.size()) return false;
                const char e = m_text[m_at++];
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i) {
                        if (m_at >= m_text.size() ||
                            !std::isxdigit(static_cast<unsigned char>(m_text[m_at++])))
                            return false;
                    }
                } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
                    // Only eight characters may follow a backslash besides u. This is what refuses
                    // `\x`, the form in which a tool might print raw bytes if it forgot to double
                    // the backslash.
                    return false;
                }
            }
        }
        // The text ended before the closing quote.
        return false;
    }
    // Reads integers with an optional minus. A fraction or an exponent stays unread, and the
    // caller then fails on its '.' or 'e'. As the default branch of Value it also meets characters
    // that begin no value; for those it consumes nothing and returns false.
    bool Number() {
        const size_t start = m_at;
        if (m_at < m_text.size() && m_text[m_at] == '-') ++m_at;
        while (m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
        // The first half keeps m_at - 1 from reaching before the text when nothing was read; the
        // second refuses a lone '-'.
        return m_at > start && std::isdigit(static_cast<unsigned char>(m_text[m_at - 1]));
    }
    // The common shape of objects and arrays: an opening bracket, members with commas between
    // them, a closing bracket. The callback reads one member and may itself come back here through
    // Value, which is how nesting works.
    template <typename Member>
    bool Sequence(char open, char close, Member member) {
        if (!Take(open)) return false;
        // The empty form is settled before the first member. After a comma there is no such way
        // out, so in `{"a": 1,}` the member reader meets the '}' and fails.
        if (Take(close)) return true;
        do {
            if (!member()) return false;
        } while (Take(','));
        // A missing comma ends the loop too: for `{"a": 1 "b": 2}` the position is then at the
        // quote of "b", which is not the closing bracket, and the result is false.
        return Take(close);
    }
    // The first character behind the blanks decides which reader runs, and none of them ever has
    // to back up. Nested values call this method again, one level of the call stack for each level
    // of the document.
    bool Value() {
        Blank();
        if (m_at >= m_text.size()) return false;
        switch (m_text[m_at]) {
            case '{':
                // A member is a string as its key, a colon and a value; && stops at the first part
                // that fails. Keys are not compared with each other, so a repeated key passes.
                return Sequence('{', '}', [this] { return String() && Take(':') && Value(); });
            case '[':
                return Sequence('[', ']', [this] { return Value(); });
            case '"':
                return String();
            case 't':
                return Word("true");
            case 'f':
                return Word("false");
            case 'n':
                return Word("null");
            default:
                return Number();
        }
    }
    const std::string& m_text;
    size_t m_at = 0;
};

// The checker is itself tested, because a checker that said yes to everything would leave the JSON
// tests below without meaning. The false rows are a trailing comma, a missing comma, an unknown
// escape and a second document behind the first.
TEST(JsonChecker, TellsDocumentsFromBrokenOnes) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"a": [1, "x", null, {"b": true}]})", true},
        {R"({"a": 1,})", false},
        {R"({"a": 1 "b": 2})", false},
        {R"({"a": "\x"})", false},
        {R"({"a": 1}{})", false},
        {R"(["\u00e9"])", true},
    };
    for (const auto& [text, wellFormed] : cases) {
        SCOPED_TRACE(text);
        // The std::string made from `text` is a temporary that lives to the end of the full
        // expression. WellFormed is called within that expression, so the reference inside the
        // checker is still valid; a checker stored in a variable first would be left with a dead
        // one.
        EXPECT_EQ(JsonChecker(text).WellFormed(), wellFormed);
    }
}

// Adds one helper to the common fixture. The tests below share the `in` folder with the good
// inputs and the `work` folder for what the tool writes, and most rows clear their output away so
// that the next row starts from the same state.
class PackCommandLineTest : public PackTest {
protected:
    // The update executable of the good inputs, at work/Update.exe.
    std::string MakeUpdate(const std::vector<std::string>& extra = {}) {
        // `extra` goes behind the complete command line, so it can add options but is no way to
        // change one that is already there: an option such as --stub given twice is refused.
        const std::string out = work / "Update.exe";
        auto args = CreateArgs(out);
        args.insert(args.end(), extra.begin(), extra.end());
        const auto created = Pack(args);
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns a string. After a failure the caller goes on with a path that may
        // name no file.
        EXPECT_EQ(created.exitCode, 0) << created.err;
        return out;
    }
};

// What a vendor types and what comes back: a table of command lines with the exit status and
// a part of stdout and of stderr (empty: that stream must be empty).
TEST_F(PackCommandLineTest, AnswersCommandLinesAsCommandLineToolsDo) {
    const std::string update = MakeUpdate();
    const std::string version = std::string("orvane-pack ") + ORVANE_VERSION + "\n";
    // A complete and valid create line with something added, so that the added words are the only
    // thing that can be wrong with it. Its output name is used by no other command, which lets the
    // loop below see whether a refused line wrote anything.
    auto create = [&](std::vector<std::string> extra) {
        auto args = CreateArgs(work / "other.exe");
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // Rows come in pairs that mark a border: '--langauge' is near enough to a real option for a
    // suggestion, '--frobnicate' is not; --help behind an unfinished create line still answers
    // with 0; --json is taken before and after the file name.
    struct Case {
        std::vector<std::string> args;
        // 64 is the status of a line that the tool cannot make sense of. The row with 1 is a line
        // in good order whose file cannot be opened.
        int exitCode;
        std::string outHolds;
        std::string errHolds;
        std::string outLacks = "";  // a text the output must not hold
    } cases[] = {
        {{"--version"}, 0, version, ""},
        {{"--help"}, 0, "orvane-pack list [--json] FILE", ""},
        {{"create", "--help"}, 0, "orvane-pack create --stub FILE", "", "orvane-pack list"},
        {{"create", "--stub", "x", "--help"}, 0, "--no-checks builds the package anyway", ""},
        {{"list", "--help"}, 0, "orvane-pack list [--json] FILE", "", "create --stub"},
        {{"verify", "-h"}, 0, "orvane-pack verify [--json] [--warnings-as-errors] FILE", "",
         "create --stub"},
        {{"extract", "--help"}, 0, "orvane-pack extract FILE DIR", "", "create --stub"},
        {{"help", "list"}, 0, "orvane-pack list [--json] FILE", "", "create --stub"},
        // A file of that name is opened once "--" has ended the options.
        {{"list", "--", "--help"},
         1,
         "",
         "orvane-pack: '--help': cannot open the file: No such file or directory"},
        {{"create", "--frobnicate"},
         64,
         "",
         "orvane-pack: unknown option '--frobnicate'\nTry 'orvane-pack --help'.\n"},
        {create({"--langauge", "x.ini"}),
         64,
         "",
         "orvane-pack: unknown option '--langauge'; did you mean '--language'?\n"
         "Try 'orvane-pack --help'.\n"},
        {create({"--quite"}), 64, "", "unknown option '--quite'; did you mean '--quiet'?\n"},
        {{"list", "--jsno", update}, 64, "", "unknown option '--jsno'; did you mean '--json'?\n"},
        {{"--verison"}, 64, "", "unknown option '--verison'; did you mean '--version'?\n"},
        {{"verfiy", update}, 64, "", "unknown command 'verfiy'; did you mean 'verify'?\n"},
        {{"-V"}, 0, version, ""},
        {create({"--frobnicate"}), 64, "", "orvane-pack: unknown option '--frobnicate'\n"},
        {create({"--frobnicate=3"}), 64, "", "orvane-pack: unknown option '--frobnicate'\n"},
        {{"list", "--frobnicate", update}, 64, "", "orvane-pack: unknown option '--frobnicate'\n"},
        {{"--frobnicate"}, 64, "", "orvane-pack: unknown option '--frobnicate'\n"},
        {{"frobnicate"}, 64, "", "orvane-pack: unknown command 'frobnicate'\n"},
        {create({"stray"}), 64, "", "orvane-pack: unexpected argument 'stray'\n"},
        {{"list", update, "stray"}, 64, "", "orvane-pack: unexpected argument 'stray'"},
        {{"verify", update, "stray"}, 64, "", "orvane-pack: unexpected argument 'stray'"},
        {{"extract", update, work / "x", "stray"}, 64, "", "unexpected argument 'stray'"},
        {{"list"}, 64, "", "orvane-pack: list takes one FILE\n"},
        {{"extract", update}, 64, "", "orvane-pack: extract takes FILE and DIR\n"},
        {{"create", "--out"}, 64, "", "orvane-pack: option '--out' needs a value\n"},
        {{"list", "--json=yes", update}, 64, "", "orvane-pack: option '--json' takes no value\n"},
        {create({"--quiet=1"}), 64, "", "orvane-pack: option '--quiet' takes no value\n"},
        {create({"--stub", "again"}), 64, "", "orvane-pack: option '--stub' given twice\n"},
        {{"list", "--json", update}, 0, "\"role\": \"image\", \"image\": 1", ""},
        {{"list", update, "--json"}, 0, "\"entries\": [", ""},
    };
    for (const auto& c : cases) {
        // The joined arguments label a failure, since several rows expect the same message and
        // could not be told apart by it.
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const auto result = Pack(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        // An empty expectation needs its own branch: find("") succeeds at position 0 in any text,
        // so the search below would pass whatever the tool had printed.
        if (c.outHolds.empty()) {
            EXPECT_EQ(result.out, "");
        } else {
            EXPECT_NE(result.out.find(c.outHolds), std::string::npos) << result.out;
        }
        if (c.errHolds.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(c.errHolds), std::string::npos) << result.err;
        }
        // Without the guard the rows that leave outLacks at its default would fail, as the empty
        // text is found everywhere.
        if (!c.outLacks.empty()) {
            EXPECT_EQ(result.out.find(c.outLacks), std::string::npos);
        }
        // Looked at after each row and not once at the end, so the trace names the command line
        // that wrote the file.
        EXPECT_FALSE(Exists(work / "other.exe")) << "a wrong command line writes nothing";
    }
    // --version prints the version and nothing else.
    EXPECT_EQ(Pack({"--version"}).out, version);
}

// "--option=value" builds the same update executable as "--option value".
TEST_F(PackCommandLineTest, OptionsWithEqualsSignsBuildTheSameExecutable) {
    const std::string spaced = MakeUpdate();
    std::vector<std::string> joined = {"create"};
    // The same inputs as in the spaced form; only the output name differs, so that the second run
    // leaves the first file alone for the comparison.
    const auto args = CreateArgs(work / "joined.exe");
    // Relies on CreateArgs giving the command first and then nothing but pairs of option and
    // value: args[1] and args[2] become one word, then args[3] and args[4]. An option without a
    // value among them would shift the pairs behind it.
    for (size_t i = 1; i + 1 < args.size(); i += 2) joined.push_back(args[i] + "=" + args[i + 1]);
    const auto created = Pack(joined);
    ASSERT_EQ(created.exitCode, 0) << created.err;
    // Compared byte for byte although the two files have different names, so the name of the
    // output must leave no trace in the package either.
    EXPECT_EQ(ReadAll(work / "joined.exe"), ReadAll(spaced));
}

// The summary of create: the mode, one line per entry with its role and size, and the output
// with its size; --quiet prints nothing, and stderr holds only warnings either way.
TEST_F(PackCommandLineTest, CreatePrintsASummaryThatQuietLeavesOut) {
    const std::string out = work / "Update.exe";
    const auto created = Pack(CreateArgs(out));
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_EQ(created.err, "");
    // Sizes come from the input contents and not from fixed numbers, so the fixture's inputs can
    // change without a change here. They are the sizes before compression.
    const auto size = [&](const std::string& name) { return std::to_string(Content(name).size()); };
    // Rebuilds the columns: the index right-aligned in 5, two blanks, the role left-aligned in 20,
    // the size right-aligned in 12. 'image 1 (firmware)' has 18 characters and so gets 2 blanks. A
    // text wider than its column would make the unsigned subtraction wrap and the string
    // constructor throw.
    auto line = [](const std::string& index, const std::string& role, const std::string& bytes,
                   const std::string& name) {
        return std::string(5 - index.size(), ' ') + index + "  " + role +
               std::string(20 - role.size(), ' ') + std::string(12 - bytes.size(), ' ') + bytes +
               " bytes  '" + name + "'";
    };
    // Shows which names create replaces: the library and the language file get fixed names in the
    // package whatever they are called on disk, while the images, the further file and the logo
    // keep theirs. The mode and the label are carried by the entry's name, hence their 0 bytes.
    const std::vector<std::string> expected = {
        "update mode 4: firmware and database",
        line("0", "mode", "0", "4"),
        line("1", "image 1 (firmware)", size("firmware.hdr"), "firmware.hdr"),
        line("2", "image 2 (database)", size("database.hdr"), "database.hdr"),
        line("3", "library", size("usb_library.so"), "KavoUSB.dll"),
        line("4", "further file", size("codec.dll"), "codec.dll"),
        line("5", "language", size("german.ini"), "Language.ini"),
        line("6", "logo", size("logo.bmp"), "logo.bmp"),
        line("7", "label", "0", kLabel),
        "wrote '" + out + "': " + std::to_string(fs::file_size(out)) + " bytes",
    };
    // Comparing the whole list also fixes the order of the lines and rules out further ones.
    EXPECT_EQ(SplitLines(created.out), expected);

    for (const char* option : {"--quiet", "-q"}) {
        SCOPED_TRACE(option);
        // Without this the file of the run before would still be there, and the last check of the
        // loop would pass even if a quiet run wrote nothing.
        fs::remove(out);
        auto args = CreateArgs(out);
        args.push_back(option);
        const auto quiet = Pack(args);
        EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(quiet.err, "");
        EXPECT_TRUE(Exists(out));
    }
}

// What a vendor's build pipeline reads of create: the system's reason for a file that cannot be
// opened (and no hint that --no-checks would build what it cannot), a label that stands against
// the version prefix or is empty, and warnings that --warnings-as-errors turns into a refusal.
TEST_F(PackCommandLineTest, CreateTellsWhyAndWhatAVendorCanDoAboutIt) {
    // Key 8 is the version prefix that the window puts before the label. This file's value ends in
    // its colon, so a label of 2.1 would be shown as 'Fassung:2.1'.
    ASSERT_TRUE(package::WriteRawFile(Input("prefix.ini"), "[VOICEMAIN]\n8=Fassung:\n"));
    // Blanks around a value go; quotes keep them.
    ASSERT_TRUE(package::WriteRawFile(Input("plain.ini"), "[VOICEMAIN]\n8=\"Fassung: \"\n"));
    // One output name for all rows; each row removes it at its end, so its existence tells about
    // that row alone.
    const std::string out = work / "Update.exe";
    const std::string missing = Input("missing.bmp");
    // Refusals fall into two kinds. A file that cannot be opened stops create with or without the
    // checks, so the hint about --no-checks must be absent; a file that can be read but has the
    // wrong content is refused by the checks alone, and there the hint belongs.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string errHolds;
        std::string errLacks;
    } cases[] = {
        {"a missing logo",
         With(CreateArgs(out), "--logo", missing),
         1,
         "orvane-pack: --logo '" + missing +
             "': cannot open the file: No such file or directory\n"
             "orvane-pack: refused (1 problem), nothing written\n",
         "--no-checks"},
        {"a folder as the library",
         With(CreateArgs(out), "--library", in.Path()),
         1,
         "--library '" + in.Path() + "': cannot open the file: it is a folder",
         "--no-checks"},
        {"a missing stub",
         With(CreateArgs(out), "--stub", Input("missing.exe")),
         1,
         "--stub '" + Input("missing.exe") + "': cannot open the file: No such file or directory",
         "--no-checks"},
        {"a missing logo without the checks",
         [&] {
             // A lambda called on the spot, because With sets an option together with a value and
             // --no-checks takes none.
             auto args = With(CreateArgs(out), "--logo", missing);
             args.push_back("--no-checks");
             return args;
         }(),
         1,
         "orvane-pack: --logo '" + missing + "': cannot open the file: No such file or directory",
         "refused"},
        {"an input that only the checks refuse",
         With(CreateArgs(out), "--logo", Input("german.ini")),
         1,
         "refused (1 problem), nothing written; --no-checks builds it anyway",
         ""},
        {"a label without a blank in front",
         With(CreateArgs(out), "--label", "1.0"),
         0,
         "orvane-pack: warning: --label '1.0': the window writes the label right behind the "
         "version prefix, as 'Version :1.0': begin it with a blank (' 1.0') for 'Version : 1.0'\n",
         ""},
        {"a label against the file's own prefix",
         With(With(CreateArgs(out), "--label", "2.1"), "--language", Input("prefix.ini")),
         0,
         "as 'Fassung:2.1': begin it with a blank (' 2.1') for 'Fassung: 2.1'",
         ""},
        {"a prefix that ends in a blank of its own",
         With(With(CreateArgs(out), "--label", "2.1"), "--language", Input("plain.ini")),
         0,
         "",
         "warning"},
        {"an empty label",
         With(CreateArgs(out), "--label", ""),
         1,
         "orvane-pack: --label '' (entry 7): is empty: the label is the name of the package's "
         "last entry, and the updater writes no entry of no name",
         "dots and blanks"},
        {"a warning that --warnings-as-errors refuses",
         [&] {
             // The same label as in the row that only warns; the added option alone turns status 0
             // with a file written into 1 with none.
             auto args = With(CreateArgs(out), "--label", "1.0");
             args.push_back("--warnings-as-errors");
             return args;
         }(),
         1,
         "orvane-pack: refused (1 warning, which --warnings-as-errors makes errors), nothing "
         "written\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = Pack(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        // For these rows stderr need not be empty, but it may hold no message about an option,
        // which would begin with this text.
        if (c.errHolds.empty()) {
            EXPECT_EQ(result.err.find("orvane-pack: --"), std::string::npos) << result.err;
        } else {
            EXPECT_NE(result.err.find(c.errHolds), std::string::npos) << result.err;
        }
        if (!c.errLacks.empty()) {
            EXPECT_EQ(result.err.find(c.errLacks), std::string::npos) << result.err;
        }
        // Ties the status to the effect: a package that only drew a warning is there, a refused
        // one is not.
        EXPECT_EQ(Exists(out), c.exitCode == 0);
        // Does nothing when the row was refused, as removing a path that does not exist is no
        // error.
        fs::remove(out);
    }

    // verify: the same label warning, and --warnings-as-errors fails the package.
    ASSERT_EQ(Pack(With(CreateArgs(out), "--label", "1.0")).exitCode, 0);
    const auto verified = Pack({"verify", out});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    // verify knows no command line of create, so its warning names the entry by number and name
    // where create names the option --label.
    EXPECT_NE(verified.err.find("warning: entry 7 '1.0': the window writes the label right "
                                "behind the version prefix, as 'Version :1.0'"),
              std::string::npos)
        << verified.err;
    // The same file as just before, so the option is the only reason for the other exit status.
    const auto strict = Pack({"verify", "--warnings-as-errors", out});
    EXPECT_EQ(strict.exitCode, 1) << strict.err;
    EXPECT_NE(strict.err.find("verification failed: 1 warnings, which --warnings-as-errors "
                              "makes errors"),
              std::string::npos)
        << strict.err;
}

// --out names one of the inputs, spelled another way or reached through a link: refused in one
// line that names both, before anything is written, whatever the checks would say.
TEST_F(PackCommandLineTest, OutputThatIsAnInputIsRefusedAndTheInputKept) {
    const std::string link = work / "link-to-stub";
    // Resolving the path is enough to see through this link.
    fs::create_symlink(Input("stub.exe"), link);
    const std::string hard = work / "hard-link-to-logo";
    // A hard link is a second name for the same file, and no resolving of paths reveals it; only
    // comparing the files' identity does. The link also requires that both folders are on one file
    // system.
    fs::create_hard_link(Input("logo.bmp"), hard);
    // The rows spell the same file with './', with a doubled slash, by both links and by way of
    // '..'. The last of these leaves the work folder and enters the input folder by its name, so
    // it needs the two folders to stand side by side.
    struct Case {
        std::string out;
        const char* input;   // the option whose file --out names
        std::string source;  // its value on the command line
    } cases[] = {
        {Input("firmware.hdr"), "--image", Input("firmware.hdr")},
        {in.Path() + "/./database.hdr", "--image", Input("database.hdr")},
        {in.Path() + "//stub.exe", "--stub", Input("stub.exe")},
        {link, "--stub", Input("stub.exe")},
        {hard, "--logo", Input("logo.bmp")},
        {work.Path() + "/../" + fs::path(in.Path()).filename().string() + "/german.ini",
         "--language", Input("german.ini")},
        {Input("usb_library.so"), "--library", Input("usb_library.so")},
        {Input("codec.dll"), "--file", Input("codec.dll")},
    };
    // Both lists are taken after the links were made, so the links belong to the expected state.
    const auto inputsBefore = FilesIn(in.Path());
    const auto workBefore = FilesIn(work.Path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        // --no-checks must not switch this refusal off: it protects the vendor's file and does not
        // judge its content.
        for (const bool noChecks : {false, true}) {
            // The output given to CreateArgs is replaced at once and never used.
            auto args = With(CreateArgs("unused"), "--out", c.out);
            if (noChecks) args.push_back("--no-checks");
            const auto result = Pack(args);
            EXPECT_EQ(result.exitCode, 1);
            // Compared whole, so no finding of the checks may stand next to it. Both paths appear
            // as they were typed, which shows the vendor which two arguments meet.
            EXPECT_EQ(result.err, "orvane-pack: --out '" + c.out + "' is the same file as " +
                                      c.input + " '" + c.source + "'; nothing written\n");
            EXPECT_EQ(result.out, "");
        }
        // The contents are compared as well as the names below: a file opened for writing and left
        // empty would still be in the list of names.
        for (const auto& [name, content] : inputs) {
            EXPECT_EQ(ReadAll(Input(name)), content) << name << " is untouched";
        }
        EXPECT_EQ(FilesIn(in.Path()), inputsBefore) << "not even a partial file";
        EXPECT_EQ(FilesIn(work.Path()), workBefore);
    }
}

// extract never writes over the package it reads: a package named as one of its entries,
// unpacked into its own folder (also through a link to that folder), is refused whole.
TEST_F(PackCommandLineTest, ExtractNeverWritesOverThePackageItReads) {
    // Named after the image that becomes entry 1, so that extracting into the same folder would
    // put the entry exactly where the package is.
    const std::string package = work / "firmware.hdr";
    ASSERT_EQ(Pack(CreateArgs(package)).exitCode, 0);
    const std::string bytes = ReadAll(package);
    // The link is made in the input folder, because one inside the work folder would show up in
    // the list of files that is compared below.
    const std::string link = in / "link-to-work";
    fs::create_directory_symlink(work.Path(), link);
    // Three spellings of one folder. The comparison of the entry's target with the package must
    // therefore not rest on the text of the paths.
    for (const std::string& folder : {work.Path(), link, work.Path() + "/."}) {
        SCOPED_TRACE(folder);
        const auto result = Pack({"extract", package, folder});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err,
                  "orvane-pack: entry 1 'firmware.hdr' would be written over the "
                  "package '" +
                      package + "' itself; nothing extracted\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(ReadAll(package), bytes);
        // The other entries have names that would not touch the package, yet none of them may
        // appear: the clash is found before the first file is written.
        EXPECT_EQ(FilesIn(work.Path()), std::set<std::string>{"firmware.hdr"});
    }
    // Into another folder it unpacks as always.
    const auto elsewhere = Pack({"extract", package, work / "unpacked"});
    EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
    EXPECT_EQ(ReadAll(work / "unpacked/firmware.hdr"), Content("firmware.hdr"));
}

// The JSON documents: one well-formed document on stdout, each entry's index, name, role by the
// mode, sizes and offset as the directory records them, names that are not UTF-8 escaped.
TEST_F(PackCommandLineTest, ListJsonDescribesEveryEntry) {
    const std::string update = MakeUpdate();
    const auto listed = Pack({"list", "--json", update});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    EXPECT_TRUE(JsonChecker(listed.out).WellFormed()) << listed.out;
    // The numbers to expect are read from the package's own directory by the library's reader, so
    // the test holds for any compressed size and offset.
    CSelfExtractor reader(update);
    ASSERT_EQ(reader.ReadDirectory(update), package::kResultSuccess);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the
    // document begins with this text, its line breaks and indentation included.
    EXPECT_EQ(listed.out.rfind("{\n  \"file\": \"" + update +
                                   "\",\n  \"mode\": 4,\n  \"mode_description\": \"firmware and "
                                   "database\",\n  \"entry_count\": 8,\n  \"entries\": [\n",
                               0),
              0u)
        << listed.out;
    // Indexed by entry number, in the order in which create writes the entries. The loop below
    // needs the package to have no more than these eight.
    const char* roles[] = {"\"mode\"",
                           "\"image\", \"image\": 1, \"image_kind\": \"firmware\"",
                           "\"image\", \"image\": 2, \"image_kind\": \"database\"",
                           "\"library\"",
                           "\"further file\"",
                           "\"language\"",
                           "\"logo\"",
                           "\"label\""};
    for (int i = 0; i < reader.m_entryCount; ++i) {
        // The name is used raw in the expected line, which works because no name in this package
        // holds a character that JSON has to escape.
        const auto e = reader.EntryAt(i);
        std::string hex;
        for (const unsigned char c : e.name) {
            // High half first, in capitals: the mode entry's name '4' is byte 0x34 and gives "34".
            static const char kHex[] = "0123456789ABCDEF";
            hex += kHex[c >> 4];
            hex += kHex[c & 0xF];
        }
        // The expected text runs to the closing brace, so it also proves that no other field
        // follows. Only the entries 1 and 2, the images, have a crc32, computed here from the
        // input files.
        const std::string expected = "{\"index\": " + std::to_string(i) + ", \"name\": \"" +
                                     e.name + "\", \"name_hex\": \"" + hex +
                                     "\", \"role\": " + roles[i] +
                                     ", \"size\": " + std::to_string(e.uncompressedSize) +
                                     ", \"compressed_size\": " + std::to_string(e.compressedSize) +
                                     ", \"offset\": " + std::to_string(e.streamOffset) +
                                     (i == 1 || i == 2 ? ", \"crc32\": \"" +
                                                             SentCrc(Content(i == 1 ? "firmware.hdr"
                                                                                    : "database.hdr")) +
                                                             "\""
                                                       : std::string()) +
                                     "}";
        EXPECT_NE(listed.out.find(expected), std::string::npos) << expected;
    }
}

// Packs names that need escaping and checks that list and verify write them alike. A byte that is
// not part of valid UTF-8 and a control character appear as \x and two hex digits, with the
// backslash doubled as JSON demands, while valid UTF-8 stays as it is. A mode of 7 is no update
// mode, so the role is null.
TEST_F(PackCommandLineTest, JsonEscapesNamesAndLeavesRolesOutWithoutAMode) {
    struct Case {
        const char* what;
        // Becomes the name of entry 0, which is where a package keeps its mode.
        std::string mode;
        // Some literals are split in two because a hex escape takes as many hex digits as follow:
        // in "\xE9c" the c would belong to the number.
        std::string name;
        std::string shown;  // the name and name_hex fields of entry 1
        const char* role;   // entry 1's role field
    } cases[] = {
        {"a Windows-1252 name", "3",
         "Cod\xE9"
         "c.dll",
         R"("name": "Cod\\xE9c.dll", "name_hex": "436F64E9632E646C6C")",
         R"("role": "image", "image": 1, "image_kind": "voice")"},
        {"a UTF-8 name", "4",
         "Cod\xC3\xA9"
         "c.dll",
         "\"name\": \"Cod\xC3\xA9"
         "c.dll\", \"name_hex\": \"436F64C3A9632E646C6C\"",
         R"("role": "image", "image": 1, "image_kind": "firmware")"},
        {"quotes and a tab", "4", "a\"b\tc", R"("name": "a\"b\\x09c", "name_hex": "6122620963")",
         R"("role": "image")"},
        {"no update mode", "7", "FW.hdr", R"("name": "FW.hdr")", R"("role": null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = work / "other-tool.exe";
        // Built directly and not by create, so that the names and the mode can be chosen freely.
        // The shape is otherwise the usual one, with the name under test as entry 1.
        ASSERT_TRUE(package::WriteRawFile(
            path, package::BuildPackageBytes(Content("stub.exe"), {{c.mode, ""},
                                                                   {c.name, "$\x01"},
                                                                   {"DB.hdr", "$\x01"},
                                                                   {"KavoUSB.dll", ""},
                                                                   {"Language.ini", ""},
                                                                   {"logo.bmp", ""},
                                                                   {"label", ""}})));
        for (const char* command : {"list", "verify"}) {
            SCOPED_TRACE(command);
            const auto result = Pack({command, "--json", path});
            // The exit status is left out on purpose of the comparison; what counts here is that
            // the document is well-formed and names the entry rightly.
            EXPECT_TRUE(JsonChecker(result.out).WellFormed()) << result.out;
            // Each entry stands on a line of its own, so the text from here to the line break is
            // entry 1 alone, and a match in a neighbouring entry cannot pass for it.
            const size_t entry1 = result.out.find("{\"index\": 1, ");
            ASSERT_NE(entry1, std::string::npos) << result.out;
            // find returns a position in the whole text while substr wants a length, hence the
            // subtraction.
            const std::string line =
                result.out.substr(entry1, result.out.find('\n', entry1) - entry1);
            EXPECT_NE(line.find(c.shown), std::string::npos) << line;
            EXPECT_NE(line.find(c.role), std::string::npos) << line;
        }
    }
}

// verify --json: each check's result per entry, the package's problems and warnings, and the
// same exit status as the plain output.
TEST_F(PackCommandLineTest, VerifyJsonGivesEachChecksResult) {
    const std::string good = MakeUpdate();
    const auto sound = Pack({"verify", "--json", good});
    EXPECT_EQ(sound.exitCode, 0) << sound.out;
    EXPECT_EQ(sound.err, "");
    EXPECT_TRUE(JsonChecker(sound.out).WellFormed()) << sound.out;
    // The overall result stands right behind the entry count, which sets it apart from the results
    // of the single entries further down.
    EXPECT_NE(sound.out.find("\"entry_count\": 8,\n  \"result\": \"ok\","), std::string::npos);
    EXPECT_NE(sound.out.find("\"role\": \"logo\", \"size\": " +
                             std::to_string(Content("logo.bmp").size())),
              std::string::npos);
    // The mode entry is empty, so its stream and name are checked but its content is reported as
    // not checked, which is a third answer beside ok and failed and does not spoil the overall
    // result.
    EXPECT_NE(sound.out.find("\"result\": \"ok\", \"checks\": {\"stream\": {\"result\": \"ok\"}, "
                             "\"content\": {\"result\": \"not checked\"}, \"name\": {\"result\": "
                             "\"ok\"}}}"),
              std::string::npos)
        << "the mode entry has no content to check";
    EXPECT_NE(sound.out.find("\"package\": {\"problems\": [], \"warnings\": []}"),
              std::string::npos);

    // Damage the firmware's stream and name the logo as a text file would be: two failed
    // entries, and the package's problem of a library under another name.
    CSelfExtractor reader(good);
    ASSERT_EQ(reader.ReadDirectory(good), package::kResultSuccess);
    std::string bytes = ReadAll(good);
    const auto firmware = reader.EntryAt(1);
    // The stream offset counts from the start of the file, so it indexes the bytes directly. The
    // byte changed is in the middle of the compressed data, and XOR with a value other than 0 is
    // certain to change it.
    bytes[static_cast<size_t>(firmware.streamOffset) + firmware.compressedSize / 2] ^= 0x5A;
    const std::string damaged = work / "damaged.exe";
    ASSERT_TRUE(package::WriteRawFile(damaged, bytes));
    const auto bad = Pack({"verify", "--json", damaged});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(JsonChecker(bad.out).WellFormed()) << bad.out;
    EXPECT_NE(bad.out.find("\"entry_count\": 8,\n  \"result\": \"failed\","), std::string::npos);
    // The overall result alone would not tell which entry failed, so the line of the damaged one
    // is cut out.
    const size_t entry1 = bad.out.find("{\"index\": 1, ");
    ASSERT_NE(entry1, std::string::npos);
    const std::string line = bad.out.substr(entry1, bad.out.find('\n', entry1) - entry1);
    EXPECT_NE(line.find("\"result\": \"failed\", \"checks\": {\"stream\": {\"result\": "
                        "\"failed\", \"problems\": [\""),
              std::string::npos)
        << line;
    // The content can only be judged once the stream unpacks, so a failed stream leaves it
    // unchecked; calling it failed as well would report one damage twice.
    EXPECT_NE(line.find("\"content\": {\"result\": \"not checked\"}"), std::string::npos) << line;
    // The plain output says the same.
    const auto plain = Pack({"verify", damaged});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_NE(SplitLines(plain.out).at(1).find("\tFAILED: "), std::string::npos);

    // The library is called usb.dll and the logo is a line of text. The first is a problem of the
    // package as a whole, since no single entry is at fault for a missing name; the second belongs
    // to the entry itself.
    const std::string noLibrary = work / "no-library.exe";
    ASSERT_TRUE(package::WriteRawFile(
        noLibrary,
        package::BuildPackageBytes(Content("stub.exe"), {{"4", ""},
                                                         {"FW.hdr", Content("firmware.hdr")},
                                                         {"DB.hdr", Content("database.hdr")},
                                                         {"usb.dll", ""},
                                                         {"Language.ini", "[VOICEMAIN]\n1=x\n"},
                                                         {"logo.bmp", "not a picture"},
                                                         {"label", ""}})));
    const auto whole = Pack({"verify", "--json", noLibrary});
    EXPECT_EQ(whole.exitCode, 1);
    EXPECT_TRUE(JsonChecker(whole.out).WellFormed()) << whole.out;
    EXPECT_NE(whole.out.find("\"package\": {\"problems\": [\"'" + noLibrary +
                             "': has no entry 'KavoUSB.dll'"),
              std::string::npos)
        << whole.out;
    // There is no further file here, so the logo is entry 5 and not 6 as in the packages of
    // create; its role must be found all the same.
    EXPECT_NE(whole.out.find("\"role\": \"logo\""), std::string::npos);
    EXPECT_NE(whole.out.find("\"content\": {\"result\": \"failed\", \"problems\": [\"is not a "
                             "BMP file"),
              std::string::npos)
        << whole.out;
}

// A logo larger than what the window shows whole gives a warning; an OS/2 bitmap is refused by
// that name, in create and in verify.
TEST_F(PackCommandLineTest, LargeLogosWarnAndOs2BitmapsAreRefusedByName) {
    // Row n of the logo lies at y n. With boxes from y 352 a height of 352 is clear and 353 is one
    // row too many; the status text from y 390 is met by a height of 391. In width, 500 - 499 = 1
    // column is lost, and 1200 - 499 = 701. At 261 pixels the information group box is not reached
    // and must not be named.
    struct Case {
        const char* what;
        std::string bitmap;
        int exitCode;
        std::string message;  // a part of stderr, or "" for none
    } cases[] = {
        // The Linux window (Liberation Sans) is 499 pixels wide; its group boxes stand from
        // y 352, the USB status text from 390, the empty text from 389.
        {"clear of every control", Bitmap(499, 352), 0, ""},
        {"a small logo", Bitmap(20, 10), 0, ""},
        {"the package's logo, under the group boxes' titles", Bitmap(500, 370), 0,
         "orvane-pack: warning: --logo '" + Input("logo.bmp") +
             "': is 500 x 370 pixels: in update mode 4 the Linux window draws the information "
             "group box (control 1013, from y 352) and the USB group box (control 1003, from y "
             "352) over it, so it shows only its top 352 rows whole; the Linux window is 499 "
             "pixels wide and cuts off 1 of its columns\n"},
        {"one row into the group boxes", Bitmap(499, 353), 0,
         "is 499 x 353 pixels: in update mode 4 the Linux window draws the information group "
         "box (control 1013, from y 352) and the USB group box (control 1003, from y 352) over "
         "it, so it shows only its top 352 rows whole\n"},
        {"beside the information group box, down to the USB status text", Bitmap(261, 391), 0,
         "is 261 x 391 pixels: in update mode 4 the Linux window draws the USB group box "
         "(control 1003, from y 352), the empty text (control 1006, from y 389) and the USB "
         "status text (control 1000, from y 390) over it, so it shows only its top 352 rows "
         "whole\n"},
        {"top-down and too high", Bitmap(300, -900), 0, "is 300 x 900 pixels: in update mode 4"},
        {"1200 x 900", Bitmap(1200, 900), 0, "499 pixels wide and cuts off 701 of its columns"},
        {"an OS/2 bitmap", Bitmap(20, 10, 12), 1,
         "orvane-pack: --logo '" + Input("logo.bmp") +
             "': is an OS/2 bitmap (12-byte header), which the window's loader does not take"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the good logo at the path that CreateArgs passes, so the command line stays the
        // same for all rows.
        ASSERT_TRUE(package::WriteRawFile(Input("logo.bmp"), c.bitmap));
        const std::string out = work / "update.exe";
        const auto created = Pack(CreateArgs(out));
        EXPECT_EQ(created.exitCode, c.exitCode) << created.err;
        // The rows without a message demand an empty stderr, so a logo that just fits may cause no
        // other warning either.
        if (c.message.empty()) {
            EXPECT_EQ(created.err, "");
        } else {
            EXPECT_NE(created.err.find(c.message), std::string::npos) << created.err;
        }
        // A refused logo leaves no package, so there is nothing for verify to read.
        if (c.exitCode != 0) {
            EXPECT_FALSE(Exists(out));
            continue;
        }
        const auto verified = Pack({"verify", out});
        EXPECT_EQ(verified.exitCode, 0) << verified.err;
        // Compares two truths: verify must warn about the logo exactly in those rows where create
        // did.
        EXPECT_EQ(verified.err.find("warning: entry 6 'logo.bmp': is ") != std::string::npos,
                  !c.message.empty())
            << verified.err;
        fs::remove(out);
    }
}

// The Windows window's own font is 15 pixels high, so its group boxes stand lower, from y 377:
// the package's 500 x 370 logo loses only the column past the window's right edge there.
TEST_F(PackCommandLineTest, TheWindowsWindowsControlsStandLowerUnderTheLogo) {
    // The Windows stub and library are built by that compiler, so without it there is nothing to
    // run the rows on.
    if (kPeFixtures.empty()) GTEST_SKIP() << "no mingw-w64 compiler here";
    // A height of 377 ends just above the boxes and 378 has one row under them. The same 499 x 377
    // would already draw a warning for the Linux window, whose boxes start 25 pixels higher.
    const struct {
        const char* what;
        std::string bitmap;
        std::string message;  // a part of the logo's warning, or "" for none
    } cases[] = {
        {"the package's logo less its last column", Bitmap(499, 370), ""},
        {"down to the group boxes", Bitmap(499, 377), ""},
        {"one row into them", Bitmap(499, 378),
         "is 499 x 378 pixels: in update mode 4 the Windows window draws the information group "
         "box (control 1013, from y 377) and the USB group box (control 1003, from y 377) over "
         "it, so it shows only its top 377 rows whole\n"},
        {"the package's logo", Bitmap(500, 370),
         "is 500 x 370 pixels: the Windows window is 499 pixels wide and cuts off 1 of its "
         "columns\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(package::WriteRawFile(Input("logo.bmp"), c.bitmap));
        const std::string out = work / "Update.exe";
        // The stub decides which window's measures apply, so it is exchanged for the Windows one,
        // together with a library built for Windows.
        const auto created = Pack(With(With(CreateArgs(out), "--stub", PeFixture("stub.exe")),
                                       "--library", PeFixture("cdecl.dll")));
        EXPECT_EQ(created.exitCode, 0) << created.err;
        // Only messages about the logo count here; other lines on stderr would not fail a row.
        const bool warned = created.err.find("--logo") != std::string::npos;
        EXPECT_EQ(warned, !c.message.empty()) << created.err;
        if (!c.message.empty()) {
            EXPECT_NE(created.err.find(c.message), std::string::npos) << created.err;
        }
        fs::remove(out);
    }
    // verify names an OS/2 logo that another tool packed.
    const std::string path = work / "os2.exe";
    // create refuses such a logo, so the package has to be put together directly.
    ASSERT_TRUE(package::WriteRawFile(
        path,
        package::BuildPackageBytes(Content("stub.exe"), {{"4", ""},
                                                         {"FW.hdr", Content("firmware.hdr")},
                                                         {"DB.hdr", Content("database.hdr")},
                                                         {"KavoUSB.dll", Content("usb_library.so")},
                                                         {"Language.ini", "[VOICEMAIN]\n1=x\n"},
                                                         {"logo.bmp", Bitmap(20, 10, 12)},
                                                         {"label", ""}})));
    const auto verified = Pack({"verify", path});
    EXPECT_EQ(verified.exitCode, 1);
    EXPECT_NE(SplitLines(verified.out).at(5).find("is an OS/2 bitmap (12-byte header)"),
              std::string::npos)
        << verified.out;
}

// Names that end in '.' or ' ' are written by the updater as Windows writes them, so create
// takes them; only a name that would become empty, or equal another, is refused.
TEST_F(PackCommandLineTest, NamesEndingInDotsOrBlanksAreTakenUnlessNothingIsLeft) {
    // To Linux 'codec.dll.' and 'codec.dll' are two files, so both can lie side by side in the
    // input folder.
    ASSERT_TRUE(package::WriteRawFile(Input("codec.dll."), "a codec"));
    // With sets the first --file and the second is appended, as this option may be given more than
    // once. They become the entries 4 and 5, and the refusal of the second points back at entry 4.
    auto twoCodecs = With(CreateArgs(work / "u.exe"), "--file", Input("codec.dll."));
    twoCodecs.push_back("--file");
    twoCodecs.push_back(Input("codec.dll"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string errHolds;
    } cases[] = {
        {"a label ending in a dot", With(CreateArgs(work / "u.exe"), "--label", " Version 2.0."), 0,
         ""},
        {"a label ending in blanks", With(CreateArgs(work / "u.exe"), "--label", " Beta  "), 0,
         ""},
        {"a label of dots", With(CreateArgs(work / "u.exe"), "--label", ". . ."), 1,
         "the name '. . .' is not a plain file name: it is nothing but dots and blanks"},
        {"a file that names another once its dot is gone", twoCodecs, 1,
         "has the same name 'codec.dll' as entry 4 (letter case ignored, and the dots and "
         "blanks at the end that Windows drops)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = Pack(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        if (c.errHolds.empty()) {
            // The accepted labels begin with a blank, so the warning about a label set right
            // behind the version prefix does not come up and stderr stays empty.
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(c.errHolds), std::string::npos) << result.err;
        }
        // What create takes, verify must take too; otherwise a vendor could build a package that
        // fails its own check.
        if (c.exitCode == 0) {
            EXPECT_EQ(Pack({"verify", work / "u.exe"}).exitCode, 0);
        }
        fs::remove(work / "u.exe");
    }
}

// --- a Windows stub ------------------------------------------------------------------------

class WindowsStubTest : public PackCommandLineTest {
protected:
    // The base is set up first because the helpers need its folders. A skip raised in SetUp keeps
    // the test body from running, so the tests need no check of their own.
    void SetUp() override {
        PackCommandLineTest::SetUp();
        if (kPeFixtures.empty()) GTEST_SKIP() << "no mingw-w64 compiler here";
    }
    // With has to replace the values that CreateArgs has put there, since create refuses --stub
    // given twice. The library goes along with the stub so that both are Windows files.
    std::vector<std::string> WindowsArgs(const std::string& out) {
        return With(With(CreateArgs(out), "--stub", PeFixture("stub.exe")), "--library",
                    PeFixture("cdecl.dll"));
    }
};

// Text that the Windows window reads as Windows-1252: UTF-8 with bytes above 127 in the label
// or a language value gets a warning that names it and shows what the window shows. Text that
// is already Windows-1252 or plain ASCII gets none, nor does anything on a Linux stub or under
// --no-checks.
TEST_F(WindowsStubTest, Utf8TextWarnsWithWhatTheWindowsWindowShows) {
    struct Case {
        const char* what;
        bool windowsStub;
        std::string label;
        std::string language;
        bool noChecks;
        std::vector<std::string> createWarnings;  // lines of stderr, in order
        // The same for verify, whose lines name entries instead of options. As in the list above,
        // an item may be just the beginning of a line.
        std::vector<std::string> verifyWarnings;
    };
    // The file that CreateArgs passes as --language. Each row writes its own content there, and
    // the warnings of create quote this path.
    const std::string ini = Input("german.ini");
    // The letter in the first label is C3 A4 in UTF-8. Read as Windows-1252 these are two
    // characters, printed in UTF-8 as C3 83 and C2 A4. The dash E2 80 93 becomes three characters
    // in the same way. Byte 81 has no character in Windows-1252, so it is shown as \x81. A lone E4
    // or FC is not valid UTF-8 and is taken for Windows-1252 as it stands.
    const Case cases[] = {
        {"a UTF-8 label",
         true,
         " Mein Ger\xC3\xA4t 2027.01",
         "[VOICEMAIN]\n15=Start\n",
         false,
         {"orvane-pack: warning: --label ' Mein Ger\xC3\xA4t 2027.01': the label is UTF-8, which "
          "the Windows window reads as Windows-1252: it shows ' Mein Ger\xC3\x83\xC2\xA4t "
          "2027.01'"},
         {"orvane-pack: warning: entry 7 ' Mein Ger\xC3\xA4t 2027.01': the label is UTF-8, "
          "which the Windows window reads as Windows-1252: it shows ' Mein Ger\xC3\x83\xC2\xA4t "
          "2027.01'"}},
        {"UTF-8 values",
         true,
         kLabel,
         "[VOICEMAIN]\n3=USB\n13=\xC3\xBC"
         "bertragen\n16=Ende \xE2\x80\x93 \xC3\x81\n",
         false,
         {"orvane-pack: warning: --language '" + ini +
              "': key 13 of section \"VOICEMAIN\" is UTF-8, which the Windows window reads as "
              "Windows-1252: it shows '\xC3\x83\xC2\xBC"
              "bertragen'",
          "orvane-pack: warning: --language '" + ini +
              "': key 16 of section \"VOICEMAIN\" is UTF-8, which the Windows window reads as "
              "Windows-1252: it shows 'Ende \xC3\xA2\xE2\x82\xAC\xE2\x80\x9C \xC3\x83\\x81'"},
         {"orvane-pack: warning: entry 5 'Language.ini': key 13 of section \"VOICEMAIN\" is "
          "UTF-8",
          "orvane-pack: warning: entry 5 'Language.ini': key 16 of section \"VOICEMAIN\" is "
          "UTF-8"}},
        {"Windows-1252 text",
         true,
         " Mein Ger\xE4t",
         "[VOICEMAIN]\n13=\xFC"
         "bertragen\n",
         false,
         {},
         {}},
        {"ASCII text", true, kLabel, "[VOICEMAIN]\n13=Transfer\n", false, {}, {}},
        {"UTF-8 on a Linux stub",
         false,
         " Mein Ger\xC3\xA4t",
         "[VOICEMAIN]\n13=\xC3\xBC\n",
         false,
         {},
         {}},
        {"--no-checks",
         true,
         " Mein Ger\xC3\xA4t",
         "[VOICEMAIN]\n13=\xC3\xBC\n",
         true,
         {"orvane-pack: --no-checks: the inputs are not checked"},
         {"orvane-pack: warning: entry 5 'Language.ini': key 13",
          "orvane-pack: warning: entry 7 ' Mein Ger\xC3\xA4t': the label is UTF-8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(package::WriteRawFile(ini, c.language));
        const std::string out = work / "update.exe";
        auto args = With(c.windowsStub ? WindowsArgs(out) : CreateArgs(out), "--label", c.label);
        // create then prints only its notice that nothing is checked, but the text in the package
        // is the same, so verify still gives both warnings, entry 5 before entry 7.
        if (c.noChecks) args.push_back("--no-checks");
        const auto created = Pack(args);
        EXPECT_EQ(created.exitCode, 0) << created.err;
        const auto createLines = SplitLines(created.err);
        // The numbers of lines must agree before the loop, which indexes both lists with one
        // counter; it also catches a warning too many.
        ASSERT_EQ(createLines.size(), c.createWarnings.size()) << created.err;
        for (size_t i = 0; i < createLines.size(); ++i) {
            // Position 0 makes this a comparison of the line's beginning, so the table can leave
            // out the end of a long message.
            EXPECT_EQ(createLines[i].rfind(c.createWarnings[i], 0), 0u) << createLines[i];
        }
        const auto verified = Pack({"verify", out});
        // Text that will look wrong is a warning and no damage, so the status stays 0.
        EXPECT_EQ(verified.exitCode, 0) << verified.err;
        const auto verifyLines = SplitLines(verified.err);
        ASSERT_EQ(verifyLines.size(), c.verifyWarnings.size()) << verified.err;
        for (size_t i = 0; i < verifyLines.size(); ++i) {
            EXPECT_EQ(verifyLines[i].rfind(c.verifyWarnings[i], 0), 0u) << verifyLines[i];
        }
        fs::remove(out);
    }
}

// With a Windows stub the Linux tool writes a file's UTF-8 name in Windows-1252, as the
// Windows tool does, and refuses a name that has no such form; a Linux stub keeps UTF-8.
TEST_F(WindowsStubTest, FileNamesAreWrittenInWindows1252) {
    // The stored names are the Windows-1252 bytes: E9 for C3 A9, 80 for the euro sign and 96 for
    // the dash. A name that is not valid UTF-8 is kept byte for byte, and the Cyrillic one has no
    // counterpart, so the row expects a refusal and leaves the stored name empty.
    struct Case {
        const char* what;
        bool windowsStub;
        std::string file;  // the name of the --file on disk
        int exitCode;
        std::string stored;  // the entry's name in the package
        std::string errHolds;
    } cases[] = {
        {"an accented name", true,
         "Cod\xC3\xA9"
         "c.dll",
         0,
         "Cod\xE9"
         "c.dll",
         ""},
        {"the euro sign and a dash", true, "\xE2\x82\xAC-\xE2\x80\x93.txt", 0, "\x80-\x96.txt", ""},
        {"ASCII", true, "codec2.dll", 0, "codec2.dll", ""},
        {"a name that is Windows-1252 already", true,
         "Cod\xE9"
         "c.dll",
         0,
         "Cod\xE9"
         "c.dll",
         ""},
        {"a Linux stub", false,
         "Cod\xC3\xA9"
         "c.dll",
         0,
         "Cod\xC3\xA9"
         "c.dll",
         ""},
        {"Cyrillic", true, "\xD0\x9A\xD0\xBE\xD0\xB4\xD0\xB5\xD0\xBA.dll", 1, "",
         "the name '\xD0\x9A\xD0\xBE\xD0\xB4\xD0\xB5\xD0\xBA.dll' has no Windows-1252 form"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is created under the name in question, byte for byte, since the entry's name is
        // taken from the file's name on disk.
        ASSERT_TRUE(package::WriteRawFile(in / c.file, "further file"));
        const std::string out = work / "update.exe";
        const auto created =
            Pack(With(c.windowsStub ? WindowsArgs(out) : CreateArgs(out), "--file", in / c.file));
        EXPECT_EQ(created.exitCode, c.exitCode) << created.err;
        // The refusal quotes the path as given, in UTF-8, and entry 4 is the place the file would
        // have had.
        if (c.exitCode != 0) {
            EXPECT_NE(created.err.find("orvane-pack: --file '" + in / c.file +
                                       "' (entry 4): " + c.errHolds),
                      std::string::npos)
                << created.err;
            EXPECT_FALSE(Exists(out));
            // Removed here too, because the continue skips the clearing at the end of the loop.
            fs::remove(in / c.file);
            continue;
        }
        EXPECT_EQ(created.err, "");
        // Read back through the library and not from the tool's output, which may show a byte
        // above 127 in an escaped form; here the stored bytes themselves are compared.
        CSelfExtractor reader(out);
        ASSERT_EQ(reader.ReadDirectory(out), package::kResultSuccess);
        EXPECT_EQ(reader.EntryAt(4).name, c.stored);
        fs::remove(out);
        fs::remove(in / c.file);
    }
}

}  // namespace
