// The update history and the JSON events: what a line says, how package text is kept from the
// terminal and the editor, the roll-over, and that a history that cannot be written changes
// nothing.
#include "window/update_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <filesystem>
#include <map>
#include <regex>
#include <vector>

#ifdef _WIN32
#include "platform/win32/win32_api.h"
#include "tests/win32/windows_path.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/file.h"
#include "package/package_writer.h"
#include "tests/package/scratch_folder.h"
#include "tests/support/json_lines.h"
#include "tests/support/json_reader.h"
#include "window/visible_text.h"

namespace {

using testing_support::ReadAll;
using testing_support::ScratchFolder;

// Closes every sink when the test ends, also when it fails.
struct HistoryReset {
    HistoryReset() { history::CloseAll(); }
    ~HistoryReset() { history::CloseAll(); }
};

// Lines end as the system's text files do.
#ifdef _WIN32
constexpr char kLineEnd[] = "\r\n";
#else
constexpr char kLineEnd[] = "\n";
#endif

// The lines of text, each without its "<time> [<pid>] " prefix and its line end.
// The JSON events are lines of their own stream, which ends them with "\n".
std::vector<std::string> Events(const std::string& text, const std::string& lineEnd = kLineEnd) {
    std::vector<std::string> events;
    size_t at = 0;
    const size_t endLength = lineEnd.size();
    while (at < text.size()) {
        size_t end = text.find(lineEnd, at);
        EXPECT_NE(end, std::string::npos) << "a line without its line end: " << text.substr(at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t body = line.find("] ");
        events.push_back(body == std::string::npos ? line : line.substr(body + 2));
        at = end + endLength;
    }
    return events;
}

// The lines of text, each checked to be whole (ending with lineEnd), without their ends.
std::vector<std::string> WholeLines(const std::string& text, const std::string& lineEnd = kLineEnd) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find(lineEnd, at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "the file ends in a cut line: " << text.substr(at);
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + lineEnd.size();
    }
    return lines;
}

TEST(HistoryTime, IsLocalIsoTimeWithItsOffset) {
    struct Row {
        int offsetMinutes;
        const char* expected;
    };
    const Row rows[] = {
        {60, "2026-12-18T07:05:09.042+01:00"},
        {-330, "2026-12-18T07:05:09.042-05:30"},
        {0, "2026-12-18T07:05:09.042+00:00"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(history::FormatTime(2026, 12, 18, 7, 5, 9, 42, row.offsetMinutes), row.expected);
    }
}

TEST(HistoryText, ControlCharactersFromThePackageNeverStandRaw) {
    struct Row {
        const char* what;
        std::string text;
        std::string quoted;
        std::string json;
    };
    const Row rows[] = {
        {"plain", "FW.hdr", "\"FW.hdr\"", "\"FW.hdr\""},
        {"escape codes that would clear a terminal and set its title", "\x1b[2J\x1b]0;x\x07",
         "\"\\x1b[2J\\x1b]0;x\\x07\"", "\"\\u001b[2J\\u001b]0;x\\u0007\""},
        {"a line break that would forge a line", "a\nb\r", "\"a\\nb\\x0d\"",
         "\"a\\u000ab\\u000d\""},
        {"quote, backslash, tab, DEL", "\"\\\t\x7f", "\"\\\"\\\\\\x09\\x7f\"",
         "\"\\\"\\\\\\u0009\\u007f\""},
        {"a right-to-left override that shows \"exe.txt\" as \"txt.exe\"",
         "a\xe2\x80\xaetxt.exe", "\"a\\u202etxt.exe\"", "\"a\\u202etxt.exe\""},
        {"line and paragraph separators, an isolate", "a\xe2\x80\xa8" "b\xe2\x80\xa9\xe2\x81\xa6",
         "\"a\\u2028b\\u2029\\u2066\"", "\"a\\u2028b\\u2029\\u2066\""},
        {"a C1 control in UTF-8 (CSI)", "a\xc2\x9b" "2J", "\"a\\x9b2J\"", "\"a\\u009b2J\""},
        {"UTF-8 stays", "Ger\xc3\xa4t", "\"Ger\xc3\xa4t\"", "\"Ger\xc3\xa4t\""},
        {"Windows-1252 becomes UTF-8", "Ger\xe4t \x80", "\"Ger\xc3\xa4t \xe2\x82\xac\"",
         "\"Ger\xc3\xa4t \xe2\x82\xac\""},
        {"a byte 0x9B alone is Windows-1252's guillemet, not a control", "\x9b",
         "\"\xe2\x80\xba\"", "\"\xe2\x80\xba\""},
        {"a cut UTF-8 sequence is read as Windows-1252", "\xc3", "\"\xc3\x83\"",
         "\"\xc3\x83\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(history::Quoted(row.text), row.quoted);
        EXPECT_EQ(history::JsonString(row.text), row.json);
    }
}

// Whatever a package's text or the system's words hold, each event is one line of the history
// with nothing left that a terminal or an editor would act on, and one JSON object that a strict
// reader takes and that gives the text back.
TEST(History, HostileTextsNeitherForgeALineNorBreakTheJson) {
    const struct {
        const char* what;
        std::string text;
    } rows[] = {
        {"a line feed and a forged line", "x\n2026-12-18T07:05:09.042+01:00 [1] result: exit 0"},
        {"a carriage return that rewrites the line", "x\rend: by Exit"},
        {"a tab", "a\tb"},
        {"escape codes and DEL", "\x1b[2J\x1b]0;x\x07\x7f"},
        {"C1 controls, in UTF-8 and as bytes", "\xc2\x85\xc2\x9b\x85\x9b"},
        {"a right-to-left override", "\xe2\x80\xaegpj.exe"},
        {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c"},
        {"isolates and embeddings", "\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\xaa\xe2\x80\xac"},
        {"bytes that are not UTF-8", "\xff\xfe\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80"},
        {"NUL, quote and backslash", std::string("a\0\"\\", 4)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        HistoryReset reset;
        ScratchFolder folder;
        ASSERT_TRUE(history::OpenHistoryIn(folder.WithSeparator()));
        std::string json;
        history::SetJsonOut([&json](std::string_view piece) { json += piece; });
        history::StartRecord start;
        start.label = row.text;
        start.tempFolder = row.text;
        history::Start(start);
        history::Message(row.text);
        history::Result(2, "library-unusable", row.text);

        const std::string text = ReadAll(folder / history::kHistoryFileName);
        const std::vector<std::string> lines = WholeLines(text);
        EXPECT_EQ(lines.size(), 3u) << text;
        for (const std::string& line : lines) {
            // Nothing in it that would be shown other than it stands.
            EXPECT_EQ(text::VisibleText(line, text::Encoding::Utf8, text::LineBreaks::Escape),
                      line);
        }
        const std::string utf8 = history::Utf8FromPackageText(row.text);
        const std::vector<std::string> objects = WholeLines(json, "\n");
        ASSERT_EQ(objects.size(), 3u) << json;
        const std::pair<size_t, const char*> fields[] = {
            {0, "label"}, {0, "temp_folder"}, {1, "text"}, {2, "meaning"}};
        for (const auto& [index, key] : fields) {
            SCOPED_TRACE(key);
            std::string error;
            const auto object = testing_support::json::Parse(objects[index], &error);
            ASSERT_TRUE(object.has_value()) << error << ": " << objects[index];
            const testing_support::json::Value* value = object->Find(key);
            ASSERT_NE(value, nullptr) << objects[index];
            EXPECT_EQ(value->text, utf8) << objects[index];
            for (const char c : objects[index]) {
                EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << objects[index];
            }
            EXPECT_EQ(objects[index].find("\xe2\x80\xae"), std::string::npos);
        }
    }
}

TEST(History, OneLinePerEventInOrder) {
    HistoryReset reset;
    ScratchFolder folder;
    ASSERT_TRUE(history::OpenHistoryIn(folder.WithSeparator()));
    std::string json;
    history::SetJsonOut([&json](std::string_view piece) { json += piece; });

    history::StartRecord start;
    start.version = "1.0";
    start.packageName = "MyUpdate";
    start.packageSize = 4096;
    start.label = " Product\x1b[2J";
    start.mode = 3;
    start.tempFolder = "ready";
    history::Start(start);
    history::UsbStatus(history::UsbState::NotConnected);
    history::UsbStatus(history::UsbState::NotConnected);  // no change: no line
    history::UsbStatus(history::UsbState::Connected);
    history::StartUpdate();
    history::ImageStarted(1, "VOICE.hdr", 2048, 1044);
    history::ImageProgress(1, 50);
    history::ImageProgress(1, 50);
    history::ImageFinished({1044, 0xcbf43926, 2, history::ImageResult::Drain});
    history::Message("USB download failed!\n\nCheck USB!");
    history::SetEndCause(history::EndCause::CloseBox);
    history::SetEndCause(history::EndCause::Escape);  // the first cause counts
    history::End(3, 0);
    history::End(2, 1);  // only the first end is written
    history::Result(1, "failed", "a transfer failed");

    const std::vector<std::string> events = Events(ReadAll(folder / history::kHistoryFileName));
    ASSERT_EQ(events.size(), 9u) << ReadAll(folder / history::kHistoryFileName);
    EXPECT_EQ(events[0],
              "start: OrvaneUpdate 1.0; package \"MyUpdate\" (4096 bytes); label "
              "\" Product\\x1b[2J\"; mode 3; temp folder ready");
    EXPECT_EQ(events[1], "USB status: not connected");
    EXPECT_EQ(events[2], "USB status: connected");
    EXPECT_EQ(events[3], "Start Update");
    EXPECT_EQ(events[4], "image 1 started: \"VOICE.hdr\", 2048 bytes");
    EXPECT_EQ(events[5].rfind("image 1 finished: \"VOICE.hdr\", 2048 bytes; 1044 bytes "
                              "sent, CRC-32 cbf43926; 2 failed attempts; ",
                              0),
              0u)
        << events[5];
    EXPECT_NE(events[5].find(" s; failed: written bytes never left for the device (drain)"),
              std::string::npos)
        << events[5];
    EXPECT_EQ(events[6], "message: \"USB download failed!\\n\\nCheck USB!\"");
    EXPECT_EQ(events[7], "end: by close box; clean-up: 3 unpacked files removed");
    EXPECT_EQ(events[8],
              "result: exit 1 (a transfer failed); 0 of 1 images completed, 1044 bytes sent");

    // The same events as JSON, with the progress once per percent.
    const std::vector<std::string> objects = Events(json, "\n");
    ASSERT_EQ(objects.size(), 10u) << json;
    EXPECT_EQ(objects[0].rfind("{\"event\":\"start\",\"version\":\"1.0\",\"package\":\"MyUpdate\","
                               "\"package_size\":4096,\"label\":\" Product\\u001b[2J\",\"mode\":3,",
                               0),
              0u)
        << objects[0];
    EXPECT_EQ(objects[5].rfind("{\"event\":\"progress\",\"step\":1,\"percent\":50,", 0), 0u);
    EXPECT_EQ(objects[6].rfind("{\"event\":\"image-finished\",\"step\":1,\"entry\":\"VOICE.hdr\","
                               "\"size\":2048,\"sent\":1044,\"delivered\":null,\"crc32\":\"cbf43926\","
                               "\"failed_attempts\":2,",
                               0),
              0u)
        << objects[6];
    EXPECT_NE(objects[6].find("\"result\":\"failed\""), std::string::npos) << objects[6];
    EXPECT_EQ(objects[9].rfind("{\"event\":\"result\",\"exit_code\":1,", 0), 0u) << objects[9];
    for (const std::string& object : objects) {
        EXPECT_NE(object.find(",\"time\":\"20"), std::string::npos) << object;
        EXPECT_EQ(object.back(), '}') << object;
    }
    const history::Totals totals = history::RunTotals();
    EXPECT_EQ(totals.imagesCompleted, 0);
    EXPECT_EQ(totals.bytesSent, 1044u);
}

// Arguments that the window's start ignored may hold the user's paths: the start line counts
// them and never names them.
TEST(History, StartLineCountsTheIgnoredArgumentsOnly) {
    struct Row {
        int32_t ignored;
        std::string tail;
    };
    const Row rows[] = {
        {0, "; temp folder ready"},
        {1, "; temp folder ready; 1 argument ignored"},
        {3, "; temp folder ready; 3 arguments ignored"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ignored);
        HistoryReset reset;
        ScratchFolder folder;
        ASSERT_TRUE(history::OpenHistoryIn(folder.WithSeparator()));
        history::StartRecord start;
        start.version = "1.0";
        start.packageName = "MyUpdate";
        start.label = "label";
        start.mode = 4;
        start.tempFolder = "ready";
        start.ignoredArguments = row.ignored;
        history::Start(start);
        const std::vector<std::string> events =
            Events(ReadAll(folder / history::kHistoryFileName));
        ASSERT_EQ(events.size(), 1u);
        ASSERT_GE(events[0].size(), row.tail.size());
        EXPECT_EQ(events[0].substr(events[0].size() - row.tail.size()), row.tail);
    }
}

// A script compares words, never prose: each phrase has a fixed word of its own, and no two
// causes or results share one.
TEST(HistoryWords, EveryPhraseHasItsOwnFixedWord) {
    const auto isWord = [](const std::string& word) {
        return !word.empty() &&
               word.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == std::string::npos;
    };
    std::set<std::string> results;
    for (const history::ImageResult result :
         {history::ImageResult::Completed, history::ImageResult::RefusedWrite,
          history::ImageResult::HeaderNeverThrough, history::ImageResult::Unplug,
          history::ImageResult::Stall, history::ImageResult::Drain,
          history::ImageResult::Stopped}) {
        const std::string word = history::ImageResultId(result);
        SCOPED_TRACE(history::ImageResultName(result));
        EXPECT_TRUE(isWord(word)) << word;
        EXPECT_TRUE(results.insert(word).second) << word << " twice";
    }
    std::set<std::string> causes;
    for (const history::EndCause cause :
         {history::EndCause::Exit, history::EndCause::Escape, history::EndCause::CloseBox,
          history::EndCause::LogOff, history::EndCause::Signal, history::EndCause::Finished,
          history::EndCause::Unknown, history::EndCause::Exited}) {
        const std::string word = history::EndCauseId(cause);
        SCOPED_TRACE(history::EndCauseName(cause));
        EXPECT_TRUE(isWord(word)) << word;
        EXPECT_TRUE(causes.insert(word).second) << word << " twice";
    }
}

#ifndef _WIN32
// The JSON of each event read by a real parser: absent values are null, every phrase has its
// word beside it, and the result carries what the images came to.
TEST(HistoryJson, AbsentValuesAreNullAndEveryPhraseHasItsWord) {
    using testing_support::EventsNamed;
    HistoryReset reset;
    std::string json;
    history::SetJsonOut([&json](std::string_view piece) { json += piece; });

    history::StartRecord start;  // no package: no label, and a size not known
    start.version = "1.0";
    start.packageName = "OrvaneUpdate";
    start.mode = 4;
    start.tempFolder = "ready";
    history::Start(start);
    history::ImageStarted(1, "FW.hdr", 4096, 3092);
    history::ImageFinished({3092, 1, 0, history::ImageResult::Completed});
    history::ImageStarted(2, "DB.hdr", 853504, 852500);
    history::ImageFinished({30740, 2, 3002, history::ImageResult::Unplug});
    history::SetEndCause(history::EndCause::Finished);
    history::End(8, 1);
    history::Result(1, "failed", "a transfer failed or an image was refused");

    const auto objects = testing_support::ParseJsonLines(json);
    ASSERT_EQ(objects.size(), 7u) << json;
    for (const auto& object : objects) EXPECT_EQ(object.count("!error"), 0u) << json;
    const auto started = EventsNamed(objects, "start");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].at("label"), "null");
    EXPECT_EQ(started[0].at("package_size"), "null");
    const auto images = EventsNamed(objects, "image-finished");
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].at("reason_id"), "\"completed\"");
    EXPECT_EQ(images[1].at("reason_id"), "\"unplug\"");
    EXPECT_EQ(images[1].at("result"), "\"failed\"");
    EXPECT_EQ(EventsNamed(objects, "image-started")[1].at("to_send"), "852500");
    const auto end = EventsNamed(objects, "end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].at("cause_id"), "\"finished\"");
    EXPECT_EQ(end[0].at("cleanup_id"), "\"files-left\"");
    EXPECT_EQ(end[0].at("cleanup"), "\"1 of 8 unpacked files could not be removed\"");
    const auto result = EventsNamed(objects, "result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].at("meaning_id"), "\"failed\"");
    EXPECT_EQ(result[0].at("images_completed"), "1");
    EXPECT_EQ(result[0].at("images_planned"), "2");
    EXPECT_EQ(result[0].at("bytes_sent"), std::to_string(3092 + 30740));
}
#endif

TEST(History, AStartWithoutAPackageSaysSoInsteadOfALabel) {
    HistoryReset reset;
    ScratchFolder folder;
    ASSERT_TRUE(history::OpenHistoryIn(folder.WithSeparator()));
    history::StartRecord start;
    start.version = "1.0";
    start.packageName = "OrvaneUpdate";
    start.tempFolder = "ready";
    history::Start(start);
    start.label = "(no package)";  // a package's label may read so
    history::Start(start);
    const std::vector<std::string> events = Events(ReadAll(folder / history::kHistoryFileName));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0],
              "start: OrvaneUpdate 1.0; package \"OrvaneUpdate\" (size unknown); no "
              "label; mode 0; temp folder ready");
    EXPECT_EQ(events[1],
              "start: OrvaneUpdate 1.0; package \"OrvaneUpdate\" (size unknown); label "
              "\"(no package)\"; mode 0; temp folder ready");
}

// The images that did not arrive are told to the console as they end; a completed or stopped
// one is not a failure to tell.
TEST(History, EachFailedImageIsHandedOnAsItEnds) {
    HistoryReset reset;
    std::vector<history::FailedImage> told;
    history::SetFailedImageOut(
        [&told](const history::FailedImage& image) { told.push_back(image); });
    struct Row {
        history::ImageResult result;
        bool told;
    };
    const Row rows[] = {
        {history::ImageResult::Completed, false},
        {history::ImageResult::Stopped, false},
        {history::ImageResult::RefusedWrite, true},
        {history::ImageResult::HeaderNeverThrough, true},
        {history::ImageResult::Unplug, true},
        {history::ImageResult::Stall, true},
        {history::ImageResult::Drain, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(history::ImageResultName(row.result));
        told.clear();
        history::ImageStarted(2, "ORV_DB.hdr", 853504, 852500);
        history::ImageFinished({30740, 0, 0, row.result});
        ASSERT_EQ(told.size(), row.told ? 1u : 0u);
        if (!row.told) continue;
        EXPECT_EQ(told[0].step, 2);
        EXPECT_EQ(told[0].entry, "ORV_DB.hdr");
        EXPECT_EQ(told[0].toSend, 852500u);
        EXPECT_EQ(told[0].outcome.bytesSent, 30740u);
        EXPECT_EQ(told[0].outcome.result, row.result);
    }
}

// The ends that skip the program's own: an exit from inside it, and the stop watchdog's. Each
// still leaves the lines that say how the run ended, once.
TEST(History, EndsThatSkipTheProgramsOwnStillSayHowTheRunEnded) {
    struct Row {
        const char* what;
        bool started;                       // the run's start was written
        bool endedAlready;                  // the window object's clean-up wrote its end
        bool forced;                        // the watchdog, rather than an exit
        bool console;                       // the console set the watchdog's result
        std::vector<std::string> expected;  // the lines after those of the run itself
    };
    const std::string exited =
        "end: by an exit from inside the program (the toolkit's when its display connection "
        "broke, or a library's); clean-up: the unpacked files removed";
    const std::string forced =
        "end: by a stop request that the window's thread did not take in time (held up in the "
        "USB library); clean-up: the unpacked files removed";
    const std::string summary = "summary: 1 of 2 images completed, 3092 bytes sent, ";
    const Row rows[] = {
        {"an exit during the run", true, false, false, false, {exited, summary}},
        {"the exit after the run's own end", true, true, false, false, {}},
        {"an exit before the run began", false, false, false, false, {}},
        {"the watchdog in a window run", true, false, true, false, {forced}},
        {"the watchdog in a console run",
         true,
         false,
         true,
         true,
         {forced, "result: exit 130 (stopped by Ctrl+C or a termination signal)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        HistoryReset reset;
        ScratchFolder folder;
        ASSERT_TRUE(history::OpenHistoryIn(folder.WithSeparator()));
        history::BeginRun();
        std::vector<std::string> expected;
        if (row.started) {
            history::StartRecord start;
            start.mode = 4;
            history::Start(start);
            history::ImageStarted(1, "FW.hdr", 4096, 3092);
            history::ImageFinished({3092, 1, 0, history::ImageResult::Completed});
            expected.push_back(summary);  // stands for the three lines of the run
        }
        if (row.endedAlready) history::End(8, 0);
        if (row.console) {
            history::SetForcedEndResult(130, "stopped by Ctrl+C or a termination signal");
        }
        if (row.forced) {
            history::NoteForcedEnd();
        } else {
            history::NoteExitEnd();
            history::NoteExitEnd();  // once
        }
        std::vector<std::string> events = Events(ReadAll(folder / history::kHistoryFileName));
        const size_t own = (row.started ? 3u : 0u) + (row.endedAlready ? 1u : 0u);
        ASSERT_GE(events.size(), own);
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(own));
        ASSERT_EQ(events.size(), row.expected.size())
            << ReadAll(folder / history::kHistoryFileName);
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].rfind(row.expected[i], 0), 0u) << events[i];
        }
    }
}

TEST(History, PastItsLimitBecomesTheOlderHistoryAndANewOneBegins) {
    HistoryReset reset;
    ScratchFolder folder;
    const std::string full(static_cast<size_t>(history::kHistoryLimitBytes), 'x');
    ASSERT_TRUE(package::WriteRawFile(folder / history::kHistoryFileName, full));
    ASSERT_TRUE(package::WriteRawFile(folder / history::kOlderHistoryFileName, "gone"));

    ASSERT_TRUE(history::OpenHistoryIn(folder.WithSeparator()));
    history::StartUpdate();

    EXPECT_EQ(ReadAll(folder / history::kOlderHistoryFileName), full);
    const std::vector<std::string> events = Events(ReadAll(folder / history::kHistoryFileName));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "Start Update");
}

TEST(History, AWriterThatFindsACutLineBeginsWithALineBreak) {
    HistoryReset reset;
    ScratchFolder folder;
    const std::string cut = "2026-12-19T03:40:37.386+00:00 [18453] start: Orvan";
    ASSERT_TRUE(package::WriteRawFile(folder / history::kHistoryFileName, cut));
    ASSERT_TRUE(history::OpenHistoryIn(folder.WithSeparator()));
    history::StartUpdate();
    history::StartUpdate();
    const std::string text = ReadAll(folder / history::kHistoryFileName);
    ASSERT_EQ(text.rfind(cut + kLineEnd, 0), 0u) << text;
    const std::vector<std::string> events = Events(text.substr(cut.size() + std::strlen(kLineEnd)));
    EXPECT_EQ(events, (std::vector<std::string>{"Start Update", "Start Update"})) << text;
}

// A line of the history as this program writes it: "<time> [<pid>] <what happened>", where
// what happened is one of events (a pattern).
std::regex WholeLine(const std::string& events) {
    return std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d \[\d+\] (?:)" +
                      events + ")");
}

// Three copies of the program at once, the history a few lines short of its limit: each line
// of every copy is kept whole, in the new history or (written before the copy learnt of the
// roll-over) in the older one, and the full history becomes the older one whole.
TEST(History, ThreeWritersAcrossTheRollOverKeepEveryLineWhole) {
    HistoryReset reset;
    ScratchFolder folder;
    std::string full;
    int oldLines = 0;
    while (full.size() < static_cast<size_t>(history::kHistoryLimitBytes) - 1500) {
        full += "2026-12-18T07:05:09.042+01:00 [7] message: \"old line " +
                std::to_string(oldLines++) + "\"" + kLineEnd;
    }
    ASSERT_TRUE(package::WriteRawFile(folder / history::kHistoryFileName, full));
    ASSERT_TRUE(package::WriteRawFile(folder / history::kOlderHistoryFileName, "the oldest"));

    constexpr int kWriters = 3;
    constexpr int kLinesEach = 300;
#ifndef _WIN32
    // Each writer says when its history is open; all begin to write when the gate opens.
    int gate[2];
    int ready[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(ready), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            ::close(ready[0]);
            char go = 0;
            if (!history::OpenHistoryIn(folder.WithSeparator()) || ::write(ready[1], "r", 1) != 1 ||
                ::read(gate[0], &go, 1) < 0) {
                ::_exit(1);
            }
            for (int i = 0; i < kLinesEach; ++i) {
                history::Message("writer " + std::to_string(w) + " line " + std::to_string(i));
            }
            ::_exit(0);
        }
        ASSERT_GT(pid, 0);
        writers.push_back(pid);
    }
    ::close(gate[0]);
    ::close(ready[1]);
    char r = 0;
    for (int w = 0; w < kWriters && ::read(ready[0], &r, 1) == 1; ++w) {
    }
    ::close(ready[0]);
    ::close(gate[1]);
    for (const pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

#else
    // Each writer is a program of its own: it says when its history is open, and all begin to
    // write when the gate (a file) appears.
    struct Writers {
        std::vector<HANDLE> processes;
        ~Writers() {
            for (HANDLE process : processes) {
                if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 1);
                CloseHandle(process);
            }
        }
    } writers;
    for (int w = 0; w < kWriters; ++w) {
        std::string line = "\"" + testing_support::WindowsPath(ORVANE_HISTORY_WRITER) + "\" \"" +
                           folder.WithSeparator() + "\" " + std::to_string(w) + " " +
                           std::to_string(kLinesEach);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process))
            << line;
        CloseHandle(process.hThread);
        writers.processes.push_back(process.hProcess);
    }
    for (int w = 0; w < kWriters; ++w) {
        // Bounded by the writer's own end: one that cannot open the history ends at once.
        while (!std::filesystem::exists(folder / ("ready-" + std::to_string(w)))) {
            ASSERT_EQ(WaitForSingleObject(writers.processes[static_cast<size_t>(w)], 1),
                      static_cast<DWORD>(WAIT_TIMEOUT))
                << "writer " << w << " ended before it opened the history";
        }
    }
    ASSERT_TRUE(package::WriteRawFile(folder / "go", ""));
    for (HANDLE process : writers.processes) {
        ASSERT_EQ(WaitForSingleObject(process, 60'000), static_cast<DWORD>(WAIT_OBJECT_0));
        DWORD code = 1;
        EXPECT_TRUE(GetExitCodeProcess(process, &code) && code == 0) << code;
    }

#endif
    const std::string older = ReadAll(folder / history::kOlderHistoryFileName);
    const std::string newer = ReadAll(folder / history::kHistoryFileName);
    EXPECT_EQ(older.rfind(full, 0), 0u) << "the full history is not the older one whole";
    const std::regex whole = WholeLine(R"re(message: "(?:old line \d+|writer \d line \d+)")re");
    std::map<std::string, int> seen;
    int kept = 0;
    int oldKept = 0;
    for (const std::string& text : {older, newer}) {
        for (const std::string& line : WholeLines(text)) {
            EXPECT_TRUE(std::regex_match(line, whole)) << line;
            if (line.find("] message: \"old line ") != std::string::npos) ++oldKept;
            const size_t body = line.find("] message: \"writer ");
            if (body == std::string::npos) continue;
            ++seen[line.substr(body + 11)];
            ++kept;
        }
    }
    EXPECT_EQ(oldKept, oldLines);
    EXPECT_EQ(kept, kWriters * kLinesEach);
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kLinesEach; ++i) {
            const std::string body =
                "\"writer " + std::to_string(w) + " line " + std::to_string(i) + "\"";
            EXPECT_EQ(seen[body], 1) << body;
        }
    }
    EXPECT_LT(newer.size(), static_cast<size_t>(history::kHistoryLimitBytes)) << "not rolled over";
    std::printf("three writers across the roll-over: %d of %d of their lines kept, %d of %d of "
                "the full history's\n",
                kept, kWriters * kLinesEach, oldKept, oldLines);
}

TEST(History, TheRunGoesOnWhenNothingCanBeWritten) {
    HistoryReset reset;
    ScratchFolder folder;
    // A folder where the history's file would be.
    ASSERT_TRUE(std::filesystem::create_directory(folder / history::kHistoryFileName));
    EXPECT_FALSE(history::OpenHistoryIn(folder.WithSeparator()));
    EXPECT_FALSE(history::OpenExtraLog(folder / "missing/run.log"));
    history::StartUpdate();
    history::NoteCrash(SIGSEGV, true);
    history::End(0, 0);
    EXPECT_TRUE(testing_support::NamesIn(folder / history::kHistoryFileName).empty());
}

TEST(History, ACrashIsNotedWithTheTimeAndTheCleanUpsOutcome) {
    HistoryReset reset;
    ScratchFolder folder;
    ASSERT_TRUE(history::OpenHistoryIn(folder.WithSeparator()));
    ASSERT_TRUE(history::OpenExtraLog(folder / "run.log"));
    history::StartUpdate();  // takes the time zone for the note
#ifdef _WIN32
    // What the exception filter and the abort handler pass.
    history::NoteCrash(static_cast<int>(0xC0000005u), true);
    const std::string firstNote = "crash: exception 0xc0000005";
    const std::string secondNote = "crash: abort()";
#else
    const std::string firstNote = "crash: signal " + std::to_string(SIGSEGV);
    const std::string secondNote = "crash: signal " + std::to_string(SIGABRT);
    history::NoteCrash(SIGSEGV, true);
#endif
    history::NoteCrash(SIGABRT, false);

    for (const std::string& file : {folder / history::kHistoryFileName, folder / "run.log"}) {
        SCOPED_TRACE(file);
        const std::string text = ReadAll(file);
        const std::vector<std::string> events = Events(text);
        ASSERT_EQ(events.size(), 3u) << text;
        EXPECT_EQ(events[1], firstNote + "; clean-up: all unpacked files removed");
        EXPECT_EQ(events[2], secondNote + "; clean-up: files were left in the temp folder");
        // The note's time has the form of every other line's, and the same day.
        const size_t second = text.find('\n') + 1;
        EXPECT_EQ(text.substr(0, 10), text.substr(second, 10)) << text;
        EXPECT_EQ(text[second + 10], 'T');
        EXPECT_EQ(text.substr(second + 23, 1) == "+" || text.substr(second + 23, 1) == "-",
                  true)
            << text;
    }
}

#ifndef _WIN32
// What may stand where the history or the --log file would be. None of them is opened for
// writing: not a FIFO (whose open would wait for a reader, or hand the lines to whoever reads),
// not a device (whose open alone may act on it), not the target of a link.
enum class Stranger { FifoWithReader, Link, DanglingLink, CharDevice, Folder };

struct StrangerRow {
    const char* name;
    Stranger stranger;
};

class SomethingElseInTheFilesPlace : public ::testing::TestWithParam<StrangerRow> {};

TEST_P(SomethingElseInTheFilesPlace, IsLeftAloneWithALineThatSaysSo) {
    const StrangerRow& row = GetParam();
    for (const bool extraLog : {false, true}) {
        SCOPED_TRACE(extraLog ? "as --log" : "as the history");
        HistoryReset reset;
        ScratchFolder folder;
        const std::string path = extraLog ? folder / "bench.log" : folder / history::kHistoryFileName;
        const std::string target = folder / "the user's file";
        ASSERT_TRUE(package::WriteRawFile(target, "kept\n"));
        int reader = -1;
        switch (row.stranger) {
            case Stranger::FifoWithReader:
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(reader, 0);
                break;
            case Stranger::Link:
                ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
                break;
            case Stranger::DanglingLink:
                ASSERT_EQ(::symlink((folder / "nothing").c_str(), path.c_str()), 0);
                break;
            case Stranger::CharDevice:
                // The null device's numbers: a node of it, made here, harms nothing when opened.
                if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
                    GTEST_SKIP() << "no right to make a device node here";
                }
                break;
            case Stranger::Folder:
                ASSERT_TRUE(std::filesystem::create_directory(path));
                break;
        }
        std::string refusal;
        const bool opened = extraLog ? history::OpenExtraLog(path, &refusal)
                                     : history::OpenHistoryIn(folder.WithSeparator(), &refusal);
        EXPECT_FALSE(opened);
        EXPECT_NE(refusal.find("not a regular file"), std::string::npos) << refusal;
        EXPECT_NE(refusal.find(path), std::string::npos) << refusal;
        EXPECT_EQ(std::count(refusal.begin(), refusal.end(), '\n'), 1) << refusal;
        history::StartUpdate();
        if (reader >= 0) {
            // A writer that opened the FIFO, even one that closed it again, leaves a hang-up.
            pollfd hangUp{reader, POLLIN, 0};
            EXPECT_EQ(::poll(&hangUp, 1, 0), 0) << "the FIFO was opened for writing";
            ::close(reader);
        }
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)) << "replaced by a file";
        EXPECT_EQ(ReadAll(target), "kept\n");
        EXPECT_FALSE(std::filesystem::exists(folder / "nothing")) << "made through the link";
    }
}

const StrangerRow kStrangers[] = {
    {"FifoThatSomeoneReads", Stranger::FifoWithReader},
    {"LinkToTheUsersFile", Stranger::Link},
    {"LinkToNothing", Stranger::DanglingLink},
    {"CharacterDevice", Stranger::CharDevice},
    {"Folder", Stranger::Folder},
};



// The child's end when it could not mount its own small file system.
constexpr int kCannotMount = 125;

// A full disk: a line that does not fit is not in the history at all, and the line after it
// (once there is room again) stands on a line of its own.
TEST(History, AFullDiskNeverJoinsTwoLines) {
    HistoryReset reset;
    ScratchFolder folder;
    const std::string disk = folder / "disk";
    ASSERT_TRUE(std::filesystem::create_directory(disk));
    const std::string copy = folder / "history as it was left";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A tmpfs of four pages, in a mount namespace of the child's own.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k,mode=0700") != 0) {
            ::_exit(kCannotMount);
        }
        if (!history::OpenHistoryIn(disk + "/")) ::_exit(1);
        history::StartUpdate();
        // The rest of the disk, filled to its last byte.
        const std::string filler = disk + "/filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(4096, 'f');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
        // Lines until the history's last page is full too, and some beyond.
        const std::string text(150, 'm');
        for (int i = 0; i < 40; ++i) history::Message(text);
        ::unlink(filler.c_str());
        history::Message("after the disk had room again");
        std::string left;
        if (!platform::ReadWholeFile(disk + "/" + history::kHistoryFileName, left) ||
            !package::WriteRawFile(copy, left)) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount) {
        GTEST_SKIP() << "no tmpfs in a private mount namespace here (root is needed)";
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::vector<std::string> lines = WholeLines(ReadAll(copy));
    ASSERT_GE(lines.size(), 3u);
    const std::regex whole = WholeLine(R"re(Start Update|message: "m{150}"|)re"
                                       R"re(message: "after the disk had room again")re");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
    EXPECT_NE(lines.back().find("] message: \"after the disk had room again\""),
              std::string::npos)
        << lines.back();
    // The disk did fill: fewer lines than were written.
    EXPECT_LT(lines.size(), 42u);
}

std::string StrangerName(const ::testing::TestParamInfo<StrangerRow>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Places, SomethingElseInTheFilesPlace, ::testing::ValuesIn(kStrangers),
                         StrangerName);
#endif

}  // namespace
