// The package start-up and the clean-up at exit of COrvaneUpdateDlg.
#include <cstring>
#include <new>
#include <string>

#include "package/format.h"
#include "package/roles.h"
#include "platform/cleanup.h"
#include "platform/file.h"
#include "platform/system.h"
#include "window/base_image.h"
#include "window/controls.h"
#include "window/language_table.h"
#include "window/orvane_update_dlg.h"
#include "window/update_history.h"

namespace {

// The logo file when the executable carries no package: in the current folder.
constexpr const char* kFallbackLogo = "Sample.bmp";
// The version text without a package.
constexpr const char* kVersionWithoutPackage = "Version : ";

// The logo hand-over: the logo object exists only when its file loads, and then it takes the
// placeholder's place. hidePlaceholder is false for the fallback logo, which leaves the
// placeholder visible.
void LoadLogo(COrvaneUpdateDlg& dlg, const std::string& path, bool hidePlaceholder) {
    delete dlg.m_pLogo;
    // Without memory for the object the logo counts as not loaded, as a file that fails does.
    dlg.m_pLogo = new (std::nothrow) CBaseImage;
    if (dlg.m_pLogo != nullptr && dlg.m_pLogo->LoadFile(path.c_str()) == 1) {
        if (hidePlaceholder) dlg.Host().ShowControl(ids::kLogoPlaceholder, false);
    } else {
        delete dlg.m_pLogo;
        dlg.m_pLogo = nullptr;
    }
}

// Without a private temp folder nothing is unpacked; the user learns which folders were tried,
// why each failed, and what to do.
std::string NoTempFolderText(const std::vector<platform::TempFolderFailure>& failures) {
    std::string text = "No private temp folder could be made, so nothing was unpacked:\n";
    for (const platform::TempFolderFailure& failure : failures) {
        text += "\n" + failure.base + ": " + std::strerror(failure.error);
    }
    text += "\n\nMake room there, or set TMPDIR to a folder you can write to, and start the "
            "update again.";
    return text;
}

// The package file's name without its folders: the folders name the user.
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the history keeps of the start-up.
void RecordStart(const COrvaneUpdateDlg& dlg, bool present, const std::string& label) {
    history::StartRecord record;
    record.version = ORVANE_VERSION;
    record.packageName = BaseName(dlg.m_extractor.PackagePath());
    {
        platform::File file;
        try {
            if (file.OpenRead(dlg.m_extractor.PackagePath())) record.packageSize = file.Size();
        } catch (const platform::FileError&) {
        }
    }
    if (present) record.label = label;
    record.mode = dlg.m_updateMode;
    record.tempFolder = !dlg.m_tempFolder.empty() ? "ready" : "none could be made";
    record.ignoredArguments = dlg.m_ignoredArguments;
    history::Start(record);
}

// Index of an entry counted back from the end; -1 when the package is too short to have it.
int32_t FromEnd(int32_t count, int32_t back) {
    return count - back >= 0 ? count - back : -1;
}

}  // namespace

void COrvaneUpdateDlg::LoadPackage() {
    bool present = false;
    bool readToTheEnd = false;
    std::string label;
    // A read, seek or write failure on an open file (a full disk, a package that changed under
    // us) ends the unpacking where it happened. It is not reported here: the window still gets
    // its texts below and runs with what was unpacked so far; "Start Update" unpacks again and
    // reports what it then finds.
    try {
        m_tempFolder = platform::TempFolder();
        if (m_tempFolder.empty()) {
            // Unpacking elsewhere, into the current folder say, would overwrite the user's own
            // files of the entries' names. The window runs as without a package.
            ShowMessage(NoTempFolderText(platform::TempFolderFailures()));
        } else {
            present =
                m_extractor.ReadDirectory(m_extractor.PackagePath()) == package::kResultSuccess;
        }
        if (present) {
            // A package of fewer than three entries lacks some of the entries taken by
            // position: those are skipped, and whatever exists keeps its role (the last entry
            // is always the label, entry 0 always the mode entry).
            const int32_t count = m_extractor.m_entryCount;
            label = m_extractor.EntryAt(count - package::kLabelFromEnd).name;

            const int32_t logo = FromEnd(count, package::kLogoFromEnd);
            if (logo >= 0) {
                m_extractor.UnpackEntry(logo, m_tempFolder);
                const std::string logoName = m_extractor.EntryAt(logo).name;
                // A name that could leave the temp folder was not unpacked; nothing is read
                // through it either.
                if (package::IsSafeEntryName(logoName)) {
                    LoadLogo(*this, m_tempFolder + package::WrittenFileName(logoName), true);
                }
            }
            const int32_t languageFile = FromEnd(count, package::kLanguageFromEnd);
            if (languageFile >= 0) m_extractor.UnpackEntry(languageFile, m_tempFolder);
            m_extractor.UnpackEntry(package::kModeEntry, m_tempFolder);
            m_updateMode =
                package::UpdateModeFromName(m_extractor.EntryAt(package::kModeEntry).name);
        } else {
            LoadLogo(*this, kFallbackLogo, false);
        }
        readToTheEnd = true;
    } catch (const platform::FileError&) {
    }

    try {
        LoadLanguageTable();
    } catch (const platform::FileError&) {
        // The language table keeps its built-in texts.
    }
    Host().SetControlText(ids::kVersionText, present
                                                 ? language::Text(language::kVersionPrefix) + label
                                                 : std::string(kVersionWithoutPackage));

    RecordStart(*this, present, label);
    if (!readToTheEnd || m_tempFolder.empty()) return;
    try {
        m_extractor.UnpackAll(m_tempFolder, nullptr, this);
    } catch (const platform::FileError&) {
    }
}

void COrvaneUpdateDlg::DeleteUnpackedFiles() {
    // Exactly the files that the unpacking created, whatever the package file holds by now:
    // it may have been removed or replaced while the window was open.
    int left = 0;
    const int32_t written = m_extractor.WrittenCount();
    for (int32_t i = 0; i < written; ++i) {
        const std::string path = m_extractor.WrittenPath(i);
        // A file that is gone already is no concern; one that is still there is.
        if (!platform::DeleteFile(path) && platform::File().OpenRead(path)) ++left;
        platform::ForgetForCleanup(path);
    }
    m_extractor.ClearWritten();
    delete m_pLogo;
    m_pLogo = nullptr;
    // The private folder of a POSIX system goes too, when nothing else was left in it.
    platform::ReleaseTempFolder();
    history::End(written, left);
}
