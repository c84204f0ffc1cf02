// The presence monitor: every tick of the presence timer asks the USB access library whether
// the device can be opened, writes the USB status text and the device-present flag, and brings
// the window back to a state in which an update can be started whenever the device is gone.
#include "device/usb_library.h"
#include "window/controls.h"
#include "window/language_table.h"
#include "window/orvane_update_dlg.h"
#include "window/update_history.h"

void COrvaneUpdateDlg::OnPresenceTimer(unsigned timer) {
    if (timer != ids::kTimerPresence) return;

    const device::UsbCallResult probe = device::OpenDevice(m_tempFolder);
    m_usbLibraryProblem = probe.problem;
    if (probe.status == device::UsbCallStatus::Called && probe.handle != platform::kInvalidDevice) {
        // Only the answer matters; the device is not kept open between ticks.
        platform::DeviceClose(probe.handle);
        Host().SetControlText(ids::kUsbStatus, language::Text(language::kUsbConnected));
        m_devicePresent = 1;
        history::UsbStatus(history::UsbState::Connected);
        return;
    }

    const int slot = probe.status == device::UsbCallStatus::Called ? language::kUsbNotConnected
                                                                   : language::kUsbDllFail;
    Host().SetControlText(ids::kUsbStatus, language::Text(slot));
    history::UsbStatus(slot == language::kUsbNotConnected ? history::UsbState::NotConnected
                                                          : history::UsbState::LibraryMissing);
    // Without a device an update that stopped half-way can never finish: let a new one start.
    Host().EnableControl(ids::kStartUpdate, true);
    m_devicePresent = 0;
    m_busy = 0;
    m_step = 0;
}
