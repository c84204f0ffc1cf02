// The device image file, as far as the updater and orvane-pack read it: a 1024-byte header
// whose first byte marks the file as an image and whose second byte says whether the device
// takes it over USB, then the data part. The transfer sends the header's first 20 bytes (the
// header command) and everything from the end of the header on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace package {

inline constexpr uint32_t kImageHeaderBytes = 1024;  // the data part starts here
inline constexpr char kImageMarker = '$';            // byte 0 of every image file
inline constexpr uint32_t kImageCommandBytes = 20;   // the header command, sent first

// What the device's own images say of themselves in their header. The transfer sends these
// bytes as they are; only orvane-pack reads them, to tell a swapped or cut image.
inline constexpr size_t kImageKindOffset = 2;          // byte 2: which image it is
inline constexpr uint8_t kImageKindFirmware = 1;
inline constexpr uint8_t kImageKindDatabase = 2;
inline constexpr size_t kImageBlocksOffset = 8;        // bytes 8-9, LE: data length / 256
inline constexpr uint32_t kImageBlockBytes = 256;
inline constexpr size_t kImageZeroFrom = 16;           // bytes 16-1023 are zero

// What the first two bytes of a file say about it as an image.
enum class ImageMark {
    Image,      // byte 0 is the marker and byte 1 is not 0
    NotImage,   // byte 0 is not the marker (or the file is empty)
    NotForUsb,  // an image, but byte 1 is 0: the device does not take it over USB
};

// |head| holds the file's first bytes; one byte is enough to tell NotImage, two for the rest
// (a head of only the marker counts as Image).
inline ImageMark ReadImageMark(std::string_view head) {
    if (head.empty() || head[0] != kImageMarker) return ImageMark::NotImage;
    if (head.size() >= 2 && head[1] == '\0') return ImageMark::NotForUsb;
    return ImageMark::Image;
}

}  // namespace package
