#include "window/update_history.h"

#include <atomic>
#include <csignal>
#include <utility>

#include "platform/log_file.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "window/visible_text.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace history {
namespace {

// Lines end as the system's own text files do, so that its editors show them as lines.
#ifdef _WIN32
constexpr char kLineEnd[] = "\r\n";
#else
constexpr char kLineEnd[] = "\n";
#endif

int ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

// Every sink and what the lines need to know between two events. Never destroyed: a worker
// or a crash may still report after the main function has returned.
struct Sinks {
    platform::Mutex mutex;
    platform::AppendFile history;
    std::string historyPath;
    std::string olderPath;
    platform::AppendFile extra;
    std::function<void(std::string_view)> json;
    bool haveUsb = false;
    UsbState lastUsb = UsbState::NotConnected;
    EndCause cause = EndCause::Unknown;
    int lastPercent = -1;
    bool started = false;  // the run's start was written
    bool ended = false;
    Totals totals;
    std::function<void(const FailedImage&)> failedImageOut;
    // The image under way.
    int step = 0;
    bool underWay = false;
    std::string entry;
    uint32_t size = 0;
    uint32_t toSend = 0;
    uint64_t beganMs = 0;
};

Sinks& S() {
    static Sinks* sinks = new Sinks;
    return *sinks;
}

// What the crash note needs, readable without a lock: the open files' handles, the time zone
// of the last line and the line's prefix.
std::atomic<intptr_t> g_crashHistory{-1};
std::atomic<intptr_t> g_crashExtra{-1};
std::atomic<int> g_offsetMinutes{0};
std::atomic<bool> g_jsonOn{false};
// The result line of a console run that the watchdog ends: -1 for a window run, which has none.
std::atomic<int> g_forcedExitCode{-1};
std::atomic<const char*> g_forcedMeaning{nullptr};
// The images that the update mode of this run sends (3: voice; 4: firmware and database; 5: all
// three).
int ImagesOfMode(int32_t mode) {
    return mode >= 3 && mode <= 5 ? mode - 2 : 0;
}
// When the run began (BeginRun), for the summaries.
std::atomic<uint64_t> g_runBeganMs{0};

void AppendTwo(std::string& out, int value) {
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

// value in digits hexadecimal digits, lower case. (No printf: the Windows build's C runtime
// would bring its whole formatter for it.)
std::string Hex(uint32_t value, int digits) {
    std::string text(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) {
        text[static_cast<size_t>(i)] = "0123456789abcdef"[value & 0xF];
    }
    return text;
}

std::string Hex8(uint32_t value) {
    return Hex(value, 8);
}

// Milliseconds as seconds with one decimal: "9.4 s".
std::string TenthsOfSeconds(int64_t ms) {
    if (ms < 0) ms = 0;
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

// Milliseconds as seconds with three decimals: "3.196 s".
std::string Seconds(uint32_t ms) {
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 + 1000).substr(1) + " s";
}

std::string Now() {
    const platform::LocalTime t = platform::LocalTimeNow();
    g_offsetMinutes.store(t.offsetMinutes, std::memory_order_relaxed);
    return FormatTime(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond,
                      t.offsetMinutes);
}

// A line's text, piece by piece. The pieces are appended by functions of their own rather than
// by chains of operator+, whose inlined temporaries would make every event's code several times
// larger (the Windows executable is held small).
class Text {
public:
    [[gnu::noinline]] Text& operator<<(const char* piece) {
        text_.append(piece);
        return *this;
    }
    [[gnu::noinline]] Text& operator<<(const std::string& piece) {
        text_.append(piece);
        return *this;
    }
    [[gnu::noinline]] Text& operator<<(int64_t number) {
        text_.append(std::to_string(number));
        return *this;
    }
    Text& operator<<(int number) { return *this << static_cast<int64_t>(number); }
    Text& operator<<(uint32_t number) { return *this << static_cast<int64_t>(number); }
    const std::string& str() const { return text_; }

private:
    std::string text_;
};

// One line of the history: time, process, text.
[[gnu::noinline]] void Line(Sinks& s, const Text& body) {
    if (!s.history.IsOpen() && !s.extra.IsOpen()) return;
    // Package texts are quoted and escaped already; what else a line names (a folder, the
    // system's words) must not break it either.
    const std::string text =
        text::VisibleText(body.str(), text::Encoding::Utf8, text::LineBreaks::Escape);
    Text line;
    line << Now() << " [" << ProcessId() << "] " << text << kLineEnd;
    s.history.AppendLine(line.str(), {kHistoryLimitBytes, s.olderPath});
    // A roll-over may have put the history under another handle.
    g_crashHistory.store(s.history.IsOpen() ? s.history.NativeHandle() : -1);
    s.extra.AppendLine(line.str());
}

// A JSON object built field by field.
class Json {
public:
    explicit Json(const char* event) { text_ << "{\"event\":\"" << event << "\""; }
    [[gnu::noinline]] Json& Text(const char* key, const std::string& value) {
        text_ << ",\"" << key << "\":" << JsonString(value);
        return *this;
    }
    [[gnu::noinline]] Json& Number(const char* key, int64_t value) {
        text_ << ",\"" << key << "\":" << value;
        return *this;
    }
    // The text, or null when there is none.
    [[gnu::noinline]] Json& MaybeText(const char* key, const std::optional<std::string>& value) {
        return value ? Text(key, *value) : Null(key);
    }
    // The number, or null when it is negative (not known).
    [[gnu::noinline]] Json& Known(const char* key, int64_t value) {
        return value >= 0 ? Number(key, value) : Null(key);
    }
    [[gnu::noinline]] Json& Null(const char* key) {
        text_ << ",\"" << key << "\":null";
        return *this;
    }
    [[gnu::noinline]] std::string Done() {
        text_ << ",\"time\":" << JsonString(Now()) << "}\n";
        return text_.str();
    }

private:
    history::Text text_;
};

void Emit(Sinks& s, Json& json) {
    if (s.json) s.json(json.Done());
}

// The events of an image share their first fields.
Json ImageJson(const char* event, int step, const std::string& entry, uint32_t size) {
    Json json(event);
    json.Number("step", step).Text("entry", entry).Number("size", size);
    return json;
}

// The decimal digits of value, for the crash note (no allocation).
[[gnu::noinline]] char* PutNumber(char* at, int64_t value, int width) {
    char digits[20];
    int n = 0;
    if (value < 0) value = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 20);
    while (n < width) digits[n++] = '0';
    while (n > 0) *at++ = digits[--n];
    return at;
}

[[gnu::noinline]] char* PutText(char* at, const char* text) {
    while (*text != 0) *at++ = *text++;
    return at;
}

// Days since 1970-01-01 to the civil date (the proleptic Gregorian calendar).
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

std::string FormatTime(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, int offsetMinutes) {
    std::string out = std::to_string(year);
    out += '-';
    AppendTwo(out, month);
    out += '-';
    AppendTwo(out, day);
    out += 'T';
    AppendTwo(out, hour);
    out += ':';
    AppendTwo(out, minute);
    out += ':';
    AppendTwo(out, second);
    out += '.';
    out.push_back(static_cast<char>('0' + millisecond / 100 % 10));
    AppendTwo(out, millisecond % 100);
    out += offsetMinutes < 0 ? '-' : '+';
    const int distance = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    AppendTwo(out, distance / 60);
    out += ':';
    AppendTwo(out, distance % 60);
    return out;
}

std::string Utf8FromPackageText(const std::string& text) {
    // Windows-1252's 0x80-0x9F; 0 where the code page has no character (kept as U+0080 + n).
    static constexpr uint16_t kHighRow[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        // A whole, shortest UTF-8 sequence of a character stays as it is.
        size_t length = byte >= 0xC2 && byte <= 0xDF   ? 2
                        : byte >= 0xE0 && byte <= 0xEF ? 3
                        : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                       : 0;
        if (length != 0 && i + length <= n) {
            uint32_t code = byte & (0xFFu >> (length + 1));
            for (size_t k = 1; k < length && length != 0; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) length = 0;
                code = (code << 6) | (next & 0x3Fu);
            }
            const bool shortest = length == 2 || (length == 3 && code >= 0x800) ||
                                  (length == 4 && code >= 0x10000 && code <= 0x10FFFF);
            if (length != 0 && shortest && !(code >= 0xD800 && code <= 0xDFFF)) {
                out.append(text, i, length);
                i += length;
                continue;
            }
        }
        const unsigned unit = byte <= 0x9F && kHighRow[byte - 0x80] != 0 ? kHighRow[byte - 0x80]
                                                                         : byte;
        if (unit < 0x800) {
            out += static_cast<char>(0xC0 | (unit >> 6));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
        ++i;
    }
    return out;
}

namespace {

// Walks well-formed UTF-8 text and hands each control character (C0, DEL, C1), each character
// that reorders or breaks a line unseen (text::IsHiddenLayoutCharacter), the quote and the
// backslash to escape, everything else through as it stands.
template <typename Escape>
std::string EscapeControls(const std::string& utf8, Escape escape) {
    std::string out;
    out.reserve(utf8.size() + 2);
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte == 0xC2 && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {  // U+0080-U+009F, the C1 controls
                escape(out, next);
                ++i;
                continue;
            }
        }
        if (byte == 0xE2 && i + 2 < utf8.size()) {  // U+2000-U+2FFF
            const uint32_t code = 0x2000u |
                                  (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6 |
                                  (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
            if (text::IsHiddenLayoutCharacter(code)) {
                escape(out, code);
                i += 2;
                continue;
            }
        }
        if (byte < 0x20 || byte == 0x7F || byte == '"' || byte == '\\') {
            escape(out, byte);
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

}  // namespace

std::string Quoted(const std::string& text) {
    // The quote, the backslash and the line feed first, so that the escapes of the controls
    // that follow stay as they are written.
    std::string line;
    for (const char c : Utf8FromPackageText(text)) {
        if (c == '"' || c == '\\') {
            line += '\\';
            line += c;
        } else if (c == '\n') {
            line += "\\n";
        } else {
            line += c;
        }
    }
    return "\"" + text::VisibleText(line, text::Encoding::Utf8) + "\"";
}

std::string JsonString(const std::string& text) {
    return "\"" +
           EscapeControls(Utf8FromPackageText(text),
                          [](std::string& out, unsigned code) {
                              if (code == '"' || code == '\\') {
                                  out += '\\';
                                  out += static_cast<char>(code);
                              } else {
                                  out += "\\u" + Hex(code, 4);
                              }
                          }) +
           "\"";
}

const char* UsbStateName(UsbState state) {
    switch (state) {
        case UsbState::Connected:
            return "connected";
        case UsbState::NotConnected:
            return "not connected";
        case UsbState::LibraryMissing:
            return "library missing";
    }
    return "unknown";
}

const char* ImageResultName(ImageResult result) {
    switch (result) {
        case ImageResult::Completed:
            return "completed";
        case ImageResult::RefusedWrite:
            return "failed: the device refused a write on every attempt";
        case ImageResult::HeaderNeverThrough:
            return "failed: the header command never got through";
        case ImageResult::Unplug:
            return "failed: the device was unplugged";
        case ImageResult::Stall:
            return "failed: the device stopped taking bytes (stall)";
        case ImageResult::Drain:
            return "failed: written bytes never left for the device (drain)";
        case ImageResult::Stopped:
            return "stopped: the update was ended during the image";
    }
    return "unknown";
}

const char* EndCauseName(EndCause cause) {
    switch (cause) {
        case EndCause::Exit:
            return "Exit";
        case EndCause::Escape:
            return "Escape";
        case EndCause::CloseBox:
            return "close box";
        case EndCause::LogOff:
            return "log-off";
        case EndCause::Signal:
            return "signal";
        case EndCause::Finished:
            return "the update's end";
        case EndCause::Unknown:
            return "the window's end";
        case EndCause::Exited:
            return "an exit from inside the program (the toolkit's when its display connection "
                   "broke, or a library's)";
    }
    return "unknown";
}

const char* ImageResultId(ImageResult result) {
    switch (result) {
        case ImageResult::Completed:
            return "completed";
        case ImageResult::RefusedWrite:
            return "refused-write";
        case ImageResult::HeaderNeverThrough:
            return "header-never-through";
        case ImageResult::Unplug:
            return "unplug";
        case ImageResult::Stall:
            return "stall";
        case ImageResult::Drain:
            return "drain";
        case ImageResult::Stopped:
            return "stopped";
    }
    return "unknown";
}

const char* EndCauseId(EndCause cause) {
    switch (cause) {
        case EndCause::Exit:
            return "exit-button";
        case EndCause::Escape:
            return "escape";
        case EndCause::CloseBox:
            return "close-box";
        case EndCause::LogOff:
            return "log-off";
        case EndCause::Signal:
            return "signal";
        case EndCause::Finished:
            return "finished";
        case EndCause::Unknown:
            return "window-end";
        case EndCause::Exited:
            return "exit-call";
    }
    return "unknown";
}

namespace {

// Opens file at path; on a failure, what the user is told, for a refused file always and for
// one that the system would not open when that is worth saying.
bool OpenSink(platform::AppendFile& file, const std::string& path, const std::string& name,
              bool sayCannotOpen, std::string* refusal) {
    if (file.Open(path)) return true;
    if (refusal == nullptr) return false;
    const bool notAFile =
        file.LastOpenFailure() == platform::AppendFile::OpenFailure::kNotAFile;
    if (notAFile) {
        *refusal = "OrvaneUpdate: " + name +
                   ": not a regular file (a FIFO, a device, a folder or a link), so it is left "
                   "alone; the update goes on without it\n";
    } else if (sayCannotOpen) {
        *refusal = "OrvaneUpdate: " + name + ": cannot open it (" +
                   platform::SystemErrorText(file.LastOpenError()) +
                   "); the update goes on without it\n";
    }
    return false;
}

}  // namespace

bool OpenUserHistory(std::string* refusal) {
    const std::string folder = platform::UserStateFolder();
    return !folder.empty() && OpenHistoryIn(folder, refusal);
}

bool OpenHistoryIn(const std::string& folder, std::string* refusal) {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    s.historyPath = folder + kHistoryFileName;
    s.olderPath = folder + kOlderHistoryFileName;
    // A history that the system will not give (a read-only home) is left unwritten in silence;
    // something else in its place is worth a word.
    if (!OpenSink(s.history, s.historyPath, "the update history '" + s.historyPath + "'", false,
                  refusal)) {
        return false;
    }
    g_crashHistory.store(s.history.NativeHandle());
    return true;
}

bool OpenExtraLog(const std::string& path, std::string* refusal) {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    if (!OpenSink(s.extra, path, "--log '" + path + "'", true, refusal)) return false;
    g_crashExtra.store(s.extra.NativeHandle());
    return true;
}

void SetJsonOut(std::function<void(std::string_view)> out) {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    s.json = std::move(out);
    g_jsonOn.store(static_cast<bool>(s.json));
}

void CloseAll() {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    g_crashHistory.store(-1);
    g_crashExtra.store(-1);
    g_jsonOn.store(false);
    s.history.Close();
    s.extra.Close();
    s.json = nullptr;
    s.haveUsb = false;
    s.cause = EndCause::Unknown;
    s.lastPercent = -1;
    s.started = false;
    s.ended = false;
    s.totals = {};
    s.failedImageOut = nullptr;
    g_forcedExitCode.store(-1);
}

void Start(const StartRecord& r) {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    Text line;
    line << "start: OrvaneUpdate " << r.version << "; package " << Quoted(r.packageName) << " (";
    if (r.packageSize < 0) {
        line << "size unknown";
    } else {
        line << r.packageSize << " bytes";
    }
    line << "); " << (r.label ? "label " + Quoted(*r.label) : std::string("no label")) << "; mode "
         << r.mode << "; temp folder " << r.tempFolder;
    if (r.ignoredArguments > 0) {
        line << "; " << r.ignoredArguments
             << (r.ignoredArguments == 1 ? " argument ignored" : " arguments ignored");
    }
    s.totals.imagesPlanned = ImagesOfMode(r.mode);
    s.started = true;
    Line(s, line);
    Json json("start");
    json.Text("version", r.version)
        .Text("package", r.packageName)
        .Known("package_size", r.packageSize)
        .MaybeText("label", r.label)
        .Number("mode", r.mode)
        .Text("temp_folder", r.tempFolder);
    Emit(s, json);
}

void UsbStatus(UsbState state) {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    if (s.haveUsb && s.lastUsb == state) return;
    s.haveUsb = true;
    s.lastUsb = state;
    Line(s, Text() << "USB status: " << UsbStateName(state));
    Json json("usb");
    json.Text("status", UsbStateName(state));
    Emit(s, json);
}

void StartUpdate() {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    Line(s, Text() << "Start Update");
    Json json("start-update");
    Emit(s, json);
}

void ImageStarted(int step, const std::string& entry, uint32_t size, uint32_t toSend) {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    s.lastPercent = -1;
    s.step = step;
    s.underWay = true;
    s.entry = entry;
    s.size = size;
    s.toSend = toSend;
    s.beganMs = platform::MonotonicMs();
    Line(s, Text() << "image " << step << " started: " << Quoted(entry) << ", " << size
                   << " bytes");
    Json json = ImageJson("image-started", step, entry, size);
    json.Number("to_send", toSend);
    Emit(s, json);
}

void ImageProgress(int step, int percent) {
    // The transfer's hot path: nothing to do unless a script reads the JSON.
    if (!g_jsonOn.load(std::memory_order_relaxed)) return;
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    if (percent == s.lastPercent) return;
    s.lastPercent = percent;
    Json json("progress");
    json.Number("step", step).Number("percent", percent);
    Emit(s, json);
}

void ImageFinished(const ImageOutcome& o) {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    s.underWay = false;
    const auto durationMs = static_cast<uint32_t>(platform::MonotonicMs() - s.beganMs);
    s.totals.bytesSent += o.bytesSent;
    if (o.result == ImageResult::Completed) ++s.totals.imagesCompleted;
    Line(s, Text() << "image " << s.step << " finished: " << Quoted(s.entry) << ", " << s.size
                   << " bytes; " << o.bytesSent
                   // Only a completed image is known to have left the system's buffers whole.
                   << (o.result == ImageResult::Completed ? " bytes sent and delivered, CRC-32 "
                                                          : " bytes sent, CRC-32 ")
                   << Hex8(o.crc32)
                   << "; " << o.failedAttempts
                   << (o.failedAttempts == 1 ? " failed attempt; " : " failed attempts; ")
                   << Seconds(durationMs) << "; " << ImageResultName(o.result));
    Json json = ImageJson("image-finished", s.step, s.entry, s.size);
    json.Number("sent", o.bytesSent);
    if (o.result == ImageResult::Completed) {
        json.Number("delivered", o.bytesSent);
    } else {
        json.Null("delivered");
    }
    json.Text("crc32", Hex8(o.crc32))
        .Number("failed_attempts", o.failedAttempts)
        .Number("duration_ms", durationMs)
        .Text("result", o.result == ImageResult::Completed ? "completed"
                        : o.result == ImageResult::Stopped ? "stopped"
                                                           : "failed")
        .Text("reason", ImageResultName(o.result))
        .Text("reason_id", ImageResultId(o.result));
    Emit(s, json);
    if (s.failedImageOut && o.result != ImageResult::Completed &&
        o.result != ImageResult::Stopped) {
        s.failedImageOut(FailedImage{s.step, s.entry, s.toSend, o});
    }
}

void SetFailedImageOut(std::function<void(const FailedImage&)> out) {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    s.failedImageOut = std::move(out);
}

void Message(const std::string& text) {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    Line(s, Text() << "message: " << Quoted(text));
    Json json("message");
    json.Text("text", text);
    Emit(s, json);
}

void SetEndCause(EndCause cause) {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    // The first cause counts: a close box that a signal follows was still closed by the owner.
    if (s.cause == EndCause::Unknown) s.cause = cause;
}

namespace {

// The end line and event; called with the lock held.
void WriteEnd(Sinks& s, const std::string& cleanup, const char* cleanupId) {
    s.ended = true;
    Line(s, Text() << "end: by " << EndCauseName(s.cause) << "; clean-up: " << cleanup);
    Json json("end");
    json.Text("cause", EndCauseName(s.cause))
        .Text("cause_id", EndCauseId(s.cause))
        .Text("cleanup", cleanup)
        .Text("cleanup_id", cleanupId);
    Emit(s, json);
}

// The summary line; called with the lock held.
void WriteSummary(Sinks& s, int64_t elapsedMs) {
    Line(s, Text() << "summary: " << SummaryText(s.totals, elapsedMs));
}

}  // namespace

void End(int unpackedFiles, int left) {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    if (s.ended) return;
    if (left == 0) {
        WriteEnd(s, std::to_string(unpackedFiles) + " unpacked files removed", "removed");
    } else {
        WriteEnd(s,
                 std::to_string(left) + " of " + std::to_string(unpackedFiles) +
                     " unpacked files could not be removed",
                 "files-left");
    }
}

void Result(int exitCode, const char* meaningId, const std::string& meaning) {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    const Totals& t = s.totals;
    Line(s, Text() << "result: exit " << exitCode << " (" << meaning << "); " << t.imagesCompleted
                   << " of " << t.imagesPlanned << " images completed, "
                   << static_cast<int64_t>(t.bytesSent) << " bytes sent");
    Json json("result");
    json.Number("exit_code", exitCode)
        .Text("meaning", meaning)
        .Text("meaning_id", meaningId)
        .Number("images_completed", t.imagesCompleted)
        .Number("images_planned", t.imagesPlanned)
        .Number("bytes_sent", static_cast<int64_t>(t.bytesSent));
    Emit(s, json);
}

void Summary() {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    WriteSummary(s, RunElapsedMs());
}

void BeginRun() {
    g_runBeganMs.store(platform::MonotonicMs());
}

int64_t RunElapsedMs() {
    return static_cast<int64_t>(platform::MonotonicMs() - g_runBeganMs.load());
}

std::string SummaryText(const Totals& t, int64_t elapsedMs) {
    return std::to_string(t.imagesCompleted) + " of " + std::to_string(t.imagesPlanned) +
           (t.imagesPlanned == 1 ? " image" : " images") + " completed, " +
           std::to_string(t.bytesSent) + " bytes sent, " + TenthsOfSeconds(elapsedMs);
}

void NoteExitEnd() {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    if (!s.started || s.ended) return;
    s.cause = EndCause::Exited;
    WriteEnd(s, "the unpacked files removed", "removed");
    WriteSummary(s, RunElapsedMs());
}

bool ImageUnderWay() {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    return s.underWay;
}

Totals RunTotals() {
    Sinks& s = S();
    platform::MutexLock lock(s.mutex);
    return s.totals;
}

namespace {

// Writes one line without allocating or locking: its time in the zone of the last line (the C
// library's conversion may lock), the process, then what put writes.
template <typename Put>
void RawLine(Put put) {
    const intptr_t history = g_crashHistory.load();
    const intptr_t extra = g_crashExtra.load();
    if (history == -1 && extra == -1) return;
    const int offset = g_offsetMinutes.load(std::memory_order_relaxed);
    const int64_t ms = platform::UtcMillisecondsNow() + static_cast<int64_t>(offset) * 60'000;
    const int64_t secondsOfDay = ((ms / 1000) % 86400 + 86400) % 86400;
    int year = 0, month = 0, day = 0;
    CivilFromDays((ms / 1000 - secondsOfDay) / 86400, year, month, day);

    // The prefix takes at most 46 bytes; the texts are fixed and short.
    char line[256];
    char* at = line;
    at = PutNumber(at, year, 4);
    *at++ = '-';
    at = PutNumber(at, month, 2);
    *at++ = '-';
    at = PutNumber(at, day, 2);
    *at++ = 'T';
    at = PutNumber(at, secondsOfDay / 3600, 2);
    *at++ = ':';
    at = PutNumber(at, secondsOfDay / 60 % 60, 2);
    *at++ = ':';
    at = PutNumber(at, secondsOfDay % 60, 2);
    *at++ = '.';
    at = PutNumber(at, ms % 1000, 3);
    *at++ = offset < 0 ? '-' : '+';
    const int distance = offset < 0 ? -offset : offset;
    at = PutNumber(at, distance / 60, 2);
    *at++ = ':';
    at = PutNumber(at, distance % 60, 2);
    at = PutText(at, " [");
    at = PutNumber(at, ProcessId(), 1);
    at = PutText(at, "] ");
    at = put(at);
    at = PutText(at, kLineEnd);
    const size_t n = static_cast<size_t>(at - line);
    if (history != -1) platform::AppendRaw(history, line, n);
    if (extra != -1) platform::AppendRaw(extra, line, n);
}

}  // namespace

void NoteCrash(int signal, bool cleanedUp) {
    RawLine([signal, cleanedUp](char* at) {
#ifdef _WIN32
        if (signal == SIGABRT) {
            at = PutText(at, "crash: abort()");
        } else {
            at = PutText(at, "crash: exception 0x");
            for (int shift = 28; shift >= 0; shift -= 4) {
                *at++ = "0123456789abcdef"[(static_cast<unsigned>(signal) >> shift) & 0xF];
            }
        }
#else
        at = PutText(at, "crash: signal ");
        at = PutNumber(at, signal, 1);
#endif
        return PutText(at, cleanedUp ? "; clean-up: all unpacked files removed"
                                     : "; clean-up: files were left in the temp folder");
    });
}

void NoteForcedEnd() {
    RawLine([](char* at) {
        return PutText(at,
                       "end: by a stop request that the window's thread did not take in time "
                       "(held up in the USB library); clean-up: the unpacked files removed");
    });
    const int exitCode = g_forcedExitCode.load();
    const char* meaning = g_forcedMeaning.load();
    if (exitCode < 0 || meaning == nullptr) return;
    // The images' counts are the history's, which the held-up thread may hold: they are left
    // out rather than read without the lock.
    RawLine([exitCode, meaning](char* at) {
        at = PutText(at, "result: exit ");
        at = PutNumber(at, exitCode, 1);
        at = PutText(at, " (");
        at = PutText(at, meaning);
        return PutText(at, ")");
    });
}

void SetForcedEndResult(int exitCode, const char* meaning) {
    g_forcedMeaning.store(meaning);
    g_forcedExitCode.store(exitCode);
}

}  // namespace history
