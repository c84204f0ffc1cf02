// The sample files of a demonstration update package, made here from scratch: three device
// image files with deterministic pseudo-random data, a German language file, a 500 x 370 logo
// drawn by code, and a placeholder codec library. orvane-make-samples writes them; the
// end-to-end tests make the same files in their own temporary folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/format.h"

namespace samples {

// What byte 2 of an image header says the image is.
enum class ImageKind : uint8_t { Firmware = 1, Database = 2, Voice = 3 };

// Layout of an image file's header as the device expects it.
inline constexpr size_t kImageHeaderBytes = 1024;  // the data part starts here
inline constexpr size_t kImageCommandBytes = 20;   // what the updater sends of the header
inline constexpr char kImageMagic = '$';           // byte 0: this is an image file
inline constexpr uint8_t kImageUsbAllowed = 0x01;  // byte 1: not 0, may be sent over USB
inline constexpr size_t kImageKindOffset = 2;      // byte 2: the ImageKind
inline constexpr size_t kImageChecksumOffset = 4;  // bytes 4-7: sum of the data bytes, LE
inline constexpr size_t kImageBlocksOffset = 8;    // bytes 8-9: data length / 256, LE
inline constexpr size_t kImageZeroFrom = 16;       // bytes 16-1023 are zero
inline constexpr size_t kImageBlockBytes = 256;    // the unit of bytes 8-9

// Sizes of the sample images (whole files, header included). Each data part is a whole number
// of 256-byte blocks, as the header's block count requires.
inline constexpr size_t kFirmwareImageBytes = 58'368;
inline constexpr size_t kDatabaseImageBytes = 853'504;
inline constexpr size_t kVoiceImageBytes = 200'704;

// The logo: 32 bits per pixel, rows bottom-up, a 14-byte file header and a 40-byte info header.
inline constexpr int kLogoWidth = 500;
inline constexpr int kLogoHeight = 370;
inline constexpr size_t kBmpFileHeaderBytes = 14;
inline constexpr size_t kBmpInfoHeaderBytes = 40;
// Two zero bytes of padding follow the pixel rows, so the file is 740,056 bytes long, like the
// logos that vendors' packages carry.
inline constexpr size_t kLogoTrailingBytes = 2;
inline constexpr size_t kLogoFileBytes = kBmpFileHeaderBytes + kBmpInfoHeaderBytes +
                                         size_t{kLogoWidth} * kLogoHeight * 4 + kLogoTrailingBytes;

inline constexpr std::string_view kDefaultLabel = " Orvane 2026.12.18";

// File names of the samples.
inline constexpr std::string_view kFirmwareName = "ORV_FW.hdr";
inline constexpr std::string_view kDatabaseName = "ORV_DB.hdr";
inline constexpr std::string_view kVoiceName = "ORV_VOICE.hdr";
inline constexpr std::string_view kCodecName = "OrvCodec.dll";
inline constexpr std::string_view kLogoName = "OrvLogo.bmp";

// An image file of `size` bytes (at least the header, data part a multiple of 256): the header
// above, then data from a generator seeded by the kind, so the same call gives the same bytes.
// Returns an empty string when size breaks those rules.
std::string MakeImage(ImageKind kind, size_t size);

// The language file: sections MAIN (keys 0-22), OPTIONS (0-20), OPTIONSTATUS (0-3) and
// VOICEMAIN (0-12, 15, 16) with German texts; lines end in CR LF, the last one has none. One
// text carries the Windows-1252 byte 0xDC (a capital U with diaeresis), so a host shows it only
// when it decodes the file's code page.
std::string MakeLanguageFile();

// The VOICEMAIN value of slot n (0 ... 16) as the language file above holds it; empty for the
// keys that it leaves out (13 and 14).
std::string_view VoiceMainText(int slot);

// How the logo is stored: as vendors' packages carry it (32 bits, no compression), or in the
// forms that image tools write: 16-bit 5-6-5 bit fields (masks after a 40-byte header), or
// RLE8 with a 256-colour table (6 x 7 x 6 levels of red, green and blue).
enum class LogoKind { Plain32, BitFields565, Rle8 };

// The logo, a drawn picture of a speed-camera detector on a road at dusk, 500 x 370, rows
// bottom-up. Plain32 is kLogoFileBytes long; the others are as long as their rows or code.
std::string MakeLogo(LogoKind kind = LogoKind::Plain32);

// A small stand-in for the codec library that the package carries and the updater never loads.
std::string MakeCodecLibrary();

// The images that an update mode sends, in package order: 3 voice; 4 firmware, database;
// 5 firmware, database, voice. Empty for any other mode.
struct ImageSpec {
    std::string_view name;
    ImageKind kind;
    size_t size;
};
std::vector<ImageSpec> ImagesOfMode(int mode);

// One written sample: its role in the package ("image", "codec", "language", "logo") and path.
struct WrittenFile {
    std::string role;
    std::string path;
};

// Writes the images of `mode` (3, 4 or 5) and the other samples into folder, which must exist;
// `folder` is joined to each name with a '/'. Fills `written` with the files in package order
// (images, codec library, language file, logo) and returns true. Returns false, with `error`
// naming the file, when the mode is not 3, 4 or 5 or a file cannot be written.
bool WriteSamples(const std::string& folder, int mode, std::vector<WrittenFile>& written,
                  std::string& error, LogoKind logo = LogoKind::Plain32);

}  // namespace samples
