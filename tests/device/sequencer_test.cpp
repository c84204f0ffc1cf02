#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <regex>
#include <thread>

#include "package/package_writer.h"
#include "platform/stop_request.h"
#include "tests/device/device_test_support.h"
#include "window/controls.h"

namespace device_test {
namespace {

// What a package entry after the mode entry holds.
enum class Image {
    Firmware,     // 3 chunks
    Database,     // 1 short chunk
    Voice,        // 1 shorter chunk
    BadMarker,    // does not start with '$'
    NotForUsb,    // byte 1 is 0
    Short,        // 14 bytes
    HeaderStart,  // 15 bytes that pass the header check, but no 1024-byte header
    OneShort,     // 1023 bytes: one byte short of the header
};

std::string ImageBytes(Image image) {
    switch (image) {
        case Image::Firmware:
            return MakeImage(1024 + 3 * 2048);
        case Image::Database:
            return MakeImage(1024 + 1000, 2);
        case Image::Voice:
            return MakeImage(1024 + 500, 3);
        case Image::BadMarker: {
            std::string bytes = MakeImage(2048);
            bytes[0] = 'X';
            return bytes;
        }
        case Image::NotForUsb:
            return MakeImage(2048, 0);
        case Image::Short:
            return MakeImage(14);
        case Image::HeaderStart:
            return MakeImage(15);
        case Image::OneShort:
            return MakeImage(1023);
    }
    return {};
}

enum class Package {
    Images,
    Missing,
    NotAPackage,
    Empty,
    Blocked,
    DiskFull,
    Damaged,
    SameName,
    TrailingDots,
    UnsafeName,
};

class SequencerTest : public DeviceTest {
protected:
    // Writes the package the window reads: a mode entry, then the images as entries 1, 2, 3.
    void WritePackage(Package kind, const std::vector<Image>& images) {
        std::vector<package::NamedContent> entries{{"mode-entry", ""}};
        const char* names[] = {"first.hdr", "second.hdr", "third.hdr"};
        for (size_t i = 0; i < images.size() && i < std::size(names); ++i) {
            entries.emplace_back(names[i], ImageBytes(images[i]));
        }
        switch (kind) {
            case Package::Images:
                break;
            case Package::Missing:
                return;
            case Package::NotAPackage:
                WriteFile(PackagePath(), "just an executable");
                return;
            case Package::Empty:
                entries.clear();
                break;
            case Package::Blocked:
                // An entry whose file cannot be created: a folder of that name is in the way.
                std::filesystem::create_directory(dir / "first.hdr");
                break;
            case Package::DiskFull:
                // Every write to an entry's file fails half-way, as on a full disk.
                std::filesystem::create_symlink("/dev/full", dir / "first.hdr");
                break;
            case Package::TrailingDots:
                // Written without the trailing dot and blank, and read back by that name.
                entries[1].first = "first.hdr.";
                entries[2].first = "second.hdr ";
                break;
            case Package::SameName:
                // The second image under the first one's name, in another letter case.
                entries[2].first = "FIRST.hdr";
                break;
            case Package::UnsafeName:
                // A name that Windows opens as a device in any folder.
                entries[2].first = "aux.hdr";
                break;
            case Package::Damaged: {
                std::string bytes;
                package::PackageWriter writer(
                    [&bytes](const unsigned char* p, size_t n) { bytes.append(p, p + n); });
                for (const auto& [name, content] : entries) writer.AddEntry(name, content);
                writer.Finish();
                // The last byte of a stream is part of its check value.
                const package::PackageEntry& e = writer.Entries()[1];
                bytes[static_cast<size_t>(e.streamOffset) + e.compressedSize - 1] ^= 0x55;
                WriteFile(PackagePath(), bytes);
                return;
            }
        }
        ASSERT_TRUE(package::WritePackageFile(PackagePath(), "", entries));
    }

    // Runs Start Update and every notice of the workers it starts, to the end of the update.
    void RunUpdate() {
        dlg.OnStartUpdate();
        ASSERT_TRUE(host.PumpUntilWorkersEnd());
        host.JoinWorkers();
    }
};

struct UpdateCase {
    const char* name;
    int32_t mode;
    Package package;
    std::vector<Image> images;
    bool devicePresent;
    bool pipeOpens;
    bool writesFail;
    std::vector<std::string> messages;
    int workers;
    size_t pauses;
    // Label texts after the update; null: the label keeps its text.
    const char* firmwareLabel;
    const char* databaseLabel;
    const char* voiceLabel;
    int firmwareBar, databaseBar, voiceBar;
    int32_t busy;
    bool buttonEnabled;
    uint16_t step;
};

class UpdateRun : public SequencerTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateRun, ShowsWhatTheUpdateDid) {
    const UpdateCase& c = GetParam();
#ifdef _WIN32
    if (c.package == Package::DiskFull) GTEST_SKIP() << "no /dev/full here";
#endif
    WritePackage(c.package, c.images);
    if (!c.pipeOpens) SetPipeFile("");
    if (c.writesFail) fake.fails = [](int attempt, size_t) { return attempt > 0; };
    dlg.m_updateMode = c.mode;
    dlg.m_devicePresent = c.devicePresent ? 1 : 0;
    const std::string firmwareBefore = host.controls[ids::kFirmwareLabel].text;
    const std::string databaseBefore = host.controls[ids::kDatabaseLabel].text;
    const std::string voiceBefore = host.controls[ids::kVoiceLabel].text;

    RunUpdate();

    for (const auto& m : host.messages) {
        if (m.text == "Can't open USB device.\n") continue;  // the one with its own caption
        EXPECT_EQ(m.caption, "");
        EXPECT_EQ(m.icon, MessageIcon::Default);
    }
    EXPECT_EQ(MessageTexts(), c.messages);
    EXPECT_EQ(host.workersStarted, c.workers);
    EXPECT_EQ(host.pauses, std::vector<unsigned>(c.pauses, 4000u));
    EXPECT_EQ(host.controls[ids::kFirmwareLabel].text,
              c.firmwareLabel ? c.firmwareLabel : firmwareBefore);
    EXPECT_EQ(host.controls[ids::kDatabaseLabel].text,
              c.databaseLabel ? c.databaseLabel : databaseBefore);
    EXPECT_EQ(host.controls[ids::kVoiceLabel].text, c.voiceLabel ? c.voiceLabel : voiceBefore);
    EXPECT_EQ(host.controls[ids::kFirmwareBar].pos, c.firmwareBar);
    EXPECT_EQ(host.controls[ids::kDatabaseBar].pos, c.databaseBar);
    EXPECT_EQ(host.controls[ids::kVoiceBar].pos, c.voiceBar);
    EXPECT_EQ(dlg.m_busy, c.busy);
    EXPECT_EQ(host.controls[ids::kStartUpdate].enabled, c.buttonEnabled);
    EXPECT_EQ(dlg.m_step, c.step);
    EXPECT_FALSE(device::Transfer().Active());
}

const char* const kInProgress = nullptr;
const std::vector<std::string> kNone;
using V = std::vector<std::string>;
using I = std::vector<Image>;
constexpr Image kFw = Image::Firmware, kDb = Image::Database, kVo = Image::Voice;

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRun,
    ::testing::Values(
        UpdateCase{"Mode4SendsFirmwareThenDatabase", 4, Package::Images, I{kFw, kDb}, true, true,
                   false, kNone, 2, 1, kTextFirmwareDone, kTextDatabaseDone, kInProgress, 100, 100,
                   0, 0, true, 2},
        UpdateCase{"ImagesNamedWithTrailingDotsAndBlanks", 4, Package::TrailingDots, I{kFw, kDb},
                   true, true, false, kNone, 2, 1, kTextFirmwareDone, kTextDatabaseDone,
                   kInProgress, 100, 100, 0, 0, true, 2},
        UpdateCase{"Mode5SendsAllThree", 5, Package::Images, I{kFw, kDb, kVo}, true, true, false,
                   kNone, 3, 2, kTextFirmwareDone, kTextDatabaseDone, kTextVoiceDone, 100, 100, 100,
                   0, true, 3},
        // Voice only: its label gets the voice completion text as in mode 5.
        UpdateCase{"Mode3SendsVoice", 3, Package::Images, I{kVo}, true, true, false, kNone, 1, 0,
                   nullptr, nullptr, kTextVoiceDone, 0, 0, 100, 0, true, 1},
        // Failed checks stop the update at the image; Start Update stays disabled.
        UpdateCase{"BadMarker", 4, Package::Images, I{Image::BadMarker, kDb}, true, true, false,
                   V{"No HDR file!"}, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 1, false, 1},
        UpdateCase{"NotForUsb", 4, Package::Images, I{Image::NotForUsb, kDb}, true, true, false,
                   V{"This file can not download by USB device"}, 0, 0, nullptr, nullptr, nullptr,
                   0, 0, 0, 1, false, 1},
        UpdateCase{"FourteenBytes", 3, Package::Images, I{Image::Short}, true, true, false,
                   V{"File read error!"}, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 1, false, 1},
        // Passes the header check but has no whole header: refused before the pipe is opened,
        // and Start Update can be pressed again at once.
        UpdateCase{"NoFullHeader", 3, Package::Images, I{Image::HeaderStart}, true, true, false,
                   V{"File read error!"}, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0, true, 1},
        UpdateCase{"NoFullHeaderAsSecondImage", 4, Package::Images, I{kFw, Image::HeaderStart},
                   true, true, false, V{"File read error!"}, 1, 1, kTextFirmwareDone, nullptr,
                   nullptr, 100, 0, 0, 0, true, 2},
        UpdateCase{"DeviceAbsent", 4, Package::Images, I{kFw, kDb}, false, true, false,
                   V{"USB disconnect!\n\nCheck USB!"}, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 1,
                   false, 1},
        // The file checks come before the device check.
        UpdateCase{"DeviceAbsentAndBadFile", 4, Package::Images, I{Image::BadMarker}, false, true,
                   false, V{"No HDR file!"}, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 1, false, 1},
        UpdateCase{"PipeDoesNotOpen", 4, Package::Images, I{kFw, kDb}, true, false, false,
                   V{"Can't open USB device.\n"}, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 1,
                   false, 1},
        UpdateCase{"SecondImageBad", 4, Package::Images, I{kFw, Image::NotForUsb}, true, true,
                   false, V{"This file can not download by USB device"}, 1, 1, kTextFirmwareDone,
                   nullptr, nullptr, 100, 0, 0, 1, false, 2},
        // Fewer entries than the mode needs: the missing image is reported as not openable.
        UpdateCase{"Mode5WithTwoImages", 5, Package::Images, I{kFw, kDb}, true, true, false,
                   V{"File Open Error!"}, 2, 2, kTextFirmwareDone, kTextDatabaseDone, nullptr, 100,
                   100, 0, 1, false, 3},
        UpdateCase{"Mode4WithoutImages", 4, Package::Images, I{}, true, true, false,
                   V{"File Open Error!"}, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 1, false, 1},
        // A mode that selects no image leaves the image path empty.
        UpdateCase{"OtherMode", 7, Package::Images, I{kFw, kDb}, true, true, false,
                   V{"File Open Error!"}, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 1, false, 0},
        // The device stops taking data: the update stops there, ready to start again.
        UpdateCase{"WritesFail", 4, Package::Images, I{kFw, kDb}, true, true, true,
                   V{"USB download failed!\n\nCheck USB!"}, 1, 0, nullptr, nullptr, nullptr, 0, 0,
                   0, 0, true, 1},
        // Unpacking fails: a message, and the window is as before the click.
        UpdateCase{"NoPackageFile", 4, Package::Missing, I{}, true, true, false, V{"DEFAULT"}, 0, 0,
                   nullptr, nullptr, nullptr, 0, 0, 0, 0, true, 0},
        UpdateCase{"NotAPackage", 4, Package::NotAPackage, I{}, true, true, false,
                   V{"NOTHING_TO_DO"}, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0, true, 0},
        UpdateCase{"EmptyPackage", 4, Package::Empty, I{}, true, true, false, V{"NOTHING_TO_DO"}, 0,
                   0, nullptr, nullptr, nullptr, 0, 0, 0, 0, true, 0},
        UpdateCase{"DamagedEntry", 4, Package::Damaged, I{kFw, kDb}, true, true, false,
                   V{"DAMAGED_PACKAGE"}, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0, true, 0}),
    CaseName());

// An entry's file that is not written: the message's first line is OUTPUT_FILE_ERROR, the
// entry and the cause follow under it, and the window is as before the click.
struct UnpackFailureCase {
    const char* name;
    Package package;
    std::string firstCause;  // ECMAScript regex of the line under the first one
};

class UnpackFailureMessage : public SequencerTest,
                             public ::testing::WithParamInterface<UnpackFailureCase> {};

TEST_P(UnpackFailureMessage, NamesTheEntryAndTheCause) {
    const UnpackFailureCase& c = GetParam();
#ifdef _WIN32
    if (c.package == Package::DiskFull) GTEST_SKIP() << "no /dev/full here";
#endif
    WritePackage(c.package, {kFw, kDb});
    dlg.m_updateMode = 4;
    dlg.m_devicePresent = 1;
    const std::string firmwareBefore = host.controls[ids::kFirmwareLabel].text;

    RunUpdate();

    ASSERT_EQ(host.messages.size(), 1u);
    const std::string& text = host.messages[0].text;
    const std::string first = "OUTPUT_FILE_ERROR\n\n";
    ASSERT_EQ(text.substr(0, first.size()), first) << text;
    EXPECT_TRUE(std::regex_match(text.substr(first.size()), std::regex(c.firstCause))) << text;
    EXPECT_EQ(host.messages[0].caption, "");
    EXPECT_EQ(host.messages[0].icon, MessageIcon::Default);
    EXPECT_EQ(host.workersStarted, 0);
    EXPECT_TRUE(host.pauses.empty());
    EXPECT_EQ(host.controls[ids::kFirmwareLabel].text, firmwareBefore);
    EXPECT_EQ(host.controls[ids::kFirmwareBar].pos, 0);
    EXPECT_EQ(dlg.m_busy, 0);
    EXPECT_TRUE(host.controls[ids::kStartUpdate].enabled);
    EXPECT_EQ(dlg.m_step, 0);
    EXPECT_FALSE(device::Transfer().Active());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackFailureMessage,
    ::testing::Values(
        // A folder of that name is in the way: the system's own words for it.
        UnpackFailureCase{"EntryCannotBeCreated", Package::Blocked,
                          "first\\.hdr: cannot be created: .+"},
        // Every write fails half-way, as on a full disk: the free space is said with it.
        UnpackFailureCase{"DiskFullWhileUnpacking", Package::DiskFull,
                          "first\\.hdr: No space left on device \\(needs 7\\.2 KB, "
                          "[0-9.]+ [KMGT]?B free in .+\\)"},
        UnpackFailureCase{"TwoEntriesOfOneName", Package::SameName,
                          "FIRST\\.hdr: names the same file as entry 1 \\(first\\.hdr\\)"},
        UnpackFailureCase{"UnsafeName", Package::UnsafeName,
                          "aux\\.hdr: not a name that can be written safely \\(it could leave "
                          "the folder, or Windows takes it for a device or changes it\\)"}),
    CaseName());

TEST_F(SequencerTest, ClickWhileBusyChangesNothing) {
    WritePackage(Package::Images, {kFw, kDb});
    dlg.m_updateMode = 4;
    dlg.m_devicePresent = 1;
    dlg.m_busy = 1;
    dlg.m_step = 1;
    host.SetProgressPos(ids::kFirmwareBar, 57);
    host.calls.clear();

    dlg.OnStartUpdate();

    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(host.controls[ids::kFirmwareBar].pos, 57);
    EXPECT_EQ(dlg.m_step, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "first.hdr"));  // nothing was unpacked
}

class BarReset : public SequencerTest, public ::testing::WithParamInterface<Package> {};

TEST_P(BarReset, ResetsTheBarsInOrderWhateverFollows) {
    WritePackage(GetParam(), {Image::BadMarker});
    dlg.m_updateMode = 4;
    for (int bar : {ids::kFirmwareBar, ids::kVoiceBar, ids::kDatabaseBar}) {
        host.SetProgressRange(bar, 0, 50);
        host.SetProgressPos(bar, 42);
    }
    host.calls.clear();

    dlg.OnStartUpdate();

    const std::vector<std::string> reset{"range 1009 0-100", "pos 1009 0",       "range 1004 0-100",
                                         "pos 1004 0",       "range 1008 0-100", "pos 1008 0"};
    ASSERT_GE(host.calls.size(), reset.size());
    EXPECT_EQ(std::vector<std::string>(host.calls.begin(), host.calls.begin() + 6), reset);
    EXPECT_EQ(host.messages.size(), 1u);  // the failure that followed
}

INSTANTIATE_TEST_SUITE_P(UnpackResults, BarReset,
                         ::testing::Values(Package::Missing, Package::Empty, Package::Images));

struct ProgressCase {
    int32_t mode;
    uint16_t step;
    int bar;  // 0: no bar moves
};

class ProgressRouting : public SequencerTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressRouting, MovesTheBarOfTheCurrentImage) {
    const ProgressCase& c = GetParam();
    dlg.m_updateMode = c.mode;
    dlg.m_step = c.step;
    host.calls.clear();

    EXPECT_EQ(dlg.OnTransferNotice(ids::kNoticeProgress, 150), 0);

    if (c.bar == 0) {
        EXPECT_TRUE(host.calls.empty());
    } else {
        EXPECT_EQ(host.calls, std::vector<std::string>{"pos " + std::to_string(c.bar) + " 150"});
    }
    EXPECT_EQ(dlg.m_busy, 0);
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndSteps, ProgressRouting,
    ::testing::Values(ProgressCase{3, 0, ids::kVoiceBar}, ProgressCase{3, 1, ids::kVoiceBar},
                      ProgressCase{3, 2, ids::kVoiceBar}, ProgressCase{4, 0, 0},
                      ProgressCase{4, 1, ids::kFirmwareBar}, ProgressCase{4, 2, ids::kDatabaseBar},
                      ProgressCase{4, 3, 0}, ProgressCase{5, 0, 0},
                      ProgressCase{5, 1, ids::kFirmwareBar}, ProgressCase{5, 2, ids::kDatabaseBar},
                      ProgressCase{5, 3, ids::kVoiceBar}, ProgressCase{5, 4, 0},
                      ProgressCase{0, 1, 0}, ProgressCase{6, 1, 0}));

struct FinishCase {
    int32_t mode;
    uint16_t step;
    int label;  // 0: no text is written
    const char* text;
    bool nextImage;
};

class FinishRouting : public SequencerTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(FinishRouting, WritesTheCompletionTextAndGoesOnOrEnds) {
    const FinishCase& c = GetParam();
    dlg.m_updateMode = c.mode;
    dlg.m_step = c.step;
    dlg.m_busy = 1;
    host.EnableControl(ids::kStartUpdate, false);
    host.calls.clear();

    EXPECT_EQ(dlg.OnTransferNotice(ids::kNoticeFinish, ids::kFinishComplete), 0);

    ASSERT_FALSE(host.calls.empty());
    EXPECT_EQ(host.calls[0], "enable 1010");
    if (c.label != 0) {
        ASSERT_GE(host.calls.size(), 2u);
        EXPECT_EQ(host.calls[1], "text " + std::to_string(c.label) + " " + c.text);
    }
    if (c.nextImage) {
        // The window pauses, then begins the next image; this package has none to give.
        EXPECT_EQ(host.pauses, std::vector<unsigned>{4000});
        EXPECT_EQ(dlg.m_busy, 1);
        EXPECT_FALSE(host.controls[ids::kStartUpdate].enabled);
        EXPECT_EQ(dlg.m_step, c.step + 1);
        EXPECT_EQ(MessageTexts(), std::vector<std::string>{"File Open Error!"});
    } else {
        EXPECT_TRUE(host.pauses.empty());
        EXPECT_EQ(dlg.m_busy, 0);
        EXPECT_TRUE(host.controls[ids::kStartUpdate].enabled);
        EXPECT_EQ(dlg.m_step, c.step);
        EXPECT_TRUE(host.messages.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndSteps, FinishRouting,
    ::testing::Values(FinishCase{4, 1, ids::kFirmwareLabel, kTextFirmwareDone, true},
                      FinishCase{4, 2, ids::kDatabaseLabel, kTextDatabaseDone, false},
                      // The presence monitor reset the step during a transfer: start over.
                      FinishCase{4, 0, 0, "", true}, FinishCase{4, 3, 0, "", true},
                      FinishCase{5, 1, ids::kFirmwareLabel, kTextFirmwareDone, true},
                      FinishCase{5, 2, ids::kDatabaseLabel, kTextDatabaseDone, true},
                      FinishCase{5, 3, ids::kVoiceLabel, kTextVoiceDone, false},
                      FinishCase{5, 0, 0, "", true},
                      FinishCase{3, 1, ids::kVoiceLabel, kTextVoiceDone, false},
                      FinishCase{3, 0, ids::kVoiceLabel, kTextVoiceDone, false},
                      FinishCase{0, 1, 0, "", false}, FinishCase{9, 2, 0, "", false}));

TEST_F(SequencerTest, OtherNoticeKindsAreIgnored) {
    dlg.m_updateMode = 4;
    dlg.m_step = 1;
    dlg.m_busy = 1;
    host.calls.clear();
    for (uintptr_t kind : {0u, 1u, 2u, 4u, 6u, 1025u}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(dlg.OnTransferNotice(kind, 50), 0);
        EXPECT_TRUE(host.calls.empty());
        EXPECT_EQ(dlg.m_busy, 1);
    }
}

TEST_F(SequencerTest, UnpluggingAfterAFailedCheckAllowsAFreshStart) {
    WritePackage(Package::Images, {Image::BadMarker, kDb});
    dlg.m_updateMode = 4;
    dlg.m_devicePresent = 1;
    RunUpdate();
    ASSERT_EQ(dlg.m_busy, 1);

    dlg.OnPresenceTimer(ids::kTimerPresence);  // still connected: still stuck
    dlg.OnStartUpdate();
    EXPECT_EQ(host.messages.size(), 1u);
    EXPECT_FALSE(host.controls[ids::kStartUpdate].enabled);

    SetDevicePresent(false);
    dlg.OnPresenceTimer(ids::kTimerPresence);
    SetDevicePresent(true);
    dlg.OnPresenceTimer(ids::kTimerPresence);
    ASSERT_TRUE(host.controls[ids::kStartUpdate].enabled);
    RunUpdate();

    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"No HDR file!", "No HDR file!"}));
    EXPECT_EQ(dlg.m_step, 1);  // began again with the first image
}

class ShortImage : public SequencerTest, public ::testing::WithParamInterface<Image> {};

TEST_P(ShortImage, IsRefusedBeforeThePipeOpensAndStartUpdateCanBePressedAgain) {
    WritePackage(Package::Images, {GetParam()});
    dlg.m_updateMode = 3;
    dlg.m_devicePresent = 1;
    const int descriptors = OpenDescriptorCount();

    RunUpdate();

    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"File read error!"});
    EXPECT_FALSE(std::filesystem::exists(pipePath));  // open_file never ran
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(host.workersStarted, 0);
    EXPECT_EQ(dlg.m_busy, 0);
    EXPECT_TRUE(host.controls[ids::kStartUpdate].enabled);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ShortImage,
                         ::testing::Values(Image::HeaderStart, Image::OneShort),
                         [](const ::testing::TestParamInfo<Image>& param) {
                             return param.param == Image::HeaderStart ? "FifteenBytes"
                                                                      : "OneShortOfTheHeader";
                         });

// The device never took the header command, so it did not take what followed as an image: the
// data part is sent, but the image is not called complete and the update stops there.
TEST_F(SequencerTest, AHeaderCommandThatNeverGotThroughStopsTheUpdate) {
    WritePackage(Package::Images, {kFw, kDb});
    dlg.m_updateMode = 4;
    dlg.m_devicePresent = 1;
    const std::string firmwareBefore = host.controls[ids::kFirmwareLabel].text;
    fake.fails = [](int attempt, size_t) { return attempt < device::kWriteAttempts; };

    RunUpdate();

    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"USB download failed!\n\nCheck USB!"});
    EXPECT_EQ(host.workersStarted, 1);
    EXPECT_EQ(host.controls[ids::kFirmwareBar].pos, 100);
    EXPECT_EQ(host.controls[ids::kFirmwareLabel].text, firmwareBefore);
    EXPECT_TRUE(host.pauses.empty());
    EXPECT_EQ(dlg.m_busy, 0);
    EXPECT_TRUE(host.controls[ids::kStartUpdate].enabled);
}

TEST_F(SequencerTest, NeverStartsASecondWorkerWhileTheFirstHoldsTheTransfer) {
    WritePackage(Package::Images, {kFw, kDb});
    dlg.m_updateMode = 4;
    dlg.m_devicePresent = 1;
    // The second chunk of the first image is refused once, and the pause after it lasts until
    // the test lets the device come back.
    std::atomic<bool> hold{true};
    fake.fails = [](int attempt, size_t) { return attempt == 2; };
    device::TransferSeams seams = fake.Seams();
    seams.sleep = [&hold](uint32_t) {
        while (hold.load()) std::this_thread::yield();
    };
    device::Transfer().seams = seams;

    dlg.OnStartUpdate();
    // Once the first progress notice is handled, the worker goes on to the refused chunk.
    ASSERT_TRUE(host.PumpUntil([this] { return !host.notices.empty(); }));
    // The device vanishes and comes back while the worker still waits: Start Update is
    // enabled again, and the user presses it.
    SetDevicePresent(false);
    dlg.OnPresenceTimer(ids::kTimerPresence);
    SetDevicePresent(true);
    dlg.OnPresenceTimer(ids::kTimerPresence);
    ASSERT_EQ(dlg.m_busy, 0);
    dlg.OnStartUpdate();

    EXPECT_EQ(host.workersStarted, 1);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"USB download in progress!"});
    EXPECT_EQ(dlg.m_step, 0);

    // The first worker finishes; its finish notice starts the update again from the first image.
    hold = false;
    ASSERT_TRUE(host.PumpUntilWorkersEnd());
    host.JoinWorkers();

    EXPECT_EQ(host.workersStarted, 3);
    EXPECT_EQ(MessageTexts().size(), 1u);
    EXPECT_EQ(host.controls[ids::kFirmwareLabel].text, kTextFirmwareDone);
    EXPECT_EQ(host.controls[ids::kDatabaseLabel].text, kTextDatabaseDone);
    EXPECT_EQ(dlg.m_busy, 0);
    EXPECT_TRUE(host.controls[ids::kStartUpdate].enabled);
    EXPECT_EQ(dlg.m_step, 2);
    EXPECT_EQ(ReadFile(pipePath), ExpectedOnPipe(ImageBytes(kDb)));
}

// What ends the window during the pause between two images: a stop request (a signal, Ctrl+C,
// a log-off), or a close that the owner asks for (Escape, Exit, the close box).
enum class PauseEnd { StopRequest, Close };

struct PauseEndCase {
    const char* name;
    PauseEnd end;
};

class EndDuringThePause : public SequencerTest, public ::testing::WithParamInterface<PauseEndCase> {
protected:
    void TearDown() override {
        platform::ClearStopRequest();
        SequencerTest::TearDown();
    }
};

// An image begun and then cut is worse for the device than none: after the end nothing more is
// prepared, opened or written, and the update ends as after its last image.
TEST_P(EndDuringThePause, BeginsNoFurtherImage) {
    WritePackage(Package::Images, {kFw, kDb});
    dlg.m_updateMode = 4;
    dlg.m_devicePresent = 1;
    host.onPause = [this] {
        if (GetParam().end == PauseEnd::StopRequest) {
            platform::RequestStop(SIGTERM);
        } else {
            host.Close();
        }
    };

    RunUpdate();

    EXPECT_EQ(host.workersStarted, 1);
    EXPECT_EQ(host.pauses.size(), 1u);
    EXPECT_TRUE(host.messages.empty()) << host.messages.front().text;
    // The pipe file is made anew by every open: it holds the firmware image and nothing else.
    EXPECT_EQ(ReadFile(pipePath), ExpectedOnPipe(ImageBytes(kFw)));
    EXPECT_EQ(fake.AttemptCount(), 4) << "header command and three chunks of the firmware";
    EXPECT_EQ(host.controls[ids::kFirmwareLabel].text, kTextFirmwareDone);
    EXPECT_EQ(host.controls[ids::kDatabaseBar].pos, 0);
    EXPECT_EQ(dlg.m_busy, 0);
    EXPECT_TRUE(host.controls[ids::kStartUpdate].enabled);
    EXPECT_FALSE(device::Transfer().Active());
}

INSTANTIATE_TEST_SUITE_P(Ends, EndDuringThePause,
                         ::testing::Values(PauseEndCase{"StopRequest", PauseEnd::StopRequest},
                                           PauseEndCase{"Close", PauseEnd::Close}),
                         CaseName());

// The window cannot paint during the pause: the completion text must be painted before it, or
// the owner reads "Firmware wird übertragen" for the four seconds.
TEST_F(SequencerTest, TheCompletionTextIsPaintedBeforeThePause) {
    WritePackage(Package::Images, {kFw, kDb});
    dlg.m_updateMode = 4;
    dlg.m_devicePresent = 1;

    RunUpdate();

    const auto at = [this](const std::string& call) {
        return std::find(host.calls.begin(), host.calls.end(), call) - host.calls.begin();
    };
    const auto text = at("text " + std::to_string(ids::kFirmwareLabel) + " " + kTextFirmwareDone);
    const auto update = at("update");
    const auto pause = at("pause 4000");
    ASSERT_LT(pause, static_cast<std::ptrdiff_t>(host.calls.size()));
    EXPECT_LT(text, update);
    EXPECT_LT(update, pause);
}

// A stop that comes while the program is busy elsewhere (a probe that hangs in the device's
// library) is seen before Start Update unpacks or opens anything.
TEST_F(SequencerTest, StartUpdateAfterAStopRequestDoesNothing) {
    WritePackage(Package::Images, {kFw, kDb});
    dlg.m_updateMode = 4;
    dlg.m_devicePresent = 1;
    platform::RequestStop(SIGTERM);

    dlg.OnStartUpdate();
    platform::ClearStopRequest();

    EXPECT_EQ(host.workersStarted, 0);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "first.hdr")) << "nothing was unpacked";
    EXPECT_FALSE(std::filesystem::exists(pipePath)) << "the pipe was opened";
    EXPECT_EQ(dlg.m_busy, 0);
}

}  // namespace
}  // namespace device_test
