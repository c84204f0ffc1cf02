// The language table: 17 slots of at most 127 characters, filled once from the package's
// Language.ini with a built-in English text for every slot the file does not supply.
#pragma once

#include <string>

namespace language {

inline constexpr int kSlotCount = 17;
inline constexpr int kSlotBytes = 128;

// Slot numbers by role.
enum Slot : int {
    kTitleVoice = 0,        // window title, update mode 3
    kTitleFwDb = 1,         // update mode 4
    kTitleAll = 2,          // update mode 5
    kUsbGroup = 3,
    kUsbNotConnected = 4,
    kUsbConnected = 5,
    kUsbDllFail = 6,
    kInfoGroup = 7,
    kVersionPrefix = 8,
    kFirmwareLabel = 9,
    kFirmwareDone = 10,
    kDatabaseLabel = 11,
    kDatabaseDone = 12,
    kVoiceLabel = 13,
    kVoiceDone = 14,
    kStartUpdate = 15,
    kExit = 16,
};

// The built-in English text of slot n (0 ... 16).
const char* BuiltInText(int slot);
// The current text of slot n (0 ... 16); empty before the table is filled.
const char* Text(int slot);
// Fills every slot from the language file at path (section "VOICEMAIN", keys "0" ... "16"),
// with the built-in texts as defaults. Also used by tests to fill the table anew.
void Fill(const std::string& path);
// The name joined to the temp folder: ".\Language.ini" on Windows, "Language.ini" elsewhere.
const char* FileNameInTempFolder();

}  // namespace language
