// The lines under "OUTPUT_FILE_ERROR": each cause that the extractor keeps, in words that name
// the entry and say what the owner can do about it.
#include "window/unpack_failure_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/system.h"

namespace {

using package::UnpackCause;
using package::UnpackFailure;

// Sets the cause and the entry; the other fields keep the defaults of UnpackFailure until a case
// fills them. The default entry 2 shows in no expected line, because a line that has a name uses
// the name instead of the number.
UnpackFailure Failure(UnpackCause cause, int32_t entry = 2) {
    UnpackFailure f;
    f.cause = cause;
    f.entry = entry;
    return f;
}

TEST(UnpackFailureText, EachCauseNamesTheEntryAndWhy) {
    // Ends with a slash, which the expected lines leave out where they name the folder.
    const std::string folder = "/tmp/OrvaneUpdate-ab12cd/";
    UnpackFailure full = Failure(UnpackCause::kWriteFailed);
    // The expected lines get their wording from platform::SystemErrorText with the same code, so
    // they hold whatever words the system uses for it.
    full.systemError = ENOSPC;
    full.needed = 2100000;
    full.available = 400000;
    UnpackFailure fullUnknown = full;
    // Negative means the free space is not known: the line then drops both the free space and the
    // folder, and keeps "needs 2.1 MB".
    fullUnknown.available = -1;
    UnpackFailure tooLittle = Failure(UnpackCause::kTooLittleSpace, 7);
    // For this cause the number is told as the amount after which unpacking stopped, not as a
    // need.
    tooLittle.needed = 5300000;
    tooLittle.available = 912;
    UnpackFailure same = Failure(UnpackCause::kSameName, 4);
    // Appears as "entry 1", with that entry's name from the case's other field in brackets.
    same.sameAs = 1;
    UnpackFailure created = Failure(UnpackCause::kCannotCreate);
    created.systemError = EACCES;
    UnpackFailure reserve = Failure(UnpackCause::kReserveReached);
    reserve.needed = 7900000;
    // 64 << 20 is 67108864 bytes, which reads as 67.1 MB because sizes are told in powers of 1000.
    // The available bytes set below don't appear in this cause's line.
    reserve.reserve = uint64_t{64} << 20;
    reserve.available = 75000000;
    UnpackFailure read = Failure(UnpackCause::kReadFailed);
    read.systemError = EIO;
    const struct {
        const char* what;
        UnpackFailure failure;
        std::string name, other;
        std::string line;
    } cases[] = {
        {"a full disk", full, "Language.ini", "",
         "Language.ini: " + platform::SystemErrorText(ENOSPC) +
             " (needs 2.1 MB, 400.0 KB free in /tmp/OrvaneUpdate-ab12cd)"},
        {"a full disk, free space unknown", fullUnknown, "Language.ini", "",
         "Language.ini: " + platform::SystemErrorText(ENOSPC) + " (needs 2.1 MB)"},
        {"an entry that does not fit the free space", tooLittle, "DB.hdr", "",
         "DB.hdr: too little free space; stopped after 5.3 MB (912 bytes free in "
         "/tmp/OrvaneUpdate-ab12cd)"},
        {"a device name", Failure(UnpackCause::kUnsafeName), "CON.txt", "",
         "CON.txt: not a name that can be written safely (it could leave the folder, or Windows "
         "takes it for a device or changes it)"},
        {"an earlier entry's name", same, "kavousb.DLL", "KavoUSB.dll",
         "kavousb.DLL: names the same file as entry 1 (KavoUSB.dll)"},
        {"the file cannot be created", created, "FW.hdr", "",
         "FW.hdr: cannot be created: " + platform::SystemErrorText(EACCES)},
        {"the list of written files is full", Failure(UnpackCause::kTooManyFiles), "x", "",
         "x: more files than the clean-up can keep track of"},
        {"the reserve reached", reserve, "Voice.hdr", "",
         "Voice.hdr: inflates past its recorded size; stopped after 7.9 MB, before less than "
         "67.1 MB would be left free in /tmp/OrvaneUpdate-ab12cd"},
        {"the package cannot be read", read, "FW.hdr", "",
         "FW.hdr: the package could not be read: " + platform::SystemErrorText(EIO)},
        {"an entry without a name", Failure(UnpackCause::kUnsafeName, 3), "", "",
         "entry 3: not a name that can be written safely (it could leave the folder, or Windows "
         "takes it for a device or changes it)"},
        {"no folder", Failure(UnpackCause::kNoFolder, -1), "", "", "no folder to unpack into"},
    };
    // The last two cases have no name: entry 3 is then called by its number, while the missing
    // folder, with entry -1, gets no prefix at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(unpack_text::FailureLine(c.failure, c.name, c.other, folder), c.line);
    }
}

// Units step by 1000 and carry one decimal, rounded: 1049 gives 1.0 KB and 1050 gives 1.1 KB. The
// unit is chosen with the rounding in mind, so 999999 becomes 1.0 MB and not 1000.0 KB. TB is the
// last unit, so 1 << 62 keeps a long number in front of it.
TEST(UnpackFailureText, SizesReadAsPeopleWriteThem) {
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},        {1, "1 byte"},          {999, "999 bytes"},
        {1000, "1.0 KB"},      {1049, "1.0 KB"},       {1050, "1.1 KB"},
        {999949, "999.9 KB"},  {999999, "1.0 MB"},     {2100000, "2.1 MB"},
        {67108864, "67.1 MB"}, {5300000000, "5.3 GB"}, {uint64_t{1} << 62, "4611686.0 TB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(unpack_text::SizeText(c.bytes), c.text);
    }
}

}  // namespace
