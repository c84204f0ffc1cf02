// A fresh, empty folder for one test, removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/system.h"

namespace testing_support {

class ScratchFolder {
public:
    ScratchFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "orvane-test";
        if (info != nullptr)
            name += std::string("-") + info->test_suite_name() + "-" + info->name();
        for (char& c : name) {
            if (c == '/' || c == '\\') c = '_';
        }
        const std::filesystem::path& base = Base();
        for (int i = 0;; ++i) {
            m_path = base / (name + "-" + std::to_string(i));
            std::error_code ec;
            if (std::filesystem::create_directory(m_path, ec)) break;
        }
    }
    ~ScratchFolder() {
        std::error_code ec;
        // Make read-only leftovers removable first.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder, without a trailing separator.
    std::string Path() const { return m_path.string(); }
    // A path inside the folder.
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    // The folder with its trailing separator, as the extractor keeps folders.
    std::string WithSeparator() const { return Path() + "/"; }

private:
    // Taken once: tests point TMPDIR at their own scratch folders, which come and go.
    static const std::filesystem::path& Base() {
        static const std::filesystem::path base = [] {
            std::error_code ec;
            auto path = std::filesystem::temp_directory_path(ec);
            return ec ? std::filesystem::path("/tmp") : path;
        }();
        return base;
    }
    std::filesystem::path m_path;
};

inline std::string ReadAll(const std::string& path) {
    std::string out;
    EXPECT_TRUE(platform::ReadWholeFile(path, out)) << path;
    return out;
}

// The names of everything directly inside folder. Throws when the folder cannot be read.
inline std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        names.insert(item.path().filename().string());
    }
    return names;
}

// The names of everything in folder but the private temp folder's lock file, which is the
// updater's own and never an entry's.
inline std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names = NamesIn(folder);
    names.erase(platform::kTempFolderLockName);
    return names;
}

inline bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(path), ec);
}

// Bytes that do not compress, so streams span several 4096-byte blocks.
inline std::string NoiseBytes(size_t n, uint32_t seed) {
    std::string out(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return out;
}

// A device image as the detector's own are made: '$', 1 (taken over USB), its kind in byte 2
// (1 firmware, 2 database, 3 voice), its data length / 256 in bytes 8-9, the rest of the
// 1024-byte header zero, then |blocks| x 256 bytes of noise.
inline std::string DeviceImage(unsigned char kind, size_t blocks, uint32_t seed) {
    std::string header(1024, '\0');
    header[0] = '$';
    header[1] = 1;
    header[2] = static_cast<char>(kind);
    header[8] = static_cast<char>(blocks & 0xFF);
    header[9] = static_cast<char>(blocks >> 8 & 0xFF);
    return header + NoiseBytes(blocks * 256, seed);
}

// The text in UTF-16 with its byte-order mark (as Notepad saves "Unicode"), little- or
// big-endian.
inline std::string Utf16(std::u16string_view text, bool bigEndian = false) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// A 2 x 2 bitmap of 24 bits per pixel: a logo that a BMP loader can take.
inline std::string TinyBitmap() {
    std::string bmp = "BM";
    auto le32 = [&bmp](uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto le16 = [&bmp](uint16_t v) {
        bmp.push_back(static_cast<char>(v & 0xFF));
        bmp.push_back(static_cast<char>(v >> 8));
    };
    const uint32_t rowBytes = 8;  // 2 pixels of 3 bytes, padded to 4
    le32(14 + 40 + 2 * rowBytes);
    le32(0);
    le32(14 + 40);
    le32(40);
    le32(2);
    le32(2);
    le16(1);
    le16(24);
    le32(0);
    le32(2 * rowBytes);
    le32(2835);
    le32(2835);
    le32(0);
    le32(0);
    for (int row = 0; row < 2; ++row) {
        bmp += std::string("\x10\x20\x30\x40\x50\x60\x00\x00", 8);
    }
    return bmp;
}

// The entries of a mode 4 update (firmware and database images of imageBytes each, German
// version prefix, a logo that loads) whose USB access library has these bytes.
inline std::vector<std::pair<std::string, std::string>> Mode4Entries(
    const std::string& libraryBytes, size_t imageBytes = 4096) {
    return {{"4", ""},
            {"FW.hdr", "$\x01" + NoiseBytes(imageBytes, 1)},
            {"DB.hdr", "$\x01" + NoiseBytes(imageBytes, 2)},
            {"KavoUSB.dll", libraryBytes},
            {"Language.ini", "[VOICEMAIN]\n8=Fassung : \n"},
            {"Logo.bmp", TinyBitmap()},
            {" Product 2026.12.18", ""}};
}

}  // namespace testing_support
