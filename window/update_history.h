// The record of what a run did, for support and for benches: the update history (one line per
// event in plain English, whatever the package's language, appended to a file in the user's
// state folder), a copy of it in a file of the caller's choice (--log), and, for scripts, the
// same events as JSON objects (--console --json).
//
// The handlers report events with the functions below; each sink that is set up writes them.
// Nothing here ever stops, slows or changes the update: a history that cannot be written is
// left unwritten. Every function may be called on any thread; the crash note only from a
// handler of a fatal signal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace history {

// File names in the state folder: the history, and the one older history kept beside it.
inline constexpr char kHistoryFileName[] = "history.log";
inline constexpr char kOlderHistoryFileName[] = "history.1.log";
// Past this size the history becomes the older one and a new one begins.
inline constexpr int64_t kHistoryLimitBytes = 1024 * 1024;

enum class UsbState { Connected, NotConnected, LibraryMissing };

// How an image ended.
enum class ImageResult {
    Completed,
    RefusedWrite,        // a chunk failed on every attempt
    HeaderNeverThrough,  // the header command failed on every attempt
    Unplug,              // writes failed, and the device was gone at the next probe
    Stall,               // a write or the drain moved nothing for too long
    Drain,               // the bytes the system took did not leave for the device
    Stopped,             // the window closed or a stop was requested during the image
};

// What the worker knows of an image when it ends.
struct ImageOutcome {
    uint32_t bytesSent = 0;       // header command and data that the device's writes took
    uint32_t crc32 = 0;           // CRC-32 of exactly those bytes, in order
    uint32_t failedAttempts = 0;  // writes that failed or moved nothing
    ImageResult result = ImageResult::Completed;
};

// How the run ended.
// Exited: through exit, which skipped the window object's clean-up (see NoteExitEnd).
enum class EndCause { Exit, Escape, CloseBox, LogOff, Signal, Finished, Unknown, Exited };

// Every English phrase of the JSON events stands beside a fixed word of this kind (its "_id"
// field: "cause_id", "reason_id", "meaning_id", "cleanup_id"), lower case with hyphens, that a
// script can compare; the phrases may be reworded, the words stay.

struct StartRecord {
    std::string version;        // the updater's version
    std::string packageName;    // the package file's base name only
    int64_t packageSize = -1;   // -1: not known
    std::optional<std::string> label;  // the version label entry; none without a package
    int32_t mode = 0;           // the update mode
    std::string tempFolder;     // "ready", or why there is none
    // Command-line arguments that the start ignored: counted, never named, since they may hold
    // the user's paths.
    int32_t ignoredArguments = 0;
};

// --- sinks ---

// Opens the user's history (platform::UserStateFolder() + kHistoryFileName) and keeps it open
// for the process's life (so that a crash can still be noted). Two updaters may write it at
// once: each line lands whole, and the first line that finds it at kHistoryLimitBytes rolls it
// over under the file's lock (platform::AppendFile), so that the full history is kept whole as
// the older one, whichever copy gets there first. Opening never waits: anything but a regular file in the
// history's place (a FIFO, a device, a folder, a link) is left alone. False when it cannot be
// opened; the run goes on without. refusal (when given): set to the line for stderr when
// something else stands in the history's place; left as it is when the system would not give
// the file (a read-only home), which goes without a word.
bool OpenUserHistory(std::string* refusal = nullptr);
// The same in folder (ending with a separator): for tests and for OpenUserHistory.
bool OpenHistoryIn(const std::string& folder, std::string* refusal = nullptr);
// Also writes every line of this run to path (appended), opened as the history is. False when
// it cannot be opened; refusal (when given) is then set to the line for stderr that says why.
bool OpenExtraLog(const std::string& path, std::string* refusal = nullptr);
// Writes the JSON form of every event, one object and a newline per piece, to out.
void SetJsonOut(std::function<void(std::string_view)> out);
// Closes every sink (the end of a test).
void CloseAll();

// --- events ---

void Start(const StartRecord& record);
// Written only when the state differs from the last one written.
void UsbStatus(UsbState state);
void StartUpdate();
// size: the image file's; toSend: the bytes the device is to be sent of it (the header command
// and the data part).
void ImageStarted(int step, const std::string& entry, uint32_t size, uint32_t toSend);
// JSON only, once per percent.
void ImageProgress(int step, int percent);
// The image begun last has ended; its duration is counted from ImageStarted.
void ImageFinished(const ImageOutcome& outcome);
// True from ImageStarted until ImageFinished: an image whose end was not yet written.
bool ImageUnderWay();
void Message(const std::string& text);
// What ends the run, as the host learns it; the end line (written by End) names it.
void SetEndCause(EndCause cause);
// The end of the run, with the clean-up's outcome: of the unpacked files, how many could not be
// removed. Only the first call of a run writes.
void End(int unpackedFiles, int left);
// The console's outcome: its exit code, the fixed word for it and what it means, with what the
// images came to.
void Result(int exitCode, const char* meaningId, const std::string& meaning);
// The window's last line: what the images came to since BeginRun, as the console's summary
// says it.
void Summary();
// The run begins: the summaries count its time from here.
void BeginRun();
int64_t RunElapsedMs();

// An image that ended otherwise than completed or stopped, as the console tells it.
struct FailedImage {
    int step = 0;
    std::string entry;
    uint32_t toSend = 0;
    ImageOutcome outcome;
};
// Called on the thread that reports the image's end; it must not call into the history. Empty:
// nothing is called.
void SetFailedImageOut(std::function<void(const FailedImage&)> out);

// What the images of this run came to, for the summaries.
struct Totals {
    int imagesCompleted = 0;
    int imagesPlanned = 0;   // the images of the update mode that the start named
    uint64_t bytesSent = 0;  // over every image, completed or not
};
Totals RunTotals();
// "1 of 2 images completed, 61440 bytes sent, 9.4 s": the summaries' words.
std::string SummaryText(const Totals& totals, int64_t elapsedMs);

// Notes a crash in the open history: async-signal-safe (POSIX), no allocation, no lock.
// signal: POSIX the signal ("crash: signal 11"); Windows the exception's code ("crash: exception
// 0xc0000005"), or SIGABRT ("crash: abort()"). cleanedUp: the unpacked files and the folder are
// gone.
void NoteCrash(int signal, bool cleanedUp);

// Notes the end that the stop watchdog forces when the window's thread is held up: by the
// same means as NoteCrash, no allocation and no lock. After SetForcedEndResult its result line
// follows the end line.
void NoteForcedEnd();
// The exit code that the watchdog ends a console run with, and its meaning (a text that lives
// as long as the process).
void SetForcedEndResult(int exitCode, const char* meaning);

// Notes an end through exit that skipped the window object's clean-up (the toolkit ends the
// process so when its display connection breaks; a library may call exit), after the clean-up
// at exit has removed the files: the end line and the window's summary, unless the run had
// written its end already.
void NoteExitEnd();

// --- the pieces, for tests ---

// A local time as "2026-12-18T23:45:12.345+01:00".
std::string FormatTime(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, int offsetMinutes);
// 8-bit text from the package as UTF-8: valid UTF-8 stays; a byte that is not part of valid
// UTF-8 is read as Windows-1252 (the packages' code page). The history is UTF-8 throughout.
std::string Utf8FromPackageText(const std::string& text);
// Package text as it may stand in a line of the history, in quotes: control characters (C0, tab
// included, DEL, C1), the characters that reorder or break a line unseen (U+2028, U+2029,
// U+202A-U+202E, U+2066-U+2069) and the quote and backslash as visible escapes ("\x1b", "\n",
// "\u202e", "\""). Every line of the history is one line whatever it names.
std::string Quoted(const std::string& text);
// A JSON string literal of package text: UTF-8, the same characters as \u escapes.
std::string JsonString(const std::string& text);
const char* UsbStateName(UsbState state);
const char* ImageResultName(ImageResult result);
const char* EndCauseName(EndCause cause);
// The fixed words beside those phrases.
const char* ImageResultId(ImageResult result);
const char* EndCauseId(EndCause cause);

}  // namespace history
