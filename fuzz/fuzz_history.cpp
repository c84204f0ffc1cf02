// Hostile texts (a package's names, label and messages, the system's words) through the update
// history and the JSON events: every event must be one whole line of the history, of printable
// UTF-8 with no control character and no character that reorders or breaks a line, and one JSON
// object on a line of its own that a strict reader accepts and that gives the text back.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "tests/support/json_reader.h"
#include "window/update_history.h"
#include "window/visible_text.h"

namespace {

namespace json = testing_support::json;

// The folder of the history, made once and removed at the end of the run, also when a check
// fails (a crash of the code under test leaves at most this folder and its one file).
class Folder {
public:
    Folder() {
        // In memory where the system has it: each input writes and reads the history anew.
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(::access("/dev/shm", W_OK) == 0       ? "/dev/shm"
                            : tmp != nullptr && *tmp == '/' ? tmp
                                                            : "/tmp") +
                "/orvane-fuzz-history-XXXXXX";
        if (::mkdtemp(path_.data()) == nullptr) std::abort();
        path_ += '/';
    }
    ~Folder() { Remove(); }
    void Remove() {
        if (path_.empty()) return;
        history::CloseAll();
        ::unlink((path_ + history::kHistoryFileName).c_str());
        ::unlink((path_ + history::kOlderHistoryFileName).c_str());
        ::rmdir(path_.c_str());
        path_.clear();
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

Folder& TheFolder() {
    static Folder folder;
    return folder;
}

void Check(bool ok) {
    if (ok) return;
    TheFolder().Remove();
    std::abort();
}

// The length of the well-formed UTF-8 sequence at text[at], 0 when there is none.
size_t SequenceLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || text.size() - at < length) return 0;
    uint32_t code = lead & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    const bool shortest = length == 2 || (length == 3 && code >= 0x800) ||
                          (length == 4 && code >= 0x10000 && code <= 0x10FFFF);
    if (!shortest || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    // C1 controls and what reorders or breaks a line unseen are not fit for a line either.
    if (code <= 0x9F || text::IsHiddenLayoutCharacter(code)) return 0;
    return length;
}

// One line of the history, without its line end: "<time> [<pid>] <what>", printable UTF-8.
void CheckHistoryLine(std::string_view line) {
    Check(line.size() > 32 && line[4] == '-' && line[10] == 'T' && line[29] == ' ' &&
          line[30] == '[');
    Check(line.find("] ", 31) != std::string_view::npos);
    for (size_t at = 0; at < line.size();) {
        const auto c = static_cast<unsigned char>(line[at]);
        if (c >= 0x80) {
            const size_t length = SequenceLength(line, at);
            Check(length != 0);
            at += length;
            continue;
        }
        Check(c >= 0x20 && c != 0x7F);
        ++at;
    }
}

// Each line of text, ending with end; what stands after the last one is a failure.
std::vector<std::string_view> Lines(std::string_view text, std::string_view end) {
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t found = text.find(end, at);
        Check(found != std::string_view::npos);
        lines.push_back(text.substr(at, found - at));
        at = found + end.size();
    }
    return lines;
}

// The JSON line is an object of this event, and its field key holds text.
void CheckJson(std::string_view line, const char* event, const char* key,
               const std::string& text) {
    const std::optional<json::Value> object = json::Parse(line);
    Check(object.has_value() && object->kind == json::Value::Kind::Object);
    const json::Value* name = object->Find("event");
    Check(name != nullptr && name->text == event);
    Check(object->Find("time") != nullptr);
    if (key == nullptr) return;
    const json::Value* value = object->Find(key);
    Check(value != nullptr && value->kind == json::Value::Kind::String &&
          value->text == history::Utf8FromPackageText(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::string texts[7];
    for (std::string& text : texts) text = input.ConsumeRandomLengthString(256);

    const std::string& folder = TheFolder().Path();
    history::CloseAll();
    ::unlink((folder + history::kHistoryFileName).c_str());
    Check(history::OpenHistoryIn(folder));
    std::string out;
    history::SetJsonOut([&out](std::string_view piece) { out += piece; });

    history::StartRecord start;
    start.version = "1.0";
    start.packageName = texts[0];
    start.packageSize = 4096;
    start.label = texts[1];
    start.mode = 4;
    start.tempFolder = texts[2];
    history::Start(start);
    history::ImageStarted(1, texts[3], 2048, 1044);
    history::ImageFinished({1044, 0xcbf43926, 0, history::ImageResult::Completed});
    history::Message(texts[4]);
    // The clean-up's words are the history's own; the result's meaning carries a loader's
    // reason, which is anything.
    history::End(8, 0);
    history::Result(1, "failed", texts[5] + texts[6]);
    history::CloseAll();

    std::string written;
    Check(platform::ReadWholeFile(folder + history::kHistoryFileName, written));
    const std::vector<std::string_view> lines = Lines(written, "\n");
    Check(lines.size() == 6);
    for (const std::string_view line : lines) CheckHistoryLine(line);

    const std::vector<std::string_view> objects = Lines(out, "\n");
    Check(objects.size() == 6);
    CheckJson(objects[0], "start", "package", texts[0]);
    CheckJson(objects[0], "start", "label", texts[1]);
    CheckJson(objects[0], "start", "temp_folder", texts[2]);
    CheckJson(objects[1], "image-started", "entry", texts[3]);
    CheckJson(objects[2], "image-finished", "entry", texts[3]);
    CheckJson(objects[3], "message", "text", texts[4]);
    CheckJson(objects[4], "end", "cleanup", "8 unpacked files removed");
    CheckJson(objects[5], "result", "meaning", texts[5] + texts[6]);
    return 0;
}
