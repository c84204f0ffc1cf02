/*
 * Builds the surroundings in which the device link is tested without hardware. The fixture puts a
 * substitute library in the window's temp folder and steers it through environment variables,
 * which belong to the whole process and so outlast a test unless cleared. Writes, drains and
 * sleeps of the transfer pass through the fake device's seams, which record them and may fail or
 * shorten a write before the rest goes to the real pipe. Tests then compare the pipe's file with
 * the image they made. Setup and teardown are a pair: what one installs globally, the other takes
 * back.
 */
#include "tests/device/device_test_support.h"

#ifdef _WIN32
#include "tests/win32/open_handles.h"
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/device.h"
#include "platform/file.h"
#include "window/controls.h"
#include "window/language_table.h"

namespace device_test {

#ifdef _WIN32
ScratchDir::ScratchDir() {
    // No mkdtemp: a name of this process that nothing holds yet.
    const auto base = std::filesystem::temp_directory_path();
    for (unsigned i = 0;; ++i) {
        const auto folder =
            base / ("orvane-device-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(i));
        std::error_code ec;
        // create_directory returns false without an error when the folder already exists, so a
        // taken name only leads to the next i. A real error ends the loop below, which would
        // otherwise never finish.
        if (std::filesystem::create_directory(folder, ec)) {
            path_ = folder.string() + "/";
            return;
        }
        if (ec) {
            ADD_FAILURE() << "no scratch folder: " << ec.message();
            return;
        }
    }
}

namespace {
// The fake library reads its answers with GetEnvironmentVariableA.
void SetVariable(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }
void ClearVariable(const char* name) { SetEnvironmentVariableA(name, nullptr); }
}  // namespace
#else
ScratchDir::ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "orvane-device-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern itself, so path_ can be built only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no scratch folder";
    path_ = pattern + "/";
}

namespace {
void SetVariable(const char* name, const char* value) { ::setenv(name, value, 1); }
void ClearVariable(const char* name) { ::unsetenv(name); }
}  // namespace
#endif

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void InstallLibrary(Library library, const std::string& folder) {
    const std::string target = folder + "KavoUSB.dll";
    std::error_code ec;
    // copy_file without options refuses an existing target, so the library of an earlier call must
    // go first. Having nothing to remove is no error.
    std::filesystem::remove(target, ec);
    if (library == Library::None) return;
    const char* source = library == Library::Answering   ? ORVANE_FAKE_USB_LIBRARY
                         : library == Library::NoExports ? ORVANE_FAKE_USB_NO_EXPORTS
                                                         : ORVANE_MISBEHAVING_USB;
    std::filesystem::copy_file(source, target, ec);
    ASSERT_FALSE(ec) << ec.message();
}

void SetDevicePresent(bool present) {
    if (present) {
        SetVariable("ORVANE_FAKE_DEVICE", "present");
    } else {
        ClearVariable("ORVANE_FAKE_DEVICE");
    }
}

void SetPipeFile(const std::string& path) {
    if (path.empty()) {
        ClearVariable("ORVANE_FAKE_PIPE");
    } else {
        SetVariable("ORVANE_FAKE_PIPE", path.c_str());
    }
}

void SetDriver(const std::string& mode) {
    if (mode.empty()) {
        ClearVariable("ORVANE_FAKE_DRIVER");
    } else {
        SetVariable("ORVANE_FAKE_DRIVER", mode.c_str());
    }
}

// The i / 251 term keeps the pattern from repeating every 256 bytes, so a block sent from the
// wrong offset shows up: byte 2 is 14, while byte 258 is (1806 + 1) & 0xFF = 15.
std::string MakeImage(uint32_t length, unsigned char byte1) {
    std::string image(length, '\0');
    for (uint32_t i = 0; i < length; ++i) image[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    if (length > 0) image[0] = '$';
    if (length > 1) image[1] = static_cast<char>(byte1);
    return image;
}

std::string ExpectedOnPipe(const std::string& image) {
    // The image must hold at least kImageHeaderBytes, since substr throws when it starts past the
    // end; at exactly that length only the command remains.
    return image.substr(0, device::kHeaderCommandBytes) + image.substr(device::kImageHeaderBytes);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const std::string& path) {
    std::string out;
    EXPECT_TRUE(platform::ReadWholeFile(path, out)) << path;
    return out;
}

#ifdef _WIN32
// The process's open handles stand for the descriptors, its loaded modules for the mappings.
int OpenDescriptorCount() { return testing_support::OpenHandleCount(); }

bool LibraryMapped(const char* name) { return GetModuleHandleA(name) != nullptr; }
#else
int OpenDescriptorCount() {
    int count = 0;
    // The iteration itself holds a descriptor on this folder, which is counted too. It adds the
    // same to every call, so the difference between two counts is unaffected.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

bool LibraryMapped(const char* name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // Matches any part of the line, folders in the path included, so the name should be
        // distinctive.
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}
#endif

void FillTestLanguage() {
    static bool filled = false;
    if (filled) return;
    filled = true;
    // The table keeps its texts once filled, so the file is needed only for this call.
    const ScratchDir folder;
    std::ostringstream ini;
    ini << "[VOICEMAIN]\r\n"
        << "4=" << kTextNotConnected << "\r\n"
        << "5=" << kTextConnected << "\r\n"
        << "6=" << kTextDllFail << "\r\n"
        << "10=" << kTextFirmwareDone << "\r\n"
        << "12=" << kTextDatabaseDone << "\r\n"
        << "14=" << kTextVoiceDone << "\r\n";
    WriteFile(folder / "Language.ini", ini.str());
    language::Fill(folder / "Language.ini");
}

device::TransferSeams FakeDevice::Seams() {
    device::TransferSeams seams;
    // The lambdas keep a pointer to this object, so it must outlive their use in the transfer.
    seams.write = [this](platform::DeviceHandle handle, const void* data, size_t n) {
        const int attempt = count_.load();
        platform::DeviceWriteResult r = platform::kWriteFailed;
        if (!fails(attempt, n)) {
            // The cap keeps the write inside the caller's buffer: for n = 64, a moves result of
            // 100 sends 64 bytes and a result of 10 sends 10.
            r = platform::DeviceWrite(handle, data, moves ? std::min(moves(attempt, n), n) : n);
        }
        {
            platform::MutexLock lock(mutex_);
            attempts_.push_back({n, r > 0 || (r == 0 && n == 0), r > 0 ? size_t(r) : 0});
        }
        // Raised only after the attempt is stored, so whoever reads a count of 3 finds at least 3
        // entries in Attempts().
        ++count_;
        return r;
    };
    seams.drain = [this](platform::DeviceHandle handle, uint32_t limitMs,
                         const std::function<bool()>& stopRequested) {
        ++drains_;
        return drains ? drains() : platform::DeviceDrain(handle, limitMs, stopRequested);
    };
    seams.sleep = [this](uint32_t ms) {
        platform::MutexLock lock(mutex_);
        sleeps_.push_back(ms);
    };
    return seams;
}

std::vector<FakeDevice::Attempt> FakeDevice::Attempts() {
    // The copy is made under the lock, so a test can look while another thread is still recording.
    platform::MutexLock lock(mutex_);
    return attempts_;
}

std::vector<uint32_t> FakeDevice::Sleeps() {
    platform::MutexLock lock(mutex_);
    return sleeps_;
}

// Members are initialised in the order of their declaration, so packageDir and host, declared
// ahead of dlg, are ready when it is built from them.
DeviceTest::DeviceTest() : dlg(host, PackagePath()) {}

void DeviceTest::SetUp() {
    FillTestLanguage();
    pipePath = dir / "pipe.bin";
    dlg.m_tempFolder = dir.Path();
    dlg.m_firmwareBar.Attach(&host, ids::kFirmwareBar);
    dlg.m_voiceBar.Attach(&host, ids::kVoiceBar);
    dlg.m_databaseBar.Attach(&host, ids::kDatabaseBar);
    host.SetDialog(&dlg);
    InstallLibrary(Library::Answering, dir.Path());
    SetDevicePresent(true);
    SetPipeFile(pipePath);
    device::Transfer().seams = fake.Seams();
}

void DeviceTest::TearDown() {
    host.Close();
    // The transfer is stopped before the seams are replaced, as they are shared state that it
    // calls and they point into this fixture's fake.
    dlg.StopTransfer();
    device::Transfer().seams = device::TransferSeams{};
    SetDevicePresent(false);
    SetPipeFile("");
    // SetUp never sets this variable, but a test may, and the next one in this process would
    // inherit it.
    SetDriver("");
}

std::vector<intptr_t> DeviceTest::NoticeValues(uintptr_t kind) const {
    std::vector<intptr_t> values;
    for (const auto& [k, v] : host.notices) {
        if (k == kind) values.push_back(v);
    }
    return values;
}

std::vector<std::string> DeviceTest::MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : host.messages) texts.push_back(m.text);
    return texts;
}

}  // namespace device_test
