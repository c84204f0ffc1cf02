// Numbers that the dialog templates, the window's handlers and the hosts share.
#pragma once

#include <cstdint>

namespace ids {

// Dialog templates, strings and icons.
inline constexpr int kDialogAbout = 100;
inline constexpr int kStringAboutItem = 101;  // "&About OrvaneUpdate..."
inline constexpr int kDialogMain = 102;
inline constexpr int kIconApp = 128;

// Controls of the main window.
inline constexpr int kExit = 1;  // the dialog's OK command
inline constexpr int kUsbStatus = 1000;
inline constexpr int kVoiceLabel = 1001;
inline constexpr int kDatabaseLabel = 1002;
inline constexpr int kUsbGroup = 1003;
inline constexpr int kVoiceBar = 1004;
inline constexpr int kVersionText = 1005;
inline constexpr int kEmptyText = 1006;
inline constexpr int kLogoPlaceholder = 1007;
inline constexpr int kDatabaseBar = 1008;
inline constexpr int kFirmwareBar = 1009;
inline constexpr int kStartUpdate = 1010;
inline constexpr int kFirmwareLabel = 1011;
inline constexpr int kInfoGroup = 1013;

// Each progress bar and the label above it that says what the bar shows.
struct BarLabel {
    int bar;
    int label;
};
inline constexpr BarLabel kBarLabels[] = {
    {kFirmwareBar, kFirmwareLabel},
    {kDatabaseBar, kDatabaseLabel},
    {kVoiceBar, kVoiceLabel},
};

// The About item's command in the system menu (or whatever menu a host offers instead).
inline constexpr unsigned kCommandAbout = 16;

// The presence timer: number 10, every 500 ms.
inline constexpr unsigned kTimerPresence = 10;
inline constexpr unsigned kPresencePeriodMs = 500;

// The transfer notice, WM_USER + 1, and its two kinds.
inline constexpr unsigned kMessageTransferNotice = 0x0400 + 1;
inline constexpr uintptr_t kNoticeProgress = 3;
inline constexpr uintptr_t kNoticeFinish = 5;
// Values of the finish notice: every chunk written, or the worker gave up on a chunk.
inline constexpr intptr_t kFinishComplete = 0;
inline constexpr intptr_t kFinishFailed = 1;

}  // namespace ids
