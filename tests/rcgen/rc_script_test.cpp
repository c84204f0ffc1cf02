/*
 * Checks the text that rcgen::ResourceScript() builds against the committed file, the two dialog
 * templates and a list of fixed fragments. Each test generates the script anew, so they share no
 * state and can run in any order. Two of them work on the output of Lines, which keeps carriage
 * returns, while the third searches the whole text.
 */
#include "tools/rcgen/rc_script.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "window/templates.h"

#ifndef ORVANE_RC_PATH_PREFIX
// A build may define this. It is joined to ORVANE_RC_FILE with no separator added, so a folder
// given here has to end in one.
#define ORVANE_RC_PATH_PREFIX ""
#endif

namespace {

// Splits at '\n' only, so a '\r' stays at the end of its line and takes part in the comparisons. A
// final '\n' adds no empty line: "a\r\n" and "a\r" both give one line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A template change that was not regenerated into the committed script would give the Windows
// program other controls than the Qt window; regenerate with the target regenerate-rc.
TEST(RcScript, CommittedScriptMatchesTemplates) {
    std::string committed;
    ASSERT_TRUE(platform::ReadWholeFile(std::string(ORVANE_RC_PATH_PREFIX) + ORVANE_RC_FILE,
                                        committed))
        << ORVANE_RC_FILE;
    const std::string generated = rcgen::ResourceScript();
    const auto want = Lines(generated);
    const auto have = Lines(committed);
    // The shared lines are compared before the counts, so an inserted line is reported where it
    // stands and not just as a different total.
    for (size_t i = 0; i < want.size() && i < have.size(); ++i) {
        ASSERT_EQ(want[i], have[i]) << "first difference at line " << i + 1
                                    << "; run the target regenerate-rc";
    }
    ASSERT_EQ(want.size(), have.size()) << "run the target regenerate-rc";
    // Equal lines and counts still leave one difference open, a final '\n', which Lines cannot
    // show.
    EXPECT_EQ(generated, committed) << "line ends differ; run the target regenerate-rc";
}

// Every control of both templates appears with its number, place and text, in template order.
TEST(RcScript, EveryControlIsWrittenInTemplateOrder) {
    const auto lines = Lines(rcgen::ResourceScript());
    for (const templates::Dialog* d : {&templates::kMainDialog, &templates::kAboutDialog}) {
        const std::string head = std::to_string(d->id) + " DIALOGEX 0, 0, " +
                                 std::to_string(d->width) + ", " + std::to_string(d->height) +
                                 "\r";
        size_t at = 0;
        while (at < lines.size() && lines[at] != head) ++at;
        ASSERT_LT(at, lines.size()) << "dialog " << d->id;
        while (at < lines.size() && lines[at] != "BEGIN\r") ++at;
        std::vector<std::string> body;
        // If BEGIN was not found, at is already past the end and body stays empty; the count check
        // below then fails, which also keeps body[i] in range.
        for (++at; at < lines.size() && lines[at] != "END\r"; ++at) body.push_back(lines[at]);
        ASSERT_EQ(body.size(), static_cast<size_t>(d->controlCount)) << "dialog " << d->id;
        for (int i = 0; i < d->controlCount; ++i) {
            const auto& c = d->controls[i];
            const std::string& line = body[static_cast<size_t>(i)];
            SCOPED_TRACE(line);
            const std::string id = c.id < 0 ? "IDC_STATIC" : std::to_string(c.id);
            const std::string place = std::to_string(c.x) + ", " + std::to_string(c.y) + ", " +
                                      std::to_string(c.width) + ", " + std::to_string(c.height);
            // The space and comma around the number stop 101 from being found inside 1010.
            EXPECT_NE(line.find(" " + id + ", "), std::string::npos);
            EXPECT_NE(line.find(", " + place), std::string::npos);
            // An icon statement names its resource by number, as in ICON 128, so there is no
            // quoted text to look for.
            if (c.kind != templates::Kind::Icon) {
                EXPECT_NE(line.find("\"" + std::string(c.text) + "\""), std::string::npos);
            }
        }
    }
}

// The kinds map to the statements and styles the window relies on.
TEST(RcScript, KindsBecomeTheirStatements) {
    const std::string script = rcgen::ResourceScript();
    struct Case {
        const char* what;
        const char* line;
    };
    const Case cases[] = {
        {"Exit is the default button", "DEFPUSHBUTTON \"Exit\", 1, 215, 231, 64, 19"},
        {"Start Update is a push button", "PUSHBUTTON \"Start Update\", 1010,"},
        {"bars are smooth with a border",
         "CONTROL \"\", 1009, \"msctls_progress32\", PBS_SMOOTH | WS_BORDER, 7, 263"},
        {"About line without mnemonics", "\"OrvaneUpdate Version 1.0\", IDC_STATIC, 40, 10, 119, "
                                         "8, SS_NOPREFIX"},
        {"About icon", "ICON 128, IDC_STATIC, 11, 17, 20, 20"},
        {"main window font", "FONT 9, \"Microsoft Sans Serif\", 400, 0, 0"},
        {"About font", "FONT 8, \"MS Shell Dlg\", 400, 0, 0"},
        {"taskbar button", "EXSTYLE WS_EX_APPWINDOW"},
        {"About item string", "101, \"&About OrvaneUpdate...\""},
        {"icon resource", "128 ICON \"orvane.ico\""},
        {"manifest resource", "1 24 \"OrvaneUpdate.manifest\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(script.find(c.line), std::string::npos) << c.line;
    }
    // Only the main window is visible in its template.
    const size_t about = script.find("100 DIALOGEX");
    const size_t main = script.find("102 DIALOGEX");
    // The text between the two heads is taken as the About dialog, so that dialog has to come
    // first. A missing About head is npos and fails here; a missing main head fails in the last
    // check.
    ASSERT_LT(about, main);
    EXPECT_EQ(script.substr(about, main - about).find("WS_VISIBLE"), std::string::npos);
    EXPECT_NE(script.find("WS_VISIBLE", main), std::string::npos);
}

}  // namespace
