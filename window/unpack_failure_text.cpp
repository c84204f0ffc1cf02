/*
 * Turns the failures an unpacking recorded into text for a person to read. FailureLines walks the
 * extractor's list and hands each failure, with the names it refers to and the destination folder,
 * to FailureLine, which picks the wording by cause. The small helpers render the parts: folder,
 * entry name, free space and size. Numbers that are not known are left out of the sentence rather
 * than shown as zero.
 */
#include "window/unpack_failure_text.h"

#include "platform/system.h"
#include "window/visible_text.h"

namespace unpack_text {
namespace {

// The folder as people write it: without the separator that ends it (a root keeps its own).
std::string FolderText(const std::string& folder) {
    std::string text =
        text::VisibleText(folder, text::Encoding::CodePage, text::LineBreaks::Escape);
    // A root is recognised by its length or by the colon before its separator: "/tmp/x//" becomes
    // "/tmp/x", while "/" and "C:\" stay whole. The size test also keeps the index size - 2 in
    // range.
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\') &&
           text[text.size() - 2] != ':') {
        text.pop_back();
    }
    return text;
}

// An entry's name as the package gives it, but never a control character: a name cannot start
// a line of its own, or move the cursor, where the message is printed.
std::string EntryText(int32_t index, const std::string& name) {
    return name.empty() ? "entry " + std::to_string(index)
                        : text::VisibleText(name, text::Encoding::CodePage,
                                            text::LineBreaks::Escape);
}

// " (needs 2.1 MB, 0.4 MB free in /tmp/x)", or the part of it that is known.
std::string SpaceText(uint64_t needed, int64_t available, const std::string& folder) {
    // A negative available means the free space is unknown, and needed 0 that the need is; with
    // both, nothing is added. Past this test the cast to unsigned cannot turn a negative into a
    // huge size.
    if (available < 0) return needed > 0 ? " (needs " + SizeText(needed) + ")" : "";
    std::string text = " (";
    if (needed > 0) text += "needs " + SizeText(needed) + ", ";
    return text + SizeText(static_cast<uint64_t>(available)) + " free in " + FolderText(folder) +
           ")";
}

}  // namespace

std::string SizeText(uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* const units[] = {"KB", "MB", "GB", "TB"};
    constexpr size_t kUnits = sizeof units / sizeof units[0];
    // In whole tenths of the unit, rounded half up, so that 999,999 bytes read "1.0 MB" and not
    // "1000.0 KB". Integers only: the formatted-print machinery is not worth its size here.
    uint64_t perTenth = 100;
    size_t unit = 0;
    // Compares the remainder with half a tenth instead of adding the half first, which could
    // overflow near the top of the range. 2,149,999 bytes at 100,000 a tenth give 21, remainder
    // 49,999, so "2.1 MB".
    auto tenths = [&] { return bytes / perTenth + (bytes % perTenth >= perTenth / 2 ? 1 : 0); };
    // TB is the last unit, so larger sizes keep growing in it: 10^16 bytes read "10000.0 TB".
    while (tenths() >= 10000 && unit + 1 < kUnits) {
        perTenth *= 1000;
        ++unit;
    }
    const uint64_t shown = tenths();
    return std::to_string(shown / 10) + "." + std::to_string(shown % 10) + " " + units[unit];
}

std::string FailureLine(const package::UnpackFailure& failure, const std::string& name,
                        const std::string& other, const std::string& folder) {
    using package::UnpackCause;
    const std::string entry = EntryText(failure.entry, name);
    switch (failure.cause) {
        case UnpackCause::kNoFolder:
            return "no folder to unpack into";
        case UnpackCause::kTooLittleSpace:
            // Here needed is the amount at which the unpacking stopped and already stands in the
            // sentence, so SpaceText gets 0 and adds only the free space.
            return entry + ": too little free space; stopped after " + SizeText(failure.needed) +
                   SpaceText(0, failure.available, folder);
        case UnpackCause::kUnsafeName:
            return entry +
                   ": not a name that can be written safely (it could leave the folder, or "
                   "Windows takes it for a device or changes it)";
        case UnpackCause::kSameName:
            return entry + ": names the same file as entry " + std::to_string(failure.sameAs) +
                   " (" + EntryText(failure.sameAs, other) + ")";
        case UnpackCause::kCannotCreate:
            return entry + ": cannot be created: " + platform::SystemErrorText(failure.systemError);
        case UnpackCause::kTooManyFiles:
            return entry + ": more files than the clean-up can keep track of";
        case UnpackCause::kReserveReached:
            return entry + ": inflates past its recorded size; stopped after " +
                   SizeText(failure.needed) + ", before less than " + SizeText(failure.reserve) +
                   " would be left free in " + FolderText(folder);
        case UnpackCause::kWriteFailed:
            // Tested before the general wording because free space does not explain this limit;
            // only the size needed is given, when known.
            if (platform::IsFileSizeLimit(failure.systemError)) {
                return entry + ": larger than the file size limit of this process (ulimit -f)" +
                       (failure.needed > 0 ? " (needs " + SizeText(failure.needed) + ")"
                                           : std::string());
            }
            return entry + ": " + platform::SystemErrorText(failure.systemError) +
                   SpaceText(failure.needed, failure.available, folder);
        case UnpackCause::kReadFailed:
            return entry + ": the package could not be read: " +
                   platform::SystemErrorText(failure.systemError);
        case UnpackCause::kStopped:
            return entry + ": not written, the unpacking was stopped";
        case UnpackCause::kNone:
            // With no default label, kNone and values outside the enumeration both reach the plain
            // sentence below.
            break;
    }
    return entry + ": not written";
}

std::string FailureLines(const CSelfExtractor& extractor) {
    std::string lines;
    const int32_t count = extractor.FailureCount();
    for (int32_t i = 0; i < count && i < kMaxNamedFailures; ++i) {
        const package::UnpackFailure failure = extractor.FailureAt(i);
        if (!lines.empty()) lines += "\n";
        // The sameAs entry is looked up whatever the cause, but its name enters the text only for
        // kSameName.
        lines += FailureLine(failure, extractor.EntryAt(failure.entry).name,
                             extractor.EntryAt(failure.sameAs).name, extractor.Folder());
    }
    // Here count is still the full number of failures, so those past the limit are summed up: two
    // of them add "and 2 more entries".
    if (count > kMaxNamedFailures) {
        const int32_t more = count - kMaxNamedFailures;
        lines += "\nand " + std::to_string(more) + (more == 1 ? " more entry" : " more entries");
    }
    return lines;
}

}  // namespace unpack_text
