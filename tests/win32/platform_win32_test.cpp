// The Windows side of platform/: share modes, the temp folder, the profile lookup, libraries,
// device writes and palettes, checked against the system itself.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>

#include "platform/console.h"
#include "platform/device.h"
#include "platform/file.h"
#include "platform/library.h"
#include "platform/palette.h"
#include "platform/profile.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "platform/win32/win32_api.h"

namespace {

// A fresh folder under the temp folder, removed with what is in it.
class ScratchFolder {
public:
    ScratchFolder() {
        char base[MAX_PATH];
        GetTempPathA(sizeof base, base);
        path_ = std::string(base) + "orvane-win32-test-" + std::to_string(GetCurrentProcessId()) +
                "-" + std::to_string(counter_++) + "\\";
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~ScratchFolder() {
        WIN32_FIND_DATAA found;
        HANDLE h = FindFirstFileA((path_ + "*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileA((path_ + found.cFileName).c_str());
            } while (FindNextFileA(h, &found));
            FindClose(h);
        }
        RemoveDirectoryA(path_.c_str());
    }
    std::string File(const std::string& name, const std::string& content) const {
        const std::string p = path_ + name;
        platform::File f;
        EXPECT_TRUE(f.CreateWrite(p));
        f.Write(content.data(), content.size());
        return p;
    }
    const std::string& Path() const { return path_; }

private:
    static inline int counter_ = 0;
    std::string path_;
};

bool CanOpen(const std::string& path, DWORD access) {
    HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// While the updater holds a file open, other openers get exactly what its share mode allows: the
// logo is locked against everybody, an image only against writers.
TEST(Win32File, ShareModesDecideWhatOthersMayOpen) {
    struct Case {
        platform::Share share;
        bool othersRead;
        bool othersWrite;
    };
    const Case cases[] = {
        {platform::Share::ReadWrite, true, true},
        {platform::Share::Read, true, false},
        {platform::Share::None, false, false},
    };
    ScratchFolder folder;
    const std::string path = folder.File("shared.bin", "content");
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.share));
        platform::File f;
        ASSERT_TRUE(f.OpenRead(path, c.share));
        EXPECT_EQ(CanOpen(path, GENERIC_READ), c.othersRead);
        EXPECT_EQ(CanOpen(path, GENERIC_WRITE), c.othersWrite);
        f.Close();
        EXPECT_TRUE(CanOpen(path, GENERIC_READ | GENERIC_WRITE)) << "closed file still locked";
    }
}

TEST(Win32File, ReadSeekAndSizeOfAnOpenFile) {
    ScratchFolder folder;
    const std::string path = folder.File("data.bin", "0123456789");
    platform::File f;
    ASSERT_TRUE(f.OpenRead(path));
    EXPECT_EQ(f.Size(), 10);
    f.SeekFromEnd(3);
    char buffer[8] = {};
    EXPECT_EQ(f.Read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "789");
    f.Seek(2);
    EXPECT_EQ(f.Read(buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "23");
    EXPECT_THROW(f.Seek(-1), platform::FileError);
    EXPECT_THROW(f.SeekFromEnd(11), platform::FileError);
}

TEST(Win32File, FailuresOfAnOpenFileAreThrown) {
    ScratchFolder folder;
    platform::File f;
    ASSERT_TRUE(f.CreateWrite(folder.Path() + "write-only.bin"));
    char buffer[4];
    // The file was opened for writing only, so the system refuses the read.
    EXPECT_THROW(f.Read(buffer, sizeof buffer), platform::FileError);
}

TEST(Win32File, CreateTruncatesAndDeleteReportsMissingFiles) {
    ScratchFolder folder;
    const std::string path = folder.File("again.bin", "a longer first content");
    folder.File("again.bin", "short");
    std::string content;
    ASSERT_TRUE(platform::ReadWholeFile(path, content));
    EXPECT_EQ(content, "short");
    EXPECT_TRUE(platform::DeleteFile(path));
    EXPECT_FALSE(platform::DeleteFile(path));
    platform::File f;
    EXPECT_FALSE(f.OpenRead(path));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(f.CreateWrite(folder.Path() + "no-such-folder\\x.bin"));
}

TEST(Win32System, TempFolderRule) {
    const std::string longPath(4095, 'x');
    struct Case {
        uint32_t length;
        const char* buffer;
        std::string expected;
    };
    const Case cases[] = {
        {0, "", "C:\\"},                          // the query failed
        {4096, "", "C:\\"},                       // it needs a larger buffer
        {5000, "", "C:\\"},
        {8, "D:\\Temp\\", "D:\\Temp\\"},
        {4095, longPath.c_str(), longPath},  // the longest path that fits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(platform::TempFolderFromQuery(c.length, c.buffer), c.expected);
    }
    char buffer[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof buffer, buffer);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(platform::TempFolder(), std::string(buffer, n));
    EXPECT_EQ(platform::TempFolder().back(), '\\');
}

TEST(Win32System, OwnExecutableIsThisProgram) {
    const std::string self = platform::OwnExecutablePath();
    ASSERT_GT(self.size(), 4u);
    EXPECT_EQ(_stricmp(self.substr(self.size() - 4).c_str(), ".exe"), 0) << self;
    EXPECT_NE(GetFileAttributesA(self.c_str()), INVALID_FILE_ATTRIBUTES) << self;
}

TEST(Win32Profile, ValueFallbackAndCut) {
    ScratchFolder folder;
    const std::string path =
        folder.File("Language.ini", "[MAIN]\r\n3=main\r\n[VOICEMAIN]\r\n3=USB-Port\r\n4=\r\n"
                                    "5=abcdefghij");
    struct Case {
        const char* section;
        const char* key;
        size_t size;
        std::string expected;
    };
    const Case cases[] = {
        {"VOICEMAIN", "3", 128, "USB-Port"},
        {"VOICEMAIN", "4", 128, ""},  // present but empty: no fallback
        {"VOICEMAIN", "6", 128, "fallback"},
        {"OTHER", "3", 128, "fallback"},
        {"VOICEMAIN", "5", 6, "abcde"},  // cut to size - 1
        {"VOICEMAIN", "6", 4, "fal"},    // the fallback is cut the same way
        {"VOICEMAIN", "5", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + " size " + std::to_string(c.size));
        char buffer[128];
        std::fill(std::begin(buffer), std::end(buffer), '#');
        const size_t n = platform::GetProfileString(c.section, c.key, "fallback", buffer, c.size,
                                                    path);
        EXPECT_EQ(std::string(buffer), c.expected);
        EXPECT_EQ(n, c.expected.size());
    }
    char buffer[16];
    platform::GetProfileString("VOICEMAIN", "3", "none", buffer, sizeof buffer,
                               folder.Path() + "missing.ini");
    EXPECT_STREQ(buffer, "none");
}

TEST(Win32Library, LoadFindAndUnload) {
    char system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
    platform::LibraryHandle library = platform::LoadLibraryAt(std::string(system) +
                                                              "\\kernel32.dll");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(platform::FindExport(library, "GetTickCount"),
              reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                     "GetTickCount")));
    EXPECT_EQ(platform::FindExport(library, "open_dev"), nullptr);
    platform::UnloadLibrary(library);
    EXPECT_EQ(platform::FindExport(nullptr, "GetTickCount"), nullptr);

    ScratchFolder folder;
    EXPECT_EQ(platform::LoadLibraryAt(folder.Path() + "KavoUSB.dll"), nullptr);
    // A file that is not a library does not load either.
    EXPECT_EQ(platform::LoadLibraryAt(folder.File("KavoUSB.dll", "not a library")), nullptr);
}

TEST(Win32Device, WritesReachTheHandleAndCloseReleasesIt) {
    ScratchFolder folder;
    const std::string path = folder.Path() + "pipe.bin";
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const auto handle = reinterpret_cast<platform::DeviceHandle>(h);
    EXPECT_EQ(platform::DeviceWrite(handle, "header", 6), static_cast<ptrdiff_t>(6));
    EXPECT_EQ(platform::DeviceWrite(handle, "", 0),
              static_cast<ptrdiff_t>(0));  // a write of 0 bytes succeeds
    EXPECT_EQ(platform::DeviceWrite(handle, "data", 4), static_cast<ptrdiff_t>(4));
    platform::DeviceClose(handle);
    std::string content;
    ASSERT_TRUE(platform::ReadWholeFile(path, content));  // no longer locked: it was closed
    EXPECT_EQ(content, "headerdata");
    EXPECT_EQ(platform::DeviceWrite(platform::kInvalidDevice, "x", 1), platform::kWriteFailed);
}

// A pipe with a buffer of its own, both ends closed at the end: the read end (the pipe's
// server) stands for the device, the write end is opened with read and write access, as a USB
// access library opens a device's pipe.
struct PipePair {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    PipePair() {
        static int count = 0;
        const std::string name = "\\\\.\\pipe\\orvane-device-test-" +
                                 std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(count++);
        read = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                1024, 1024, 0, nullptr);
        EXPECT_NE(read, INVALID_HANDLE_VALUE);
        write = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(write, INVALID_HANDLE_VALUE);
    }
    ~PipePair() {
        CloseReadEnd();
        if (write != nullptr) CloseHandle(write);
    }
    void CloseReadEnd() {
        if (read != nullptr) CloseHandle(read);
        read = nullptr;
    }
    platform::DeviceHandle Device() const {
        return reinterpret_cast<platform::DeviceHandle>(write);
    }
    // Fills the pipe without blocking: until a non-blocking write moves nothing.
    void Fill() {
        DWORD noWait = PIPE_NOWAIT, wait = PIPE_WAIT;
        ASSERT_TRUE(SetNamedPipeHandleState(write, &noWait, nullptr, nullptr));
        const std::string chunk(512, 'f');
        for (int i = 0; i < 100000; ++i) {
            if (platform::DeviceWrite(Device(), chunk.data(), chunk.size()) <= 0) break;
        }
        ASSERT_TRUE(SetNamedPipeHandleState(write, &wait, nullptr, nullptr));
    }
};

TEST(Win32Device, ANonBlockingPipeThatIsFullMovesNothing) {
    PipePair pipe;
    pipe.Fill();
    DWORD noWait = PIPE_NOWAIT;
    ASSERT_TRUE(SetNamedPipeHandleState(pipe.write, &noWait, nullptr, nullptr));
    // The system reports success with 0 bytes written: the count, not the success, tells.
    EXPECT_EQ(platform::DeviceWrite(pipe.Device(), "more", 4), 0);
}

enum class PipePeer { ReadsAll, NeverReads, ClosesUnread };

struct Win32DrainCase {
    const char* name;
    PipePeer peer;
    platform::DrainResult result;
};

class Win32Drain : public ::testing::TestWithParam<Win32DrainCase> {};

TEST_P(Win32Drain, FlushesThePipeUntilTheOtherEndHasReadIt) {
    const Win32DrainCase& c = GetParam();
    PipePair pipe;
    const std::string chunk(200, 'd');
    ASSERT_EQ(platform::DeviceWrite(pipe.Device(), chunk.data(), chunk.size()), 200);
    if (c.peer == PipePeer::ReadsAll) {
        char buffer[256];
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(pipe.read, buffer, sizeof buffer, &n, nullptr));
        ASSERT_EQ(n, 200u);
    }
    if (c.peer == PipePeer::ClosesUnread) pipe.CloseReadEnd();

    // A short bound: a peer that never reads is given up on once it has passed.
    EXPECT_EQ(platform::DeviceDrain(pipe.Device(), 200, [] { return false; }), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, Win32Drain,
    ::testing::Values(
        Win32DrainCase{"ReadToTheEnd", PipePeer::ReadsAll, platform::DrainResult::Drained},
        Win32DrainCase{"NeverRead", PipePeer::NeverReads, platform::DrainResult::Undelivered},
        Win32DrainCase{"ClosedUnread", PipePeer::ClosesUnread, platform::DrainResult::Undelivered}),
    [](const ::testing::TestParamInfo<Win32DrainCase>& param) { return param.param.name; });

TEST(Win32Device, AFileIsDrainedAndAStopRequestEndsTheDrainAtOnce) {
    ScratchFolder folder;
    HANDLE file = CreateFileA((folder.Path() + "device.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const auto handle = reinterpret_cast<platform::DeviceHandle>(file);
    ASSERT_EQ(platform::DeviceWrite(handle, "data", 4), 4);
    EXPECT_EQ(platform::DeviceDrain(handle, 1000, [] { return false; }),
              platform::DrainResult::Drained);
    EXPECT_EQ(platform::DeviceDrain(handle, 1000, [] { return true; }),
              platform::DrainResult::Stopped);
    platform::DeviceClose(handle);
}

// A write blocked on a pipe that nobody reads returns when another thread interrupts it.
TEST(Win32Device, InterruptEndsAWriteThatBlocks) {
    PipePair pipe;
    pipe.Fill();
    platform::DeviceWriterThread writer;
    std::atomic<bool> ready{false};
    std::atomic<bool> done{false};
    platform::DeviceWriteResult result = 0;
    platform::Thread thread;
    ASSERT_TRUE(thread.Start([&] {
        writer = platform::DeviceWriterThread::Current();
        ready = true;
        const std::string chunk(2048, 'w');
        result = platform::DeviceWrite(pipe.Device(), chunk.data(), chunk.size());
        done = true;
    }));
    while (!ready) Sleep(1);
    // Interrupts that come before the write blocks are lost, so they are repeated; the bound
    // only guards against a hang.
    for (int i = 0; i < 500 && !done; ++i) {
        writer.Interrupt();
        Sleep(20);
    }
    const bool interrupted = done;
    if (!interrupted) pipe.CloseReadEnd();  // frees the writer, so that the test ends
    thread.Join();
    EXPECT_TRUE(interrupted);
    EXPECT_LT(result, 2048);
}

TEST(Win32Palette, RecordBecomesASystemPalette) {
    // Version 0x300, two entries, each red, green, blue, flags.
    const unsigned char record[] = {0x00, 0x03, 0x02, 0x00, 10, 20, 30, 0, 200, 100, 50, 0};
    void* palette = platform::CreatePlatformPalette(record);
    ASSERT_NE(palette, nullptr);
    PALETTEENTRY entries[2] = {};
    ASSERT_EQ(GetPaletteEntries(static_cast<HPALETTE>(palette), 0, 2, entries), 2u);
    EXPECT_EQ(entries[0].peRed, 10);
    EXPECT_EQ(entries[0].peGreen, 20);
    EXPECT_EQ(entries[0].peBlue, 30);
    EXPECT_EQ(entries[1].peRed, 200);
    EXPECT_EQ(entries[1].peBlue, 50);
    platform::DeletePlatformPalette(palette);
    platform::DeletePlatformPalette(nullptr);  // nothing to delete
}

// The package's texts are Windows-1252; a console that shows code page 850 (Western Europe's
// OEM code page) must be given the same letters in its own bytes.
TEST(ConsoleText, AnsiTextIsConvertedToTheConsolesCodePage) {
    // U+00DC is 0x9A in code page 850; the euro sign is not in it.
    EXPECT_EQ(platform::ConvertCodePage("Firmware-\xDC" "bertragung \x80", 1252, 850),
              "Firmware-\x9A" "bertragung ?");
    EXPECT_EQ(platform::ConvertCodePage("Firmware-\xDC" "bertragung", 1252, 1252),
              "Firmware-\xDC" "bertragung");
    EXPECT_EQ(platform::ConvertCodePage("USB : O (Verbunden)", 1252, 850), "USB : O (Verbunden)");
}

}  // namespace

// The package's name rules take COM and LPT followed by the bytes B9, B2 or B3 for devices: in
// Windows-1252, the ANSI code page of the updater's users, those bytes are the superscript
// digits one, two and three, which Windows reads as the digits of COM1-3 and LPT1-3. On Windows
// such a name opens the device and makes no file; Wine 8 does not know them and makes one.
TEST(Win32Names, SuperscriptDeviceDigitsAreTheseBytesOfWindows1252) {
    const std::pair<char, wchar_t> digits[] = {
        {'\xB9', L'\u00B9'}, {'\xB2', L'\u00B2'}, {'\xB3', L'\u00B3'}};
    const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    for (const auto& [digit, wide] : digits) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(digit)));
        wchar_t converted = 0;
        ASSERT_EQ(MultiByteToWideChar(1252, MB_ERR_INVALID_CHARS, &digit, 1, &converted, 1), 1);
        EXPECT_EQ(converted, wide);
        if (wine) continue;
        char folder[MAX_PATH] = {};
        ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
        const std::string name = std::string(folder) + "COM" + digit;
        HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        const bool madeAFile = GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES &&
                               (GetFileAttributesA(name.c_str()) & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                               DeleteFileA(name.c_str());
        EXPECT_FALSE(madeAFile) << name << " is a device on Windows";
    }
}
