// What the tests of the device link share: a private temp folder, the substitute USB libraries,
// image files, a fake device at the transfer's write seam, and a window on the test host.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "device/transfer.h"
#include "platform/threads.h"
#include "tests/support/test_dialog_host.h"
#include "window/orvane_update_dlg.h"

namespace device_test {

// Names the cases of a table by their name field.
struct CaseName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return info.param.name;
    }
};

// A fresh folder, removed with its contents at the end. Path() ends with the separator, as the
// window's temp folder does.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// The substitute libraries, all named KavoUSB.dll: one that answers from the environment
// (see fake_usb_library.c), one without either export, and one whose download pipe misbehaves
// (see misbehaving_usb_library.c).
enum class Library { None, Answering, NoExports, Misbehaving };
// Copies the library into folder under the USB access library's name (None: removes it).
void InstallLibrary(Library library, const std::string& folder);

// The answers of the answering library.
void SetDevicePresent(bool present);
// The file that open_file("PIPE00") creates; empty: open_file fails.
void SetPipeFile(const std::string& path);
// How the misbehaving library's pipe misbehaves: "stall", "short"; empty: unset.
void SetDriver(const std::string& mode);

// An image file of length bytes: '$', byte1, then a pattern that differs from byte to byte.
std::string MakeImage(uint32_t length, unsigned char byte1 = 1);
// What the device must receive of an image: the header command, then the data part.
std::string ExpectedOnPipe(const std::string& image);
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Open descriptors of this process, and whether a library of that name is mapped.
int OpenDescriptorCount();
bool LibraryMapped(const char* name);

// The texts that the test language file gives the slots the device link writes.
inline constexpr char kTextNotConnected[] = "USB: nicht verbunden";
inline constexpr char kTextConnected[] = "USB: verbunden";
inline constexpr char kTextDllFail[] = "USB: Bibliothek fehlt";
inline constexpr char kTextFirmwareDone[] = "Firmware fertig";
inline constexpr char kTextDatabaseDone[] = "Datenbank fertig";
inline constexpr char kTextVoiceDone[] = "Sprache fertig";
// Fills the language table from a language file with the texts above (once per process).
void FillTestLanguage();

// A device at the write seam: every attempt is recorded; an attempt fails when fails(attempt
// index over all attempts, size) says so, and otherwise moves(attempt, size) of its bytes (all by
// default; fewer for a driver that takes part of a write) go to the real pipe. The drain asks
// drains() when it is set, else the real pipe. Sleeps are recorded, not slept.
class FakeDevice {
public:
    struct Attempt {
        size_t size;   // bytes asked for
        bool ok;       // the write moved bytes, or was a write of 0 bytes that succeeded
        size_t moved;  // bytes that reached the pipe
    };
    std::function<bool(int attempt, size_t size)> fails = [](int, size_t) { return false; };
    std::function<size_t(int attempt, size_t size)> moves;
    std::function<platform::DrainResult()> drains;
    // How many drains were asked for.
    int DrainCount() const { return drains_.load(); }

    device::TransferSeams Seams();
    std::vector<Attempt> Attempts();
    std::vector<uint32_t> Sleeps();
    int AttemptCount() const { return count_.load(); }

private:
    platform::Mutex mutex_;
    std::vector<Attempt> attempts_;
    std::vector<uint32_t> sleeps_;
    std::atomic<int> count_{0};
    std::atomic<int> drains_{0};
};

// The window on the test host, with its temp folder in a scratch folder, the answering library
// installed, the device present, the pipe going to a file and the fake device at the seam.
class DeviceTest : public ::testing::Test {
protected:
    DeviceTest();
    void SetUp() override;
    void TearDown() override;
    // The notices that reached the window, by kind.
    std::vector<intptr_t> NoticeValues(uintptr_t kind) const;
    std::vector<std::string> MessageTexts() const;

    // The window's temp folder, and the folder with the file it reads its package from.
    ScratchDir dir;
    ScratchDir packageDir;
    std::string PackagePath() const { return packageDir / "update.pkg"; }
    std::string pipePath;
    FakeDevice fake;
    TestDialogHost host;
    COrvaneUpdateDlg dlg;
};

}  // namespace device_test
