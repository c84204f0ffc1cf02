/*
 * Drives the dialog's presence timer handler by hand and checks what one tick makes of the device
 * library and the device. A test chooses what the probe will find with InstallLibrary and
 * SetDevicePresent, calls OnPresenceTimer, then reads the result from the fake host's controls and
 * call log and from m_busy, m_step and m_devicePresent. Tests of whether a tick ends an update
 * first call StartFromStoppedUpdate, since its values differ from those that a reset leaves.
 */
#include <gtest/gtest.h>

#include "tests/device/device_test_support.h"
#include "window/controls.h"

namespace device_test {
namespace {

class PresenceMonitorTest : public DeviceTest {
protected:
    // The state that an update which stopped half-way leaves behind.
    void StartFromStoppedUpdate() {
        dlg.m_busy = 1;
        dlg.m_step = 2;
        dlg.m_devicePresent = 1;
        host.EnableControl(ids::kStartUpdate, false);
    }
    // Counts over the whole call log, so a test that wants a count of its own ticks needs a log
    // without earlier status writes. rfind with position 0 matches only at the start of an entry,
    // and the blank after 1000 keeps out longer ids such as 10001.
    int StatusWrites() const {
        int n = 0;
        for (const auto& call : host.calls) n += call.rfind("text 1000 ", 0) == 0 ? 1 : 0;
        return n;
    }
};

struct ProbeCase {
    const char* name;
    Library library;
    bool devicePresent;
    bool buttonEnabledBefore;
    const char* status;
    bool buttonEnabledAfter;
    int32_t present, busy;
    uint16_t step;
};

class ProbeOutcome : public PresenceMonitorTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeOutcome, WritesStatusAndFlags) {
    const ProbeCase& c = GetParam();
    InstallLibrary(c.library, dir.Path());
    SetDevicePresent(c.devicePresent);
    StartFromStoppedUpdate();
    // Must follow StartFromStoppedUpdate, which disables the button and would overwrite the case's
    // value.
    host.EnableControl(ids::kStartUpdate, c.buttonEnabledBefore);

    dlg.OnPresenceTimer(ids::kTimerPresence);

    EXPECT_EQ(host.controls[ids::kUsbStatus].text, c.status);
    EXPECT_EQ(host.controls[ids::kStartUpdate].enabled, c.buttonEnabledAfter);
    EXPECT_EQ(dlg.m_devicePresent, c.present);
    EXPECT_EQ(dlg.m_busy, c.busy);
    EXPECT_EQ(dlg.m_step, c.step);
    EXPECT_TRUE(host.messages.empty());
}

// The two library failures run with the device present, so their text and the cleared flags can
// come only from the library.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ProbeOutcome,
    ::testing::Values(
        // A missing library, or one without open_dev, lets a new update start.
        ProbeCase{"LibraryMissing", Library::None, true, false, kTextDllFail, true, 0, 0, 0},
        ProbeCase{"NoOpenDev", Library::NoExports, true, false, kTextDllFail, true, 0, 0, 0},
        // Without the device an update that stopped half-way is over.
        ProbeCase{"DeviceAbsent", Library::Answering, false, false, kTextNotConnected, true, 0, 0,
                  0},
        // A present device changes neither the update nor the button, whatever its state.
        ProbeCase{"PresentButtonDisabled", Library::Answering, true, false, kTextConnected, false,
                  1, 1, 2},
        ProbeCase{"PresentButtonEnabled", Library::Answering, true, true, kTextConnected, true, 1,
                  1, 2}),
    CaseName());

// The first tick must find the device and leave m_busy at 1; otherwise the zeros checked at the
// end would not show that the second tick looked for the library anew.
TEST_F(PresenceMonitorTest, LibraryRemovedWhileRunningShowsDllFailOnNextTick) {
    StartFromStoppedUpdate();
    dlg.OnPresenceTimer(ids::kTimerPresence);
    ASSERT_EQ(host.controls[ids::kUsbStatus].text, kTextConnected);

    InstallLibrary(Library::None, dir.Path());
    dlg.OnPresenceTimer(ids::kTimerPresence);

    EXPECT_EQ(host.controls[ids::kUsbStatus].text, kTextDllFail);
    EXPECT_EQ(dlg.m_devicePresent, 0);
    EXPECT_EQ(dlg.m_busy, 0);
    EXPECT_TRUE(host.controls[ids::kStartUpdate].enabled);
}

TEST_F(PresenceMonitorTest, DeviceComingAndGoingIsSeenOnEveryTick) {
    const struct {
        bool present;
        const char* status;
    } ticks[] = {{false, kTextNotConnected},
                 {true, kTextConnected},
                 {true, kTextConnected},
                 {false, kTextNotConnected},
                 {true, kTextConnected}};
    int n = 0;
    for (const auto& tick : ticks) {
        SCOPED_TRACE(n);
        SetDevicePresent(tick.present);
        dlg.OnPresenceTimer(ids::kTimerPresence);
        // Raised after the tick, so n is the number of ticks so far: 1 after the first, 5 after
        // the last.
        ++n;
        EXPECT_EQ(host.controls[ids::kUsbStatus].text, tick.status);
        EXPECT_EQ(dlg.m_devicePresent, tick.present ? 1 : 0);
        // The text is written on every tick, also when it has not changed.
        EXPECT_EQ(StatusWrites(), n);
    }
}

// The device is absent here, so a tick wrongly taken for the presence timer's would clear the
// flags and write to the log.
TEST_F(PresenceMonitorTest, TicksOfOtherTimersChangeNothing) {
    SetDevicePresent(false);
    StartFromStoppedUpdate();
    host.calls.clear();
    for (unsigned timer : {0u, 1u, 9u, 11u, 1000u}) {
        SCOPED_TRACE(timer);
        dlg.OnPresenceTimer(timer);
        EXPECT_TRUE(host.calls.empty());
        EXPECT_EQ(dlg.m_busy, 1);
        EXPECT_EQ(dlg.m_step, 2);
        EXPECT_EQ(dlg.m_devicePresent, 1);
    }
}

TEST_F(PresenceMonitorTest, ProbeKeepsNoLibraryLoadedAndNoHandleOpen) {
    const struct {
        Library library;
        bool present;
    } probes[] = {{Library::Answering, true},
                  {Library::Answering, false},
                  {Library::NoExports, true},
                  {Library::None, true}};
    for (const auto& probe : probes) {
        // Doubling leaves the lowest bit for the device: an odd number in a failure means present,
        // an even one absent.
        SCOPED_TRACE(static_cast<int>(probe.library) * 2 + (probe.present ? 1 : 0));
        InstallLibrary(probe.library, dir.Path());
        SetDevicePresent(probe.present);
        // Taken after the library is installed, so only the ticks can change the count; one handle
        // left open per tick would add 20.
        const int before = OpenDescriptorCount();
        for (int i = 0; i < 20; ++i) dlg.OnPresenceTimer(ids::kTimerPresence);
        EXPECT_EQ(OpenDescriptorCount(), before);
        EXPECT_FALSE(LibraryMapped("KavoUSB.dll"));
    }
}

}  // namespace
}  // namespace device_test
