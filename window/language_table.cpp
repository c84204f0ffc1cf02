// The language table and its loading from the package's language file.
#include "window/language_table.h"

#include <charconv>
#include <new>
#include <string>

#include "platform/profile.h"
#include "window/controls.h"
#include "window/orvane_update_dlg.h"

namespace language {
namespace {

// The section of the language file that holds the window's texts.
constexpr const char* kSection = "VOICEMAIN";

// One table for the whole program; all zero bytes until it is filled.
char g_slots[kSlotCount][kSlotBytes] = {};

constexpr const char* kBuiltIn[kSlotCount] = {
    "Voice Update",                    // 0 title, mode 3
    "FW and DB Update",                // 1 title, mode 4
    "FW and Voice and DB Update",      // 2 title, mode 5
    "USB",                             // 3 USB group box
    "USB : X (Not connected)",         // 4 no device
    "USB : O (connected)",             // 5 device found
    "USB : DLL load fail",             // 6 USB access library missing
    "Update Information",              // 7 information group box
    "Version :",                       // 8 version prefix
    "Firmware Update",                 // 9 firmware label
    "Firmware download is completed",  // 10
    "DB Update",                       // 11 database label
    "DB download is completed",        // 12
    "Voice Update",                    // 13 voice label
    "Voice download is completed",     // 14
    "Start Update",                    // 15
    "Exit",                            // 16
};

bool IsSlot(int slot) {
    return slot >= 0 && slot < kSlotCount;
}

}  // namespace

const char* BuiltInText(int slot) {
    return IsSlot(slot) ? kBuiltIn[slot] : "";
}

const char* Text(int slot) {
    return IsSlot(slot) ? g_slots[slot] : "";
}

void Fill(const std::string& path) {
    // All slots in one lookup, so that the file is read once and not once per slot. The key is
    // the slot number without leading zeros, so "03" is no slot's key. The keys are written
    // here, without memory of their own: a lookup that could not be started leaves no slot
    // without its built-in text.
    char keys[kSlotCount][4] = {};
    platform::ProfileRequest requests[kSlotCount];
    for (int n = 0; n < kSlotCount; ++n) {
        // to_chars, not snprintf: the Windows build's snprintf brings mingw's whole printf,
        // 30 KB and the C runtime's locale functions among its imports.
        std::to_chars(keys[n], keys[n] + sizeof keys[n] - 1, n);
        requests[n] = {keys[n], kBuiltIn[n], g_slots[n], kSlotBytes, 0};
    }
    platform::GetProfileStrings(kSection, requests, path);
}

const char* FileNameInTempFolder() {
#ifdef _WIN32
    return ".\\Language.ini";
#else
    return "Language.ini";
#endif
}

}  // namespace language

namespace {

struct ControlText {
    int control;
    int slot;
};

// The controls that take their text from the table at start-up, in the order they are written.
constexpr ControlText kControlTexts[] = {
    {ids::kUsbGroup, language::kUsbGroup},           {ids::kUsbStatus, language::kUsbNotConnected},
    {ids::kInfoGroup, language::kInfoGroup},         {ids::kVersionText, language::kVersionPrefix},
    {ids::kStartUpdate, language::kStartUpdate},     {ids::kExit, language::kExit},
    {ids::kFirmwareLabel, language::kFirmwareLabel}, {ids::kVoiceLabel, language::kVoiceLabel},
    {ids::kDatabaseLabel, language::kDatabaseLabel},
};

// The first update mode with a title slot; modes 3, 4 and 5 take slots 0, 1 and 2.
constexpr int32_t kFirstTitledMode = 3;

}  // namespace

void COrvaneUpdateDlg::LoadLanguageTable() {
    // Without a temp folder there is no language file: a bare name would read the current
    // folder's. An empty path opens nothing, so the built-in texts stay.
    // Without memory for the path, the same: the built-in texts.
    try {
        language::Fill(m_tempFolder.empty() ? std::string()
                                            : m_tempFolder + language::FileNameInTempFolder());
    } catch (const std::bad_alloc&) {
        language::Fill(std::string());
    }

    // Other modes (0 without a package) have no title slot: the window keeps the title it has.
    const int32_t titleSlot = m_updateMode - kFirstTitledMode;
    if (titleSlot >= language::kTitleVoice && titleSlot <= language::kTitleAll) {
        Host().SetTitle(language::Text(titleSlot));
    }
    for (const ControlText& t : kControlTexts) {
        Host().SetControlText(t.control, language::Text(t.slot));
    }
}
