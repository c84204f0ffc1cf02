// The fixture of the orvane-pack tests: sample inputs of a mode-4 package and the create
// command line for them, run through the real tool.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "package/package_writer.h"
#include "tests/package/scratch_folder.h"
#include "tests/tools/run_command.h"

namespace pack_test {

using testing_support::CommandResult;
using testing_support::Exists;
using testing_support::NoiseBytes;
using testing_support::ReadAll;
using testing_support::RunCommand;
using testing_support::ScratchFolder;
using testing_support::SplitLines;

inline const std::string kLabel = " Product 2026.12.18";

// Windows programs and DLLs made by the mingw-w64 compiler; empty when it is missing.
inline const std::string kPeFixtures = ORVANE_PE_FIXTURES;
inline std::string PeFixture(const std::string& name) {
    return kPeFixtures + "/" + name;
}

inline CommandResult Pack(const std::vector<std::string>& args) {
    return RunCommand(ORVANE_PACK, args);
}

inline std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        names.insert(item.path().filename().string());
    }
    return names;
}

// The CRC-32 of an image as the updater sends it (bytes 0-19, then 1024 to the end) and its
// history writes it: eight lower-case hexadecimal digits.
inline std::string SentCrc(const std::string& image) {
    const std::string sent = image.substr(0, 20) + image.substr(1024);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(sent.data()),
                           static_cast<uInt>(sent.size()));
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc));
    return text;
}

inline std::string FileBytes(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(platform::ReadWholeFile(path, bytes)) << path;
    return bytes;
}

// Sample inputs of a mode-4 package, made here, and the create command line for them. The stub
// is a program of this build and the library the emulator's, so that the inputs pass the
// checks of create as a vendor's real ones do.
class PackTest : public ::testing::Test {
protected:
    void SetUp() override {
        inputs = {{"stub.exe", FileBytes(ORVANE_FIXTURE_STUB)},
                  {"firmware.hdr", testing_support::DeviceImage(1, 78, 2)},
                  {"database.hdr", testing_support::DeviceImage(2, 196, 3)},
                  {"usb_library.so", FileBytes(ORVANE_KAVOUSB)},
                  {"codec.dll", NoiseBytes(500, 4)},
                  {"german.ini", "[VOICEMAIN]\n15=Aktualisieren\n"},
                  {"logo.bmp", testing_support::TinyBitmap()}};
        for (const auto& [name, content] : inputs) {
            ASSERT_TRUE(package::WriteRawFile(in / name, content));
        }
    }
    std::string Input(const std::string& name) { return in / name; }
    // The create command line with the value of option replaced (or the option added).
    static std::vector<std::string> With(std::vector<std::string> args, const std::string& option,
                                         const std::string& value) {
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == option) {
                args[i + 1] = value;
                return args;
            }
        }
        args.push_back(option);
        args.push_back(value);
        return args;
    }
    std::string Content(const std::string& name) {
        for (const auto& [n, c] : inputs) {
            if (n == name) return c;
        }
        return {};
    }
    std::vector<std::string> CreateArgs(const std::string& out) {
        return {"create",
                "--stub",
                Input("stub.exe"),
                "--out",
                out,
                "--mode",
                "4",
                "--image",
                Input("firmware.hdr"),
                "--image",
                Input("database.hdr"),
                "--library",
                Input("usb_library.so"),
                "--file",
                Input("codec.dll"),
                "--language",
                Input("german.ini"),
                "--logo",
                Input("logo.bmp"),
                "--label",
                kLabel};
    }
    // The entries the package must hold, in order: (name, content).
    std::vector<std::pair<std::string, std::string>> ExpectedEntries() {
        return {{"4", ""},
                {"firmware.hdr", Content("firmware.hdr")},
                {"database.hdr", Content("database.hdr")},
                {"KavoUSB.dll", Content("usb_library.so")},
                {"codec.dll", Content("codec.dll")},
                {"Language.ini", Content("german.ini")},
                {"logo.bmp", Content("logo.bmp")},
                {kLabel, ""}};
    }

    std::vector<std::pair<std::string, std::string>> inputs;
    ScratchFolder in;
    ScratchFolder work;
};

}  // namespace pack_test
