/*
 * Judges the inputs of a package and words what is wrong with them. Each check stands alone and
 * shares no state with the others: it returns its messages, and an empty result means it found
 * nothing. Stub, library and image checks work on headers or leading bytes that the caller has
 * already read, while the logo and language checks open their files by path. Refusals and warnings
 * are separate functions, and the warning functions for images and logos stay silent about a file
 * that their refusing counterpart turns down for its form. Many messages start with a verb and
 * leave it to the caller to name the input.
 */
#include "tools/pack/checks.h"

#include <algorithm>
#include <array>
#include <climits>

#include "package/format.h"
#include "package/image_format.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "tools/pack/fit_check.h"
#include "tools/pack/text_encoding.h"
#include "window/base_image.h"

namespace pack {
namespace {

// The exports the updater looks up by name (device/ loads the library from the temp folder).
constexpr std::array<std::string_view, 2> kRequiredExports = {"open_dev", "open_file"};

// The language file as the window reads it: the keys "0" to "16" of this section, each value
// kept to 127 characters.
constexpr const char* kLanguageSection = "VOICEMAIN";
constexpr int kLanguageSlots = 17;
constexpr size_t kLanguageSlotChars = 127;
// Room to see how long a value really is: values up to this length are measured exactly.
constexpr size_t kMeasureBytes = 4096;

// The name that a stdcall-decorated export carries for the plain name: "_open_dev@0" (what
// Microsoft's tools write) or "open_dev@0" (mingw without --kill-at).
bool IsDecoratedForm(std::string_view exported, std::string_view plain) {
    // For "_open_dev@0" the underscore goes first, the last '@' is then at 8, the digits are "0"
    // and the rest equals "open_dev". A name with no '@', or with nothing behind it, is not
    // decorated in this sense; "_open_dev" is therefore reported as a missing export.
    if (!exported.empty() && exported.front() == '_') exported.remove_prefix(1);
    const size_t at = exported.rfind('@');
    if (at == std::string_view::npos || at + 1 == exported.size()) return false;
    const std::string_view digits = exported.substr(at + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return exported.substr(0, at) == plain;
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// Describes the library a stub needs by changing a copy of the stub's own headers: type 3 and not
// position-independent, with class, byte order and machine kept. A 64-bit x86-64 stub gives "an
// ELF shared object, 64-bit x86-64".
std::string ElfKindWanted(const BinaryHeaders& stub) {
    BinaryHeaders wanted = stub;
    wanted.elfType = 3;
    wanted.pie = false;
    return DescribeBinary(wanted);
}

}  // namespace

// The limits in this text (1024 bytes, 127 characters, keys 0 to 16) are typed out, not built from
// the constants, so a change to a check has to be carried over here by hand.
const char kChecksHelp[] =
    "      Before writing anything, create checks every input and refuses with one line per\n"
    "      problem (exit status 1):\n"
    "        - the stub is a PE or an ELF executable and carries no package already;\n"
    "        - the library fits the stub: a PE DLL for i386 for a PE stub, an ELF shared\n"
    "          object of the stub's class, byte order and machine for an ELF stub; and it\n"
    "          exports open_dev and open_file undecorated (not _open_dev@0);\n"
    "        - every image starts with '$', its second byte is not 0, and it holds at least\n"
    "          1024 bytes; the firmware and the database image have their own number in\n"
    "          byte 2 (1 firmware, 2 database) and their data length (the file less its\n"
    "          1024-byte header) in bytes 8-9, in units of 256 bytes;\n"
    "        - the logo loads with the window's bitmap loader (not an OS/2 bitmap);\n"
    "        - every entry name is one that the updater writes (no path separators, no\n"
    "          names that Windows keeps for devices, not only dots and blanks, and for a\n"
    "          Windows stub one with a Windows-1252 form), and no two are equal when letter\n"
    "          case and the trailing dots and blanks that Windows drops are ignored.\n"
    "      Warnings, not refusals: a firmware or database image whose header is not zero\n"
    "      from byte 16 to 1023; a language file without a section \"VOICEMAIN\" holding\n"
    "      keys 0 to 16, or with a value longer than 127 characters there; a logo that the\n"
    "      update mode's controls lie over (the window draws them on top of it: the group\n"
    "      boxes stand from y 352 in the Linux window, 377 in the Windows window) or that is\n"
    "      wider than the window; and for a Windows stub, a label\n"
    "      or language value in UTF-8 with letters beyond ASCII, which the Windows window\n"
    "      reads as Windows-1252 (the warning shows what it would show).\n"
    "      --no-checks builds the package anyway (test packages) and says so on stderr.\n";

// Gives at most one message. How strict it is depends on how far the stub was read: missing
// section headers make an ELF file unreadable only at ReadDepth::Exports, not at ReadDepth::Kind.
Problems StubProblems(const BinaryHeaders& stub) {
    if (stub.format == BinaryFormat::Unknown) {
        return {"is neither a PE nor an ELF executable, so no library can be checked against it"};
    }
    if (!stub.unreadable.empty())
        return {"cannot be read as " + DescribeBinary(stub) + ": " + stub.unreadable};
    return {};
}

// Checks two things: whether the library is of the kind the stub loads, and whether it exports the
// needed names. A misfit does not stop the export check, so one run can report both. The library
// must have been read to ReadDepth::Exports, or both names would be reported as missing.
Problems LibraryProblems(const BinaryHeaders& library, const BinaryHeaders& stub) {
    Problems problems;
    if (stub.format == BinaryFormat::Pe) {
        // For a PE stub the requirement is fixed, and the stub's own machine is not compared. For
        // an ELF stub, below, the library has to match the stub's fields.
        const bool fits = library.format == BinaryFormat::Pe && library.dll && library.pe32 &&
                          library.machine == kPeMachineI386;
        if (!fits) {
            problems.push_back("is " + DescribeBinary(library) +
                               "; a Windows update executable loads a PE DLL for i386");
        }
    } else if (stub.format == BinaryFormat::Elf) {
        const bool fits = library.format == BinaryFormat::Elf && library.elfType == 3 &&
                          !library.pie && library.elfClass == stub.elfClass &&
                          library.elfData == stub.elfData && library.machine == stub.machine;
        if (!fits) {
            problems.push_back("is " + DescribeBinary(library) + "; this update executable loads " +
                               ElfKindWanted(stub));
        }
    }
    // An unrecognised file has no export list, and complaints about both names would add nothing
    // to the misfit reported above.
    if (library.format == BinaryFormat::Unknown) return problems;
    // After a fault the export list may hold only the names read before it, so looking for a name
    // there could wrongly call it missing.
    if (!library.unreadable.empty()) {
        problems.push_back("cannot be read to its exports: " + library.unreadable);
        return problems;
    }
    for (const std::string_view wanted : kRequiredExports) {
        const auto& names = library.exports;
        // The exact name is looked for first, so a library that exports both the plain and the
        // decorated form passes.
        if (std::find(names.begin(), names.end(), wanted) != names.end()) continue;
        const auto decorated = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
            return IsDecoratedForm(n, wanted);
        });
        if (decorated != names.end()) {
            problems.push_back("exports " + Quoted(wanted) + " only decorated, as " +
                               Quoted(*decorated) + " (stdcall); the updater looks up " +
                               Quoted(wanted) + " undecorated (cdecl)");
        } else {
            problems.push_back("does not export " + Quoted(wanted));
        }
    }
    return problems;
}

std::string ImageSlotName(ImageSlot slot) {
    switch (slot) {
        case ImageSlot::Firmware:
            return "firmware";
        case ImageSlot::Database:
            return "database";
        case ImageSlot::Voice:
            return "voice";
    }
    // Reached only by a value that is none of the named slots.
    return {};
}

// The head is the start of the file and size the length of the whole file. The head must hold at
// least the full header, or the kind and length checks are skipped without a message.
Problems ImageProblems(std::string_view head, uint64_t size, ImageSlot slot) {
    Problems problems;
    const package::ImageMark mark = package::ReadImageMark(head);
    // None of these cases returns, so a wrong mark and a short file are both reported. An image
    // marked NotForUsb also goes on to the kind and length checks.
    switch (mark) {
        case package::ImageMark::NotImage:
            problems.push_back(std::string("does not start with '") + package::kImageMarker +
                               "': it is not a device image (the updater would say \"No HDR "
                               "file!\")");
            break;
        case package::ImageMark::NotForUsb:
            problems.push_back(
                "has 0 as its second byte: the device does not take it over USB (the updater "
                "would say \"This file can not download by USB device\")");
            break;
        case package::ImageMark::Image:
            break;
    }
    if (size < package::kImageHeaderBytes) {
        problems.push_back("holds " + std::to_string(size) + " bytes, fewer than the " +
                           std::to_string(package::kImageHeaderBytes) +
                           "-byte header of a device image");
    }
    // What the header says of the image is worth reading only in a device image; a voice
    // image is not told apart by it.
    if (slot == ImageSlot::Voice || mark == package::ImageMark::NotImage ||
        size < package::kImageHeaderBytes || head.size() < package::kImageHeaderBytes) {
        return problems;
    }
    // Goes through unsigned char because plain char may be signed: a byte of 0x80 or more would
    // turn negative and spoil the number and the shift below. Indexing is in range because the
    // head was found to hold a full header.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(head[i]); };
    const unsigned kind = byte(package::kImageKindOffset);
    const unsigned wanted =
        slot == ImageSlot::Firmware ? package::kImageKindFirmware : package::kImageKindDatabase;
    if (kind != wanted) {
        std::string is = "marks neither a firmware (1) nor a database (2) image";
        if (kind == package::kImageKindFirmware) is = "marks a firmware image";
        if (kind == package::kImageKindDatabase) is = "marks a database image";
        problems.push_back("is sent as the " + ImageSlotName(slot) +
                           " image, but its byte 2 is " + std::to_string(kind) + ", which " +
                           is + "; the " + ImageSlotName(slot) + " image has " +
                           std::to_string(wanted) + " there (are the --image files swapped?)");
    }
    // The count is stored low byte first. Bytes 0x34 0x12 give 0x1234, or 4660 blocks; at 256
    // bytes each that is 1192960 data bytes, so with its 1024-byte header the file must be 1193984
    // bytes long.
    const uint64_t blocks = uint64_t{byte(package::kImageBlocksOffset)} |
                            uint64_t{byte(package::kImageBlocksOffset + 1)} << 8;
    const uint64_t recorded = blocks * package::kImageBlockBytes;
    // Cannot wrap below zero, since files shorter than the header have returned above.
    const uint64_t data = size - package::kImageHeaderBytes;
    // The match must be exact, so a file whose data is not a whole number of blocks is refused
    // whatever its header says.
    if (recorded != data) {
        problems.push_back("the " + ImageSlotName(slot) + " image's header records " +
                           std::to_string(recorded) + " data bytes (bytes 8-9: " +
                           std::to_string(blocks) + " x " +
                           std::to_string(package::kImageBlockBytes) + "), but the file holds " +
                           std::to_string(data) + " after its " +
                           std::to_string(package::kImageHeaderBytes) +
                           "-byte header: it is cut short, grown, or not this header's image");
    }
    return problems;
}

// Returns nothing for a head that is too short or lacks the marker, as ImageProblems deals with
// those, nor for a voice image, whose header is not judged.
Problems ImageWarnings(std::string_view head, ImageSlot slot) {
    if (slot == ImageSlot::Voice || head.size() < package::kImageHeaderBytes ||
        package::ReadImageMark(head) == package::ImageMark::NotImage) {
        return {};
    }
    // Cutting the head to the header keeps image data out of the search. The cut starts at 0, so
    // the position found is also the position in the head and can be used for the message.
    const size_t nonZero =
        head.substr(0, package::kImageHeaderBytes).find_first_not_of('\0', package::kImageZeroFrom);
    if (nonZero == std::string_view::npos) return {};
    return {"the " + ImageSlotName(slot) + " image's header is not zero from byte " +
            std::to_string(package::kImageZeroFrom) + " to " +
            std::to_string(package::kImageHeaderBytes - 1) + " as in the device's images (byte " +
            std::to_string(nonZero) + " is " +
            std::to_string(static_cast<unsigned char>(head[nonZero])) + ")"};
}

// The window's own loader decides; the file is opened again only after a refusal, to find the most
// telling reason. The tests go from the general to the particular: no BMP signature, then the OS/2
// header, then anything else the loader does not take.
Problems LogoProblems(const std::string& path) {
    CBaseImage image;
    if (image.LoadFile(path.c_str()) == 1) return {};
    // The file header (14 bytes) and the size of the info header behind it.
    std::string head;
    platform::File file;
    // A file that cannot be opened or read leaves the head empty and so ends up with the "not a
    // BMP file" message.
    if (file.OpenRead(path)) {
        head.resize(18);
        try {
            // Shrinks the head to what was really read, so its size tells the tests below whether
            // all 18 bytes are there.
            head.resize(file.Read(head.data(), head.size()));
        } catch (const platform::FileError&) {
            head.clear();
        }
    }
    if (head.compare(0, 2, "BM") != 0 || head.size() < 2) {
        return {
            "is not a BMP file (it does not start with \"BM\"): the window would show its "
            "placeholder instead"};
    }
    // The size field takes up bytes 14 to 17, so it may be read only when all 18 bytes came in. A
    // value of 12 is the length of the OS/2 info header.
    if (head.size() == 18 &&
        package::ReadLe32(reinterpret_cast<const unsigned char*>(head.data()) + 14) == 12) {
        return {
            "is an OS/2 bitmap (12-byte header), which the window's loader does not take: the "
            "window would show its placeholder instead; save it as a Windows BMP"};
    }
    return {
        "is a BMP file that the window's loader refuses (its sizes, headers or pixel format"
        "): the window would show its placeholder instead"};
}

Problems LogoWarnings(const std::string& path, int32_t mode, bool windowsWindow) {
    CBaseImage image;
    // A logo that does not load gets no warning here, because LogoProblems already reports it.
    if (image.LoadFile(path.c_str()) != 1 || image.InfoHeader() == nullptr) return {};
    const unsigned char* info = image.InfoHeader();
    // In the info header the width is at byte 4 and the height at byte 8. Both are signed, hence
    // the cast from the unsigned value.
    const auto width = static_cast<int32_t>(package::ReadLe32(info + 4));
    const auto height = static_cast<int32_t>(package::ReadLe32(info + 8));
    // A negative height is a picture stored from the top row down.
    const int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
    // The lowest 32-bit height, -2147483648, has no positive 32-bit counterpart. It is negated in
    // 64 bits to 2147483648 and then capped at 2147483647 to fit the parameter.
    std::string warning = LogoCoverWarning(
        width, static_cast<int32_t>(std::min<int64_t>(rows, INT32_MAX)), mode, windowsWindow);
    if (warning.empty()) return {};
    return {warning};
}

// Gives an empty string for plain ASCII, which reads the same in both encodings, and for bytes
// that are not valid UTF-8, which are taken to be in another encoding already. An e with an acute
// accent, for example, is the bytes C3 A9 in UTF-8, and Windows-1252 reads those as two
// characters. It does not ask which window is meant; the caller has to.
std::string Utf8TextWarning(const std::string& what, std::string_view text) {
    if (!HasHighBytes(text) || !IsUtf8(text)) return {};
    return what + " is UTF-8, which the Windows window reads as Windows-1252: it shows '" +
           Windows1252ForDisplay(text) + "'";
}

Problems LanguageWarnings(const std::string& path, bool windowsWindow) {
    // A bare file name would send the Windows lookup to the Windows folder.
    const std::string where = path.find_first_of("/\\") == std::string::npos ? "./" + path : path;
    Problems warnings;
    int found = 0;
    // One buffer serves all lookups; each result is copied out as a string before the next lookup
    // overwrites it.
    std::string value(kMeasureBytes, '\0');
    for (int slot = 0; slot < kLanguageSlots; ++slot) {
        const std::string key = std::to_string(slot);
        // Two lookups with different defaults tell a missing key from a value equal to either.
        auto lookup = [&](const char* fallback) {
            const size_t n = platform::GetProfileString(kLanguageSection, key.c_str(), fallback,
                                                        value.data(), value.size(), where);
            return std::string(value.data(), n);
        };
        const std::string first = lookup("\x01");
        // A missing key returns whatever default was passed, so it gives \x01 and then \x02 and is
        // skipped. A key that really holds \x01 gives \x01 both times and counts as found. Any
        // other first result settles it without a second lookup.
        if (first == "\x01" && lookup("\x02") == "\x02") continue;
        ++found;
        if (first.size() > kLanguageSlotChars) {
            // A result that fills the buffer, 4095 characters and the terminator, may have been
            // cut, so its true length is unknown. It is reported as "more than 4094", which holds
            // either way.
            const std::string length = first.size() >= kMeasureBytes - 1
                                           ? "more than " + std::to_string(kMeasureBytes - 2)
                                           : std::to_string(first.size());
            warnings.push_back("key " + key + " of section \"VOICEMAIN\" holds " + length +
                               " characters; the window shows only the first " +
                               std::to_string(kLanguageSlotChars));
        }
        if (windowsWindow) {
            std::string warning =
                Utf8TextWarning("key " + key + " of section \"VOICEMAIN\"", first);
            if (!warning.empty()) warnings.push_back(warning);
        }
    }
    // Warns only when not one key was found. A file with some of the keys gets no message about
    // the others.
    if (found == 0) {
        warnings.push_back(
            "has no section \"VOICEMAIN\" with any of the keys 0 to 16 (or cannot be read): the "
            "window shows its built-in English texts");
    }
    return warnings;
}

// Returns the first reason that applies, or an empty string for a good name. The particular tests
// come before the general IsSafeEntryName so that the message says what is wrong: "a/b" is told
// about its path separator. It sees one name at a time and cannot notice duplicates.
std::string NameProblem(const std::string& name) {
    if (name.size() > package::kMaxNameLength) {
        return "is longer than " + std::to_string(package::kMaxNameLength) + " bytes";
    }
    if (name.find('\0') != std::string::npos) return "holds a zero byte";
    if (name.find_first_of("/\\") != std::string::npos) return "holds a path separator";
    if (name.find(':') != std::string::npos) return "holds a drive separator ':'";
    if (package::WrittenFileName(name).empty()) {
        return "is not a plain file name: it is nothing but dots and blanks, which Windows drops";
    }
    // Catches whatever the tests above do not name, and has the last word on which names are
    // accepted.
    if (!package::IsSafeEntryName(name)) {
        return "is not a plain file name that the updater would write";
    }
    return {};
}

// The tail has to run to the very end of the file, but may be any piece of it that is long enough.
// The size is compared first because the subtraction would wrap for a shorter tail; such a tail,
// even an empty one, gives false.
bool EndsWithPackageMagic(std::string_view tail) {
    return tail.size() >= package::kPackageMagic.size() &&
           tail.substr(tail.size() - package::kPackageMagic.size()) == package::kPackageMagic;
}

}  // namespace pack
