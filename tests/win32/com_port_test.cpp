// The drain of a COM port, on a pseudo-terminal that Wine maps to the port (com_port_line.py
// makes it, plays its far side and names the port in ORVANE_TEST_COM_PORT): the drain asks the
// port's output queue (ClearCommError), which is empty while the line takes what is written,
// and a line that has hung up leaves the bytes undelivered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/device.h"
#include "platform/win32/win32_api.h"

namespace {

// The port, opened as a USB library opens its device; closed at the end.
class ComPort {
public:
    ComPort() {
        const char* name = std::getenv("ORVANE_TEST_COM_PORT");
        if (name == nullptr) return;
        handle_ =
            CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~ComPort() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const { return handle_; }
    platform::DeviceHandle Device() const {
        return reinterpret_cast<platform::DeviceHandle>(handle_);
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

TEST(Win32ComPort, IsDrainedWhileItsLineTakesWhatIsWritten) {
    ComPort port;
    ASSERT_TRUE(port.Open()) << "no COM port: run through com_port_line.py";
    ASSERT_EQ(GetFileType(port.Handle()), static_cast<DWORD>(FILE_TYPE_CHAR));
    const std::string chunk(2048, 'c');
    ASSERT_EQ(platform::DeviceWrite(port.Device(), chunk.data(), chunk.size()), 2048);
    EXPECT_EQ(platform::DeviceDrain(port.Device(), 3000, [] { return false; }),
              platform::DrainResult::Drained);
}

TEST(Win32ComPort, IsUndeliveredOnceItsLineHasHungUp) {
    ComPort port;
    ASSERT_TRUE(port.Open()) << "no COM port: run through com_port_line.py";
    const std::string chunk(200, 'h');
    ASSERT_EQ(platform::DeviceWrite(port.Device(), chunk.data(), chunk.size()), 200);
    // The far side reads 100 bytes and hangs up; the port answers with an error from then on.
    // The bound only guards against a hang.
    DWORD errors = 0;
    COMSTAT status{};
    for (int i = 0; i < 500 && ClearCommError(port.Handle(), &errors, &status); ++i) Sleep(20);
    EXPECT_EQ(platform::DeviceDrain(port.Device(), 3000, [] { return false; }),
              platform::DrainResult::Undelivered);
}

}  // namespace
