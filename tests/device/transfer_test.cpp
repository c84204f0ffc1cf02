#include "device/transfer.h"

#include <gtest/gtest.h>

#include <thread>

#include "device/transfer_worker.h"
#include "tests/device/device_test_support.h"
#include "window/controls.h"

namespace device_test {
namespace {

class TransferTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        host.SetDialog(nullptr);  // the notices are only recorded here
        dlg.m_imagePath = dir / "image.hdr";
    }
    // Loads the image through PrepareTransfer and runs the worker until it has ended.
    void Send(const std::string& image) {
        WriteFile(dlg.m_imagePath, image);
        ASSERT_EQ(dlg.PrepareTransfer(), 1);
        IDialogHost* window = &host;
        ASSERT_TRUE(host.StartWorker([window] { TransferWorkerProc(window); }));
        ASSERT_TRUE(host.PumpUntilWorkersEnd());
        host.JoinWorkers();
    }
    std::vector<size_t> SuccessfulWriteSizes() {
        std::vector<size_t> sizes;
        for (const auto& a : fake.Attempts()) {
            if (a.ok) sizes.push_back(a.size);
        }
        return sizes;
    }
};

struct SendCase {
    const char* name;
    uint32_t imageLength;
    size_t chunks;     // writes of the data part
    size_t lastChunk;  // size of the last of them
    std::vector<intptr_t> firstProgress;
    intptr_t lastProgress;
};

class CompleteTransfer : public TransferTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(CompleteTransfer, SendsHeaderCommandThenDataInChunks) {
    const SendCase& c = GetParam();
    const std::string image = MakeImage(c.imageLength);
    const int descriptors = OpenDescriptorCount();

    Send(image);

    std::vector<size_t> expected{device::kHeaderCommandBytes};
    for (size_t i = 0; i + 1 < c.chunks; ++i) expected.push_back(device::kChunkBytes);
    expected.push_back(c.lastChunk);
    EXPECT_EQ(SuccessfulWriteSizes(), expected);
    EXPECT_EQ(ReadFile(pipePath), ExpectedOnPipe(image));

    const std::vector<intptr_t> progress = NoticeValues(ids::kNoticeProgress);
    ASSERT_EQ(progress.size(), c.chunks);
    for (size_t i = 0; i < c.firstProgress.size(); ++i) EXPECT_EQ(progress[i], c.firstProgress[i]);
    EXPECT_EQ(progress.back(), c.lastProgress);
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);

    ASSERT_FALSE(host.notices.empty());
    EXPECT_EQ(host.notices.back(), std::make_pair(ids::kNoticeFinish, ids::kFinishComplete));
    EXPECT_EQ(NoticeValues(ids::kNoticeFinish).size(), 1u);
    EXPECT_TRUE(fake.Sleeps().empty());
    // The image block and the pipe were given back before the finish notice.
    EXPECT_FALSE(device::Transfer().Active());
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(Images, CompleteTransfer,
                         ::testing::Values(
                             // Data length 57,344, progress step 573.
                             SendCase{"Firmware", 58368, 28, 2048, {3, 7, 10}, 100},
                             // Data length 852,480: 416 full chunks and one of 512.
                             SendCase{"Database", 853504, 417, 512, {0, 0, 0}, 100},
                             // No data part: one write of 0 bytes and one notice with 0.
                             SendCase{"HeaderOnly", 1024, 1, 0, {0}, 0},
                             SendCase{"DataOf150", 1024 + 150, 1, 150, {150}, 150},
                             SendCase{"DataOf50", 1024 + 50, 1, 50, {50}, 50},
                             // Progress step 1: the last value is the data length, above 100.
                             SendCase{"DataOf199", 1024 + 199, 1, 199, {199}, 199},
                             // One byte past a chunk: progress step 20.
                             SendCase{"DataOf2049", 1024 + 2049, 2, 1, {102}, 102}),
                         CaseName());

// The database's first chunks are below 1% of it, so its first values really are 0.
static_assert(2048 * 3 / (852480 / 100) == 0);

struct FailureCase {
    const char* name;
    uint32_t imageLength;
    int firstFailing;  // index of the first attempt that fails
    int failing;       // how many attempts in a row fail from there
    size_t attempts;   // attempts in all
    std::vector<uint32_t> sleeps;
    size_t progressNotices;
    intptr_t finish;
    bool everythingArrives;
};

std::vector<uint32_t> Repeat(uint32_t ms, size_t n) {
    return std::vector<uint32_t>(n, ms);
}

class FailingWrites : public TransferTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingWrites, RetriesAndGivesUpAsTheDeviceNeeds) {
    const FailureCase& c = GetParam();
    fake.fails = [&c](int attempt, size_t) {
        return attempt >= c.firstFailing && attempt < c.firstFailing + c.failing;
    };
    const std::string image = MakeImage(c.imageLength);
    const int descriptors = OpenDescriptorCount();

    Send(image);

    EXPECT_EQ(fake.Attempts().size(), c.attempts);
    EXPECT_EQ(fake.Sleeps(), c.sleeps);
    EXPECT_EQ(NoticeValues(ids::kNoticeProgress).size(), c.progressNotices);
    ASSERT_FALSE(host.notices.empty());
    EXPECT_EQ(host.notices.back(), std::make_pair(ids::kNoticeFinish, c.finish));
    if (c.everythingArrives) {
        EXPECT_EQ(ReadFile(pipePath), ExpectedOnPipe(image));
    }
    EXPECT_FALSE(device::Transfer().Active());
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingWrites,
    ::testing::Values(
        // The header command never gets through: the data part is sent in full all the same.
        FailureCase{"HeaderNeverWritten", 58368, 0, 3002, 3002 + 28, Repeat(5, 3002), 28,
                    ids::kFinishComplete, false},
        // Two refusals, then the header command gets through.
        FailureCase{"HeaderWrittenOnThirdAttempt", 58368, 0, 2, 3 + 28, Repeat(5, 2), 28,
                    ids::kFinishComplete, true},
        // The sixth chunk is refused 3001 times and taken on the last attempt.
        FailureCase{"ChunkWrittenOnLastAttempt", 58368, 6, 3001, 1 + 28 + 3001, Repeat(1, 3001), 28,
                    ids::kFinishComplete, true},
        // The device is gone during the sixth chunk: 3002 attempts, no notice for the chunk.
        FailureCase{"ChunkNeverWritten", 58368, 6, 1000000, 1 + 5 + 3002, Repeat(1, 3002), 5,
                    ids::kFinishFailed, false},
        // Even the write of 0 bytes of an image without data part has to get through.
        FailureCase{"EmptyChunkNeverWritten", 1024, 1, 1000000, 1 + 3002, Repeat(1, 3002), 0,
                    ids::kFinishFailed, false}),
    CaseName());

enum class PipeSetup { OpenFileFails, NoLibrary, NoExports };

class PipeNotOpened : public TransferTest, public ::testing::WithParamInterface<PipeSetup> {};

TEST_P(PipeNotOpened, ShowsCantOpenAndPreparesNothing) {
    switch (GetParam()) {
        case PipeSetup::OpenFileFails:
            SetPipeFile("");
            break;
        case PipeSetup::NoLibrary:
            InstallLibrary(Library::None, dir.Path());
            break;
        case PipeSetup::NoExports:
            InstallLibrary(Library::NoExports, dir.Path());
            break;
    }
    WriteFile(dlg.m_imagePath, MakeImage(4096));
    const int descriptors = OpenDescriptorCount();

    EXPECT_EQ(dlg.PrepareTransfer(), 0);

    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, "Can't open USB device.\n");
    EXPECT_EQ(host.messages[0].caption, "Error");
    EXPECT_EQ(host.messages[0].icon, MessageIcon::Information);
    EXPECT_FALSE(device::Transfer().Active());
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_FALSE(LibraryMapped("KavoUSB.dll"));
}

INSTANTIATE_TEST_SUITE_P(Setups, PipeNotOpened,
                         ::testing::Values(PipeSetup::OpenFileFails, PipeSetup::NoLibrary,
                                           PipeSetup::NoExports));

struct ImageCase {
    const char* name;
    bool exists;
    uint32_t length;
    int result;
};

class ImageLoading : public TransferTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageLoading, RefusesSilentlyWhatCannotBeSent) {
    const ImageCase& c = GetParam();
    if (c.exists) WriteFile(dlg.m_imagePath, MakeImage(c.length));
    const int descriptors = OpenDescriptorCount();

    EXPECT_EQ(dlg.PrepareTransfer(), c.result);

    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(device::Transfer().Active(), c.result == 1);
    if (c.result == 1) {
        // One open descriptor: the pipe, now owned by the prepared transfer.
        EXPECT_EQ(OpenDescriptorCount(), descriptors + 1);
        device::Transfer().Drop();
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageLoading,
    ::testing::Values(ImageCase{"Missing", false, 0, 0},
                      // Shorter than its header: nothing to send, and nothing to read beyond it.
                      ImageCase{"Empty", true, 0, 0}, ImageCase{"OneShortOfHeader", true, 1023, 0},
                      ImageCase{"JustTheHeader", true, 1024, 1},
                      ImageCase{"WithData", true, 5000, 1}),
    CaseName());

TEST_F(TransferTest, SecondPrepareWhileOneIsPendingIsRefused) {
    WriteFile(dlg.m_imagePath, MakeImage(4096));
    ASSERT_EQ(dlg.PrepareTransfer(), 1);
    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(dlg.PrepareTransfer(), 0);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    device::Transfer().Drop();
    EXPECT_EQ(dlg.PrepareTransfer(), 1);
    device::Transfer().Drop();
}

enum class StopWhile { Retrying, WaitingInSend };

class StopOnClose : public TransferTest, public ::testing::WithParamInterface<StopWhile> {};

TEST_P(StopOnClose, WorkerEndsWithoutTouchingTheWindowAgain) {
    const bool retrying = GetParam() == StopWhile::Retrying;
    constexpr int kAttemptsBeforeClose = 5;
    // Retrying: the header command gets through, then every chunk is refused; the fifth attempt's
    // pause lasts until the window asks the worker to stop.
    // Waiting in send: every write goes through, and nobody handles the first progress notice.
    fake.fails = [retrying](int attempt, size_t) { return retrying && attempt > 0; };
    device::TransferSeams seams = fake.Seams();
    FakeDevice* device = &fake;
    seams.sleep = [device](uint32_t) {
        if (device->AttemptCount() < kAttemptsBeforeClose) return;
        while (!device::Transfer().StopRequested()) std::this_thread::yield();
    };
    device::Transfer().seams = seams;
    const int descriptors = OpenDescriptorCount();
    WriteFile(dlg.m_imagePath, MakeImage(58368));
    ASSERT_EQ(dlg.PrepareTransfer(), 1);
    IDialogHost* window = &host;
    ASSERT_TRUE(host.StartWorker([window] { TransferWorkerProc(window); }));
    const int reached = retrying ? kAttemptsBeforeClose : 2;  // header and first chunk
    while (fake.AttemptCount() < reached) std::this_thread::yield();

    host.Close();
    dlg.StopTransfer();

    EXPECT_TRUE(host.notices.empty());
    EXPECT_FALSE(device::Transfer().Active());
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    // A worker asked to stop makes no further attempt.
    if (retrying) {
        EXPECT_EQ(fake.AttemptCount(), kAttemptsBeforeClose);
    }
}

INSTANTIATE_TEST_SUITE_P(States, StopOnClose,
                         ::testing::Values(StopWhile::Retrying, StopWhile::WaitingInSend));

}  // namespace
}  // namespace device_test
