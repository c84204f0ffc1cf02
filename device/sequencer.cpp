// The update sequencer: Start Update unpacks the package again and sends the images that the
// update mode selects, one after another, each with its own bar, label and completion text.
#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "device/transfer.h"
#include "device/transfer_worker.h"
#include "package/format.h"
#include "package/image_format.h"
#include "platform/file.h"
#include "platform/system.h"
#include "window/controls.h"
#include "window/language_table.h"
#include "window/orvane_update_dlg.h"
#include "window/unpack_failure_text.h"
#include "window/update_history.h"

namespace {

// What one image of an update uses in the window.
struct ImageRole {
    int32_t mode;
    uint16_t step;  // 0: every step of the mode
    CProgressCtrl COrvaneUpdateDlg::*bar;
    int label;
    int doneSlot;
    bool last;  // the update ends after this image
};

constexpr std::array<ImageRole, 6> kImageRoles{{
    {3, 0, &COrvaneUpdateDlg::m_voiceBar, ids::kVoiceLabel, language::kVoiceDone, true},
    {4, 1, &COrvaneUpdateDlg::m_firmwareBar, ids::kFirmwareLabel, language::kFirmwareDone, false},
    {4, 2, &COrvaneUpdateDlg::m_databaseBar, ids::kDatabaseLabel, language::kDatabaseDone, true},
    {5, 1, &COrvaneUpdateDlg::m_firmwareBar, ids::kFirmwareLabel, language::kFirmwareDone, false},
    {5, 2, &COrvaneUpdateDlg::m_databaseBar, ids::kDatabaseLabel, language::kDatabaseDone, false},
    {5, 3, &COrvaneUpdateDlg::m_voiceBar, ids::kVoiceLabel, language::kVoiceDone, true},
}};

const ImageRole* FindRole(int32_t mode, uint16_t step) {
    for (const ImageRole& role : kImageRoles) {
        if (role.mode == mode && (role.step == 0 || role.step == step)) return &role;
    }
    return nullptr;
}

// The modes that send images: 3 voice; 4 firmware and database; 5 all three.
bool ModeSendsImages(int32_t mode) {
    return mode >= 3 && mode <= 5;
}

// The part of an image's header that is checked before it is sent.
constexpr size_t kCheckedHeaderBytes = 15;

constexpr unsigned kPauseBetweenImagesMs = 4000;

}  // namespace

void COrvaneUpdateDlg::OnStartUpdate() {
    if (m_busy == 1) return;
    // After a stop request nothing more is unpacked or sent.
    if (Host().Ending()) return;
    history::StartUpdate();
    m_step = 0;
    for (CProgressCtrl* bar : {&m_firmwareBar, &m_voiceBar, &m_databaseBar}) {
        bar->SetRange(0, 100);
        bar->SetPos(0);
    }
    int unpacked = package::kResultNoPackage;
    std::string cause;  // the lines under OUTPUT_FILE_ERROR
    try {
        // Without a temp folder (the start-up said why) nothing is unpacked, as without a
        // package: an empty folder would be the current one.
        if (!m_tempFolder.empty()) unpacked = m_extractor.UnpackAll(m_tempFolder, nullptr, this);
        if (unpacked == package::kResultCannotCreate)
            cause = unpack_text::FailureLines(m_extractor);
    } catch (const platform::FileError& error) {
        // A read or write that failed half-way (a full disk): the entry's file was not written.
        unpacked = package::kResultCannotCreate;
        cause = unpack_text::FailureLines(m_extractor);
        // Reading the directory failed before any entry was begun.
        if (cause.empty()) {
            cause =
                "the package could not be read: " + platform::SystemErrorText(error.SystemError());
        }
    }
    // A stop request that came during the unpacking ended it: the program is ending, and the
    // entries it did not write are no problem of the package.
    if (Host().Ending()) return;
    std::string problem;
    switch (unpacked) {
        case package::kResultSuccess:
            m_busy = 1;
            Host().EnableControl(ids::kStartUpdate, false);
            BeginStep();
            return;
        case package::kResultNoPackage:
        case package::kResultEmpty:
            problem = "NOTHING_TO_DO";
            break;
        case package::kResultCannotCreate:
            // The message's first line is what it always was; the entry and the cause follow.
            problem = "OUTPUT_FILE_ERROR";
            if (!cause.empty()) problem += "\n\n" + cause;
            break;
        case package::kResultDamaged:
            // An image that did not unpack whole must never reach the device.
            problem = "DAMAGED_PACKAGE";
            break;
        default:
            problem = "DEFAULT";
            break;
    }
    ShowMessage(problem);
}

void COrvaneUpdateDlg::BeginStep() {
    auto refuse = [this](const char* text) { ShowMessage(text); };

    // A window that is closing, or a program asked to stop, begins no further image: an image
    // begun and then cut is worse for the device than none.
    if (Host().Ending()) return;

    // A worker whose device vanished may still be retrying after the presence monitor let a new
    // update start. It owns the single transfer state until it has released it; its finish
    // notice, still to come, re-enables Start Update.
    if (device::Transfer().Active()) return refuse("USB download in progress!");

    if (ModeSendsImages(m_updateMode)) {
        ++m_step;
        if (m_step >= m_extractor.m_entryCount) {
            m_imagePath.clear();  // the package has no entry for this image
            return refuse("File Open Error!");
        }
        m_imagePath = m_tempFolder + package::WrittenFileName(m_extractor.EntryAt(m_step).name);
    }

    unsigned char header[kCheckedHeaderBytes] = {};
    size_t got = 0;
    int64_t length = 0;
    {
        platform::File file;
        if (!file.OpenRead(m_imagePath)) return refuse("File Open Error!");
        try {
            got = file.Read(header, sizeof header);
            length = file.Size();
        } catch (const platform::FileError&) {
            got = 0;
        }
    }
    if (got < sizeof header) return refuse("File read error!");
    const std::string_view head(reinterpret_cast<const char*>(header), sizeof header);
    switch (package::ReadImageMark(head)) {
        case package::ImageMark::NotImage:
            return refuse("No HDR file!");
        case package::ImageMark::NotForUsb:
            return refuse("This file can not download by USB device");
        case package::ImageMark::Image:
            break;
    }
    if (length < device::kImageHeaderBytes) {
        // No whole header, so nothing to send: refused before the pipe is opened, and the
        // window is ready for a corrected package at once.
        refuse("File read error!");
        m_busy = 0;
        Host().EnableControl(ids::kStartUpdate, true);
        return;
    }
    if (m_devicePresent == 0) return refuse("USB disconnect!\n\nCheck USB!");

    // A stop may have come while the checks ran; the pipe is not even opened then.
    if (Host().Ending()) return;
    if (PrepareTransfer() == 0) return;
    const std::string entry =
        m_step < m_extractor.m_entryCount ? m_extractor.EntryAt(m_step).name : m_imagePath;
    history::ImageStarted(
        m_step, entry, static_cast<uint32_t>(length),
        static_cast<uint32_t>(device::kHeaderCommandBytes + length - device::kImageHeaderBytes));
    // The worker keeps the sink for its whole life: it outlives the host, should the worker.
    std::shared_ptr<INoticeSink> sink = Host().NoticeSink();
    if (!Host().StartWorker([sink] { TransferWorkerProc(sink.get()); })) {
        device::Transfer().Drop();
    }
}

intptr_t COrvaneUpdateDlg::OnTransferNotice(uintptr_t kind, intptr_t value) {
    const ImageRole* role = FindRole(m_updateMode, m_step);
    if (kind == ids::kNoticeProgress) {
        if (role != nullptr) (this->*(role->bar)).SetPos(static_cast<int>(value));
        history::ImageProgress(m_step, static_cast<int>(std::min<intptr_t>(value, 100)));
        return 0;
    }
    if (kind != ids::kNoticeFinish) return 0;

    history::ImageOutcome outcome = device::Transfer().Outcome();
    if (value != ids::kFinishFailed) {
        outcome.result = history::ImageResult::Completed;
    } else if (outcome.result == history::ImageResult::RefusedWrite && m_devicePresent == 0) {
        // The probe found the device gone while its writes failed.
        outcome.result = history::ImageResult::Unplug;
    }
    history::ImageFinished(outcome);

    m_busy = 0;
    Host().EnableControl(ids::kStartUpdate, true);
    if (value == ids::kFinishFailed) {
        // The image did not reach the device whole: going on would build on a broken one.
        ShowMessage("USB download failed!\n\nCheck USB!");
        return 0;
    }
    if (role != nullptr) {
        Host().SetControlText(role->label, language::Text(role->doneSlot));
        if (role->last) return 0;
    } else if (!ModeSendsImages(m_updateMode) || m_updateMode == 3) {
        return 0;
    }
    // The completion text shows during the pause, which keeps the window from painting.
    Host().UpdateWindow();
    Host().Pause(kPauseBetweenImagesMs);
    // A stop during the pause, or a close that the owner asked for, ends the update here.
    if (Host().Ending()) return 0;
    m_busy = 1;
    Host().EnableControl(ids::kStartUpdate, false);
    BeginStep();
    return 0;
}
