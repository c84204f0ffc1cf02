#include "device/transfer.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "device/transfer_worker.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "platform/system.h"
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
        std::shared_ptr<INoticeSink> window = host.NoticeSink();
        ASSERT_TRUE(host.StartWorker([window] { TransferWorkerProc(window.get()); }));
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

class FailingWrites : public TransferTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    // Sends the row's image; the first slowRefusals of its refused writes each take a
    // millisecond before they fail.
    void SendAndCheck(const FailureCase& c, int slowRefusals);
};

TEST_P(FailingWrites, RetriesAndGivesUpAsTheDeviceNeeds) {
    SendAndCheck(GetParam(), 0);
}

// Refused writes return at once, but their retries take far longer in all than the stall limit
// (as 3002 attempts with the system's pause do): they are not a stall, and every attempt is made.
TEST_P(FailingWrites, RefusalsLongerInAllThanTheStallLimitStillGetEveryAttempt) {
    dlg.m_stallLimitMs = 100;
    SendAndCheck(GetParam(), 300);
    EXPECT_NE(device::Transfer().Outcome().result, history::ImageResult::Stall);
}

void FailingWrites::SendAndCheck(const FailureCase& c, int slowRefusals) {
    fake.fails = [&c, slowRefusals](int attempt, size_t) {
        const bool refused = attempt >= c.firstFailing && attempt < c.firstFailing + c.failing;
        if (refused && attempt < c.firstFailing + slowRefusals) platform::SleepMs(1);
        return refused;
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
        // The header command never gets through: the data part is sent in full all the same,
        // but the device did not take it as an image.
        FailureCase{"HeaderNeverWritten", 58368, 0, 3002, 3002 + 28, Repeat(5, 3002), 28,
                    ids::kFinishFailed, false},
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

// A driver that takes only part of some writes. moved(attempt index over all writes, bytes
// asked for) is what it takes of them.
struct ShortWriteCase {
    const char* name;
    size_t (*moved)(int attempt, size_t size);
    size_t attempts;  // writes in all
    std::vector<uint32_t> sleeps;
    int attemptsAtLastProgress;  // writes made when the last progress notice came
};

class ShortWrites : public TransferTest, public ::testing::WithParamInterface<ShortWriteCase> {};

TEST_P(ShortWrites, EveryByteArrivesInOrderAndTheImageCompletes) {
    const ShortWriteCase& c = GetParam();
    fake.moves = c.moved;
    std::vector<int> attemptsAtProgress;
    host.onNotice = [&](uintptr_t kind, intptr_t) {
        if (kind == ids::kNoticeProgress) attemptsAtProgress.push_back(fake.AttemptCount());
    };
    const std::string image = MakeImage(58368);  // 28 chunks of 2048

    Send(image);

    EXPECT_EQ(ReadFile(pipePath), ExpectedOnPipe(image));
    EXPECT_EQ(fake.Attempts().size(), c.attempts);
    EXPECT_EQ(fake.Sleeps(), c.sleeps);
    // One notice per chunk, each once the chunk has moved whole.
    const std::vector<intptr_t> progress = NoticeValues(ids::kNoticeProgress);
    ASSERT_EQ(progress.size(), 28u);
    EXPECT_EQ(progress.front(), 3);
    EXPECT_EQ(progress.back(), 100);
    ASSERT_EQ(attemptsAtProgress.size(), 28u);
    EXPECT_EQ(attemptsAtProgress.back(), c.attemptsAtLastProgress);
    ASSERT_FALSE(host.notices.empty());
    EXPECT_EQ(host.notices.back(), std::make_pair(ids::kNoticeFinish, ids::kFinishComplete));
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ShortWrites,
    ::testing::Values(
        // Writes 2, 5, 8, ... move half: the header and chunk 1 whole, then every two chunks
        // take three writes (half, the rest, whole), and chunk 28 two.
        ShortWriteCase{"HalfOfEveryThirdWrite",
                       [](int attempt, size_t size) { return attempt % 3 == 2 ? size / 2 : size; },
                       43,
                       {},
                       43},
        // Write 3 moves nothing: a failed attempt, with the chunk's pause, then it goes whole.
        ShortWriteCase{"NothingOnceThenWhole",
                       [](int attempt, size_t size) { return attempt == 3 ? size_t{0} : size; },
                       30,
                       {1},
                       30},
        // The last chunk (write 28) moves 100 bytes; its notice waits for the rest.
        ShortWriteCase{"ShortOnTheLastChunk",
                       [](int attempt, size_t size) { return attempt == 28 ? size_t{100} : size; },
                       30,
                       {},
                       30},
        // The header command goes in 7 bytes and then 13.
        ShortWriteCase{"ShortOnTheHeader",
                       [](int attempt, size_t size) { return attempt == 0 ? size_t{7} : size; },
                       30,
                       {},
                       30},
        // Nothing of the header command at first: a failed attempt with the header's pause.
        ShortWriteCase{"NothingOfTheHeaderOnce",
                       [](int attempt, size_t size) { return attempt == 0 ? size_t{0} : size; },
                       30,
                       {5},
                       30}),
    CaseName());

// Writes that move part of a chunk count against its attempts like failed ones.
TEST_F(TransferTest, AChunkThatNeverMovesWholeRunsOutOfAttempts) {
    // The sixth chunk (write 6) moves half, then every further write of its rest moves nothing.
    fake.moves = [](int attempt, size_t size) {
        return attempt < 6 ? size : attempt == 6 ? size / 2 : size_t{0};
    };
    const std::string image = MakeImage(58368);

    Send(image);

    EXPECT_EQ(fake.Attempts().size(), 1u + 5u + 3002u);
    EXPECT_EQ(fake.Sleeps(), Repeat(1, 3001));
    EXPECT_EQ(NoticeValues(ids::kNoticeProgress).size(), 5u);
    EXPECT_EQ(host.notices.back(), std::make_pair(ids::kNoticeFinish, ids::kFinishFailed));
    // What moved arrived in order: five chunks and half of the sixth.
    EXPECT_EQ(ReadFile(pipePath), ExpectedOnPipe(image).substr(0, 20 + 5 * 2048 + 1024));
    EXPECT_EQ(fake.DrainCount(), 0);
}

struct DrainCase {
    const char* name;
    platform::DrainResult drain;
    intptr_t finish;
};

class DrainAtTheEnd : public TransferTest, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(DrainAtTheEnd, TheImageCompletesOnlyWhenItsBytesLeftForTheDevice) {
    const DrainCase& c = GetParam();
    std::vector<std::string> order;
    fake.drains = [&] {
        order.push_back("drain");
        return c.drain;
    };
    host.onNotice = [&](uintptr_t kind, intptr_t) {
        order.push_back(kind == ids::kNoticeFinish ? "finish" : "progress");
    };

    Send(MakeImage(1024 + 4096));  // two chunks

    EXPECT_EQ(order, (std::vector<std::string>{"progress", "progress", "drain", "finish"}));
    EXPECT_EQ(host.notices.back(), std::make_pair(ids::kNoticeFinish, c.finish));
    EXPECT_FALSE(device::Transfer().Active());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, DrainAtTheEnd,
    ::testing::Values(DrainCase{"Drained", platform::DrainResult::Drained, ids::kFinishComplete},
                      DrainCase{"Undelivered", platform::DrainResult::Undelivered,
                                ids::kFinishFailed}),
    CaseName());

TEST_F(TransferTest, AHeaderCommandThatNeverGotThroughIsNotDrainedAndFails) {
    fake.fails = [](int attempt, size_t) { return attempt < 3002; };
    const std::string image = MakeImage(1024 + 4096);

    Send(image);

    // The data part was sent all the same.
    EXPECT_EQ(ReadFile(pipePath), image.substr(1024));
    EXPECT_EQ(NoticeValues(ids::kNoticeProgress).size(), 2u);
    EXPECT_EQ(fake.DrainCount(), 0);
    EXPECT_EQ(host.notices.back(), std::make_pair(ids::kNoticeFinish, ids::kFinishFailed));
}

// What the worker tells the history of an image: the bytes the device's writes took, their
// CRC-32 (of exactly what reached the pipe, in order), the writes that failed and why it ended.
struct OutcomeCase {
    const char* name;
    std::function<bool(int attempt, size_t size)> fails;
    size_t (*moves)(int attempt, size_t size);
    platform::DrainResult drain;
    uint32_t failedAttempts;
    history::ImageResult result;
};

class ImageOutcome : public TransferTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ImageOutcome, CountsWhatTheDeviceTookAndWhyTheImageEnded) {
    const OutcomeCase& c = GetParam();
    if (c.fails) fake.fails = c.fails;
    if (c.moves) fake.moves = c.moves;
    fake.drains = [&c] { return c.drain; };

    Send(MakeImage(58368));

    const std::string received = ReadFile(pipePath);
    const history::ImageOutcome outcome = device::Transfer().Outcome();
    EXPECT_EQ(outcome.bytesSent, received.size());
    const auto* bytes = reinterpret_cast<const Bytef*>(received.data());
    EXPECT_EQ(outcome.crc32, crc32(0, bytes, static_cast<uInt>(received.size())));
    EXPECT_EQ(outcome.failedAttempts, c.failedAttempts);
    EXPECT_EQ(outcome.result, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ImageOutcome,
    ::testing::Values(
        OutcomeCase{"Whole", {}, nullptr, platform::DrainResult::Drained, 0,
                    history::ImageResult::Completed},
        OutcomeCase{"WholeInShortWrites", {},
                    [](int attempt, size_t size) { return attempt % 3 == 2 ? size / 2 : size; },
                    platform::DrainResult::Drained, 0, history::ImageResult::Completed},
        OutcomeCase{"TwoRefusalsOnTheWay", [](int attempt, size_t) { return attempt == 4 || attempt == 9; },
                    nullptr, platform::DrainResult::Drained, 2, history::ImageResult::Completed},
        // The data part went, the header command never did.
        OutcomeCase{"HeaderNeverThrough", [](int attempt, size_t) { return attempt < 3002; },
                    nullptr, platform::DrainResult::Drained, 3002,
                    history::ImageResult::HeaderNeverThrough},
        // Five chunks and half of the sixth, whose rest never moves.
        OutcomeCase{"AChunkRefusedToTheEnd", {},
                    [](int attempt, size_t size) {
                        return attempt < 6 ? size : attempt == 6 ? size / 2 : size_t{0};
                    },
                    platform::DrainResult::Drained, 3001, history::ImageResult::RefusedWrite},
        OutcomeCase{"BytesStuckInTheSystem", {}, nullptr, platform::DrainResult::Undelivered, 0,
                    history::ImageResult::Drain}),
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
    std::shared_ptr<INoticeSink> window = host.NoticeSink();
    ASSERT_TRUE(host.StartWorker([window] { TransferWorkerProc(window.get()); }));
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

// The real device write against a pipe that the device stops reading: the worker blocks in the
// write once the buffers are full, and only the stop request's interrupt gets it out.
class MisbehavingDriver : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        InstallLibrary(Library::Misbehaving, dir.Path());
        device::Transfer().seams = device::TransferSeams{};
    }
};

TEST_F(MisbehavingDriver, StopInterruptsAWriteThatTheDeviceNeverTakes) {
    SetDriver("stall");
    const int descriptors = OpenDescriptorCount();
    WriteFile(dlg.m_imagePath, MakeImage(1024 + 512 * 1024));
    ASSERT_EQ(dlg.PrepareTransfer(), 1);
    std::shared_ptr<INoticeSink> window = host.NoticeSink();
    ASSERT_TRUE(host.StartWorker([window] { TransferWorkerProc(window.get()); }));
    // Notices are handled until they stop coming: the worker then blocks in a write. (A guard
    // against a device that takes everything after all: then the worker ends, and fails this.)
    size_t handled = 0;
    for (;;) {
        const bool ended = host.PumpUntil([&] { return host.notices.size() > handled; }, 500);
        if (!ended) break;
        handled = host.notices.size();
        ASSERT_LT(handled, 256u) << "the stalled device took the whole image";
    }
    ASSERT_TRUE(device::Transfer().Active());

    host.Close();
    EXPECT_TRUE(dlg.StopTransfer());

    EXPECT_FALSE(device::Transfer().Active());
    // The pipe is closed; the device's end, which the library keeps, is all that is left open.
    EXPECT_EQ(OpenDescriptorCount(), descriptors + 1);
    for (const auto& [kind, value] : host.notices) EXPECT_NE(kind, ids::kNoticeFinish);
}

TEST_F(MisbehavingDriver, ADriverThatWritesShortDeliversEveryByteInOrder) {
    SetDriver("short");
    std::atomic<int> shortWrites{0};  // writes that moved part of their bytes
    device::Transfer().seams.write = [&](platform::DeviceHandle h, const void* data, size_t n) {
        const platform::DeviceWriteResult r = platform::DeviceWrite(h, data, n);
        if (r >= 0 && r < static_cast<platform::DeviceWriteResult>(n)) ++shortWrites;
        return r;
    };
    const std::string image = MakeImage(58368);

    Send(image);

    EXPECT_GT(shortWrites.load(), 0) << "the driver took every write whole";
    ASSERT_FALSE(host.notices.empty());
    EXPECT_EQ(host.notices.back(), std::make_pair(ids::kNoticeFinish, ids::kFinishComplete));
    EXPECT_EQ(NoticeValues(ids::kNoticeProgress).size(), 28u);
    // The library's thread has copied everything before the drain let the worker finish; it
    // closes the file when it sees the pipe's end, soon after.
    const std::string expected = ExpectedOnPipe(image);
    std::string received;
    for (int i = 0; i < 500 && received.size() < expected.size(); ++i) {
        platform::SleepMs(10);
        received = ReadFile(pipePath);
    }
    EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size();
}

// A write that does not return whatever is done to it: the window does not wait for it longer
// than its bound, and the worker is left to end by itself.
TEST_F(TransferTest, StopGivesUpOnAWorkerThatIgnoresTheInterrupt) {
    std::atomic<bool> release{false};
    std::atomic<bool> writing{false};
    device::TransferSeams seams = fake.Seams();
    seams.write = [&](platform::DeviceHandle, const void*, size_t n) {
        writing = true;
        while (!release.load()) std::this_thread::yield();
        return static_cast<platform::DeviceWriteResult>(n);
    };
    device::Transfer().seams = seams;
    WriteFile(dlg.m_imagePath, MakeImage(4096));
    ASSERT_EQ(dlg.PrepareTransfer(), 1);
    std::shared_ptr<INoticeSink> window = host.NoticeSink();
    ASSERT_TRUE(host.StartWorker([window] { TransferWorkerProc(window.get()); }));
    while (!writing.load()) std::this_thread::yield();

    host.Close();
    EXPECT_FALSE(dlg.StopTransfer());
    EXPECT_TRUE(device::Transfer().Active());  // the worker still holds the transfer

    release = true;
    host.JoinWorkers();
    EXPECT_FALSE(device::Transfer().Active());
    EXPECT_TRUE(host.notices.empty());
}

// A device that stops taking data in the middle of an image: a write, or the drain at the end,
// that has not returned within the stall limit fails the image, which ends as after a chunk that
// ran out of attempts. The time the worker waits in the window is not the device's.
enum class StallKind { WriteNeverReturns, DrainNeverEnds, WindowSlowerThanTheLimit };

struct StallCase {
    const char* name;
    StallKind kind;
    intptr_t finish;
};

class Stall : public TransferTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stall, AWriteOrDrainThatMovesNothingForTheLimitFailsTheImage) {
    const StallCase& c = GetParam();
    constexpr uint32_t kLimitMs = 200;
    // A guard against a worker that never gives up, far beyond the limit.
    constexpr int kGuardMs = 15'000;
    dlg.m_stallLimitMs = kLimitMs;
    std::string image = MakeImage(1024 + 4096);
    switch (c.kind) {
        case StallKind::WriteNeverReturns:
            // The library's pipe is a socket whose other end is never read: once its small
            // buffers are full a write blocks until it is interrupted.
            InstallLibrary(Library::Misbehaving, dir.Path());
            SetDriver("stall");
            device::Transfer().seams = device::TransferSeams{};
            image = MakeImage(1024 + 512 * 1024);
            break;
        case StallKind::DrainNeverEnds: {
            // A drain that does not keep to its own limit: it waits for as long as it is not
            // told to stop (a tty whose far end stopped reading).
            device::TransferSeams seams = fake.Seams();
            seams.drain = [](platform::DeviceHandle, uint32_t,
                             const std::function<bool()>& stopRequested) {
                while (!stopRequested()) platform::SleepMs(1);
                return platform::DrainResult::Stopped;
            };
            device::Transfer().seams = seams;
            break;
        }
        case StallKind::WindowSlowerThanTheLimit:
            host.onNotice = [](uintptr_t kind, intptr_t) {
                if (kind == ids::kNoticeProgress) {
                    platform::SleepMs(3 * kLimitMs);
                }
            };
            break;
    }
    WriteFile(dlg.m_imagePath, image);
    ASSERT_EQ(dlg.PrepareTransfer(), 1);
    std::shared_ptr<INoticeSink> window = host.NoticeSink();
    ASSERT_TRUE(host.StartWorker([window] { TransferWorkerProc(window.get()); }));

    const bool ended = host.PumpUntilWorkersEnd(kGuardMs);
    if (!ended) {
        host.Close();
        dlg.StopTransfer();
    }
    ASSERT_TRUE(ended) << "the worker still waits for the device";
    host.JoinWorkers();
    ASSERT_FALSE(host.notices.empty());
    EXPECT_EQ(host.notices.back(), std::make_pair(ids::kNoticeFinish, c.finish));
    EXPECT_FALSE(device::Transfer().Active());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stall,
    ::testing::Values(StallCase{"WriteNeverReturns", StallKind::WriteNeverReturns,
                                ids::kFinishFailed},
                      StallCase{"DrainNeverEnds", StallKind::DrainNeverEnds, ids::kFinishFailed},
                      StallCase{"WindowSlowerThanTheLimit", StallKind::WindowSlowerThanTheLimit,
                                ids::kFinishComplete}),
    CaseName());

// Holds a worker on its way to the window and lets it go, from the test's thread.
struct NoticeGate {
    platform::Mutex mutex;
    platform::Condition changed;
    bool open = false;
    int arrived = 0;  // notices that reached the gate
    int passed = 0;   // of them, those whose send has returned

    void Hold() {
        platform::MutexLock lock(mutex);
        ++arrived;
        changed.NotifyAll();
        changed.Wait(lock, [this] { return open; });
    }
    void Passed() {
        {
            platform::MutexLock lock(mutex);
            ++passed;
        }
        changed.NotifyAll();
    }
};

// A worker held up between its stop check and its next notice for longer than the close waits
// for it: the window object and the host are destroyed meanwhile. The worker must then find
// its sink closed and touch nothing that was freed (the ASan and TSan builds see any touch).
TEST(WorkerLeftBehind, ReachesNothingOfTheDestroyedHost) {
    constexpr uint32_t kGuardMs = 10'000;
    auto gate = std::make_shared<NoticeGate>();
    device::TransferState& transfer = device::Transfer();
    transfer.seams = device::TransferSeams{};
    // A device that takes every write at once.
    transfer.seams.write = [](platform::DeviceHandle, const void*, size_t n) {
        return static_cast<platform::DeviceWriteResult>(n);
    };
    transfer.seams.drain = [](platform::DeviceHandle, uint32_t, const std::function<bool()>&) {
        return platform::DrainResult::Drained;
    };
    {
        auto host = std::make_unique<TestDialogHost>();
        host->waitForWorkersOnDestruction = false;  // as the real hosts: left to end by itself
        host->beforeSend = [gate] { gate->Hold(); };
        auto dlg = std::make_unique<COrvaneUpdateDlg>(*host, "");
        host->SetDialog(dlg.get());
        device::TransferJob job;
        job.imageLength = 1024 + 4096;
        job.image.reset(new unsigned char[job.imageLength]());
        ASSERT_TRUE(transfer.Hand(std::move(job)));
        std::shared_ptr<INoticeSink> sink = host->NoticeSink();
        ASSERT_TRUE(host->StartWorker([sink, gate] {
            TransferWorkerProc(sink.get());
            gate->Passed();
        }));
        {
            platform::MutexLock lock(gate->mutex);
            ASSERT_TRUE(gate->changed.WaitFor(lock, kGuardMs, [&] { return gate->arrived > 0; }));
        }
        // The close stops the worker and waits for it as long as it would, then gives up; the
        // window object and the host go.
        dlg.reset();
        EXPECT_TRUE(transfer.Active()) << "the held worker still owns the transfer";
        host.reset();
    }
    {
        platform::MutexLock lock(gate->mutex);
        gate->open = true;
        gate->changed.NotifyAll();
        ASSERT_TRUE(gate->changed.WaitFor(lock, kGuardMs, [&] { return gate->passed > 0; }));
        // The held notice was refused, and the stopped worker sent nothing after it.
        EXPECT_EQ(gate->arrived, 1);
    }
    EXPECT_FALSE(transfer.Active());
    transfer.seams = device::TransferSeams{};
}

}  // namespace
}  // namespace device_test
