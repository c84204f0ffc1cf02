// What orvane-pack checks before it builds an update executable, and again when it verifies
// one: each input must be something the updater can use in its role. A check returns the
// problems it found as texts without a subject ("does not start with '$' ..."); the caller
// names the input or the entry in front of each. An empty list means the input is fine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pack/binary_headers.h"

namespace pack {

using Problems = std::vector<std::string>;

// The list that `orvane-pack --help` shows, one check per line.
extern const char kChecksHelp[];

// The stub (the updater's own executable, as far as it is known): its kind decides which
// libraries it can load. |headBytes| are its first bytes (kStubHeadBytes or the whole file).
// Problems: it is neither a PE nor an ELF file, or its headers cannot be read.
inline constexpr size_t kStubHeadBytes = 64 * 1024;
Problems StubProblems(const BinaryHeaders& stub);

// The USB access library for this stub: a PE stub loads a PE DLL for i386 (the updater is a
// 32-bit program); an ELF stub an ELF shared object of its own class, byte order and machine.
// Either must export open_dev and open_file undecorated, as the updater looks them up by these
// names. |library| is read from the whole library file.
Problems LibraryProblems(const BinaryHeaders& library, const BinaryHeaders& stub);

// Which image of the update an image file is sent as.
enum class ImageSlot { Firmware, Database, Voice };
std::string ImageSlotName(ImageSlot slot);  // "firmware", "database", "voice"

// A device image: byte 0 '$', byte 1 not 0, at least the whole header that the transfer sends
// from (package::kImageHeaderBytes). For the firmware and the database slot also what the
// device's images say of themselves: byte 2 names the slot (1 firmware, 2 database), and bytes
// 8-9 (little-endian) times 256 are the data length, the file's length less the header (the
// detector takes an image of any other length as a mismatch). |head| holds the file's first
// kImageHeaderBytes bytes (all of a shorter file), |size| the length of the whole image.
Problems ImageProblems(std::string_view head, uint64_t size, ImageSlot slot = ImageSlot::Voice);

// Warnings on an image of the firmware or the database slot: a header whose bytes 16-1023 are
// not zero, as they are in the device's images.
Problems ImageWarnings(std::string_view head, ImageSlot slot);

// The logo file at path must load with the window's own bitmap loader; otherwise the window
// shows its placeholder. An OS/2 bitmap (12-byte header) is named as such.
Problems LogoProblems(const std::string& path);

// Warnings for a logo that loads but does not show whole in the update mode's window (the
// Windows window's for |windowsWindow|): LogoCoverWarning.
Problems LogoWarnings(const std::string& path, int32_t mode, bool windowsWindow);

// The language file at path, read by the platform's profile lookup as the window reads it.
// Warnings, not refusals: without a "VOICEMAIN" section holding any of the keys "0" to "16" the
// window shows its built-in English texts; a value longer than 127 characters is cut. For the
// Windows window (|windowsWindow|), also each value that Utf8TextWarning finds.
Problems LanguageWarnings(const std::string& path, bool windowsWindow = false);

// Text that the Windows window shows (the label, a language file's value): valid UTF-8 with
// bytes above 127 is read as Windows-1252 there ("GerÃ¤t" for "Gerät"), while the Qt window
// shows it right. The warning, which names the text as |what| ("the label", "key 15 of section
// "VOICEMAIN"") and shows what the Windows window shows; empty for other text.
std::string Utf8TextWarning(const std::string& what, std::string_view text);

// An entry name that the updater would not write into its temp folder, or that the format
// cannot hold: why, or empty.
std::string NameProblem(const std::string& name);

// True when the bytes end with the package magic: the stub is an update executable already,
// and packing it again would nest two packages.
bool EndsWithPackageMagic(std::string_view tail);

}  // namespace pack
