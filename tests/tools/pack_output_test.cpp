// Where orvane-pack writes: --out through links, into FIFOs and devices and to standard output,
// and a regular file replaced only by a whole new one; extract only into its own folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "package/self_extractor.h"
#include "tests/support/exec_in_child.h"
#include "tests/tools/pack_fixture.h"

namespace {

using namespace pack_test;
namespace fs = std::filesystem;

const std::string kOldPackage = "the old package, which a failed create must leave whole";

// True when the bytes are an update package whose directory reads.
bool IsPackage(const std::string& bytes, const std::string& scratch) {
    if (!package::WriteRawFile(scratch, bytes)) return false;
    CSelfExtractor reader(scratch);
    const bool read = reader.ReadDirectory(scratch) == package::kResultSuccess &&
                      reader.m_entryCount == 8;
    fs::remove(scratch);
    return read;
}

// Files whose name shows a pending output that was left behind.
std::vector<std::string> PartialFiles(const std::string& folder) {
    std::vector<std::string> partial;
    for (const auto& name : FilesIn(folder)) {
        if (name.find(".partial-") != std::string::npos) partial.push_back(name);
    }
    return partial;
}

// Reads a FIFO to its end on a thread of its own, as the program at its other end would.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
        : m_keep(::open(path.c_str(), O_PATH | O_CLOEXEC)), m_thread([this, path] {
              const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
              if (fd < 0) return;
              char block[65536];
              for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) {
                  m_bytes.append(block, static_cast<size_t>(n));
              }
              ::close(fd);
          }) {}
    ~FifoReader() { Bytes(); }
    // What came through, once the writer has gone. A reader that still waits for a writer
    // (none came: the FIFO was replaced) is let go by a writer that opens and closes at once.
    const std::string& Bytes() {
        if (m_thread.joinable()) {
            const std::string self = "/proc/self/fd/" + std::to_string(m_keep);
            const int release = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (release >= 0) ::close(release);
            m_thread.join();
        }
        if (m_keep >= 0) ::close(m_keep);
        m_keep = -1;
        return m_bytes;
    }

private:
    int m_keep;  // the FIFO itself, whatever later takes its name
    std::string m_bytes;
    std::thread m_thread;
};

// --out and what stands at its path: where the package goes, and what stays as it was.
struct OutputRow {
    const char* what;
    // Makes what stands at the path in |folder|; returns the --out value.
    std::function<std::string(const std::string& folder)> make;
    int exitCode;
    std::string errPart;  // a part of stderr, or "" for none expected
    // Checks the folder afterwards; |out| is the package as written where it went ("" when it
    // went to a FIFO or standard output, which the row reads itself).
    std::function<void(const std::string& folder, const CommandResult& result)> check;
};

class PackOutputTest : public PackTest {};

TEST_F(PackOutputTest, OutWritesThroughLinksStreamsToFifosAndDevicesAndReplacesOnlyWhole) {
    const std::string folder = work / "out";
    const std::string scratch = work / "scratch.exe";
    const OutputRow rows[] = {
        {"a new file",
         [](const std::string& f) { return f + "/Update.exe"; },
         0,
         "",
         [&](const std::string& f, const CommandResult&) {
             EXPECT_TRUE(IsPackage(ReadAll(f + "/Update.exe"), scratch));
         }},
        {"an old package, replaced whole",
         [](const std::string& f) {
             EXPECT_TRUE(package::WriteRawFile(f + "/Update.exe", kOldPackage));
             return f + "/Update.exe";
         },
         0,
         "",
         [&](const std::string& f, const CommandResult&) {
             EXPECT_TRUE(IsPackage(ReadAll(f + "/Update.exe"), scratch));
         }},
        {"a link to an old package: the target is written, the link stays",
         [](const std::string& f) {
             EXPECT_TRUE(package::WriteRawFile(f + "/real.exe", kOldPackage));
             fs::create_symlink("real.exe", f + "/Update.exe");
             return f + "/Update.exe";
         },
         0,
         "",
         [&](const std::string& f, const CommandResult&) {
             EXPECT_TRUE(fs::is_symlink(f + "/Update.exe"));
             EXPECT_EQ(fs::read_symlink(f + "/Update.exe"), "real.exe");
             EXPECT_TRUE(IsPackage(ReadAll(f + "/real.exe"), scratch));
         }},
        {"a link to a link to a file not there yet",
         [](const std::string& f) {
             fs::create_directory(f + "/sub");
             fs::create_symlink("sub/second.exe", f + "/first.exe");
             fs::create_symlink(f + "/sub/new.exe", f + "/sub/second.exe");
             return f + "/first.exe";
         },
         0,
         "",
         [&](const std::string& f, const CommandResult&) {
             EXPECT_TRUE(fs::is_symlink(f + "/first.exe"));
             EXPECT_TRUE(fs::is_symlink(f + "/sub/second.exe"));
             EXPECT_TRUE(IsPackage(ReadAll(f + "/sub/new.exe"), scratch));
             EXPECT_EQ(PartialFiles(f + "/sub"), std::vector<std::string>{});
         }},
        {"a link to the null device: written into it, the link stays",
         [](const std::string& f) {
             fs::create_symlink("/dev/null", f + "/Update.exe");
             return f + "/Update.exe";
         },
         0,
         "",
         [](const std::string& f, const CommandResult&) {
             EXPECT_TRUE(fs::is_symlink(f + "/Update.exe"));
             EXPECT_TRUE(fs::is_character_file("/dev/null"));
         }},
        {"a link to a full device: the system's reason",
         [](const std::string& f) {
             fs::create_symlink("/dev/full", f + "/Update.exe");
             return f + "/Update.exe";
         },
         1,
         "cannot write the package: write failed: No space left on device",
         [](const std::string& f, const CommandResult&) {
             EXPECT_TRUE(fs::is_symlink(f + "/Update.exe"));
         }},
        {"a folder",
         [](const std::string& f) {
             fs::create_directory(f + "/Update.exe");
             return f + "/Update.exe";
         },
         1,
         "is a folder; nothing written",
         [](const std::string& f, const CommandResult&) {
             EXPECT_TRUE(fs::is_directory(f + "/Update.exe"));
             EXPECT_EQ(FilesIn(f + "/Update.exe"), std::set<std::string>{});
         }},
        {"a loop of links",
         [](const std::string& f) {
             fs::create_symlink("b.exe", f + "/a.exe");
             fs::create_symlink("a.exe", f + "/b.exe");
             return f + "/a.exe";
         },
         1,
         "leads through more than 40 links; nothing written",
         [](const std::string& f, const CommandResult&) {
             EXPECT_TRUE(fs::is_symlink(f + "/a.exe"));
         }},
        {"standard output: the package there, the summary on stderr",
         [](const std::string&) { return std::string("-"); },
         0,
         "wrote '-': ",
         [&](const std::string&, const CommandResult& result) {
             EXPECT_TRUE(IsPackage(result.out, scratch));
             EXPECT_NE(result.err.find("update mode 4"), std::string::npos) << result.err;
         }},
    };
    for (const OutputRow& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(folder);
        fs::create_directory(folder);
        const std::string out = row.make(folder);
        const CommandResult result = Pack(With(CreateArgs(out), "--out", out));
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        if (row.errPart.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(row.errPart), std::string::npos) << result.err;
        }
        row.check(folder, result);
        EXPECT_EQ(PartialFiles(folder), std::vector<std::string>{});
    }
}

TEST_F(PackOutputTest, FifoTakesTheWholePackageAndStaysAFifo) {
    const std::string fifo = work / "Update.exe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    FifoReader reader(fifo);
    const CommandResult result = Pack(With(CreateArgs(fifo), "--out", fifo));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string bytes = reader.Bytes();
    EXPECT_TRUE(IsPackage(bytes, work / "copy.exe"));
    EXPECT_NE(result.out.find("wrote '" + fifo + "': " + std::to_string(bytes.size()) + " bytes"),
              std::string::npos)
        << result.out;
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(PartialFiles(work.Path()), std::vector<std::string>{});
}

// A create that cannot finish, because the file outgrows what the system lets it write (as on a
// full disk) or because it is stopped while an input still comes in: the old package stays as
// it was and no partial file is left.
TEST_F(PackOutputTest, CreateThatFailsOrIsStoppedLeavesTheOldPackageAndNoPartialFile) {
    const std::string out = work / "Update.exe";
    ASSERT_TRUE(package::WriteRawFile(out, kOldPackage));

    // The size limit: 64 blocks of 512 bytes, far less than the stub.
    std::vector<std::string> line = {"/bin/sh", "-c", "ulimit -f 64 && exec \"$0\" \"$@\"",
                                     ORVANE_PACK};
    for (const auto& arg : CreateArgs(out)) line.push_back(arg);
    const CommandResult limited = RunCommand(line[0], {line.begin() + 1, line.end()});
    EXPECT_EQ(limited.exitCode, 1) << limited.err;
    EXPECT_NE(limited.err.find("cannot write the package: write failed: File too large; '" + out +
                               "' is as it was"),
              std::string::npos)
        << limited.err;
    EXPECT_EQ(ReadAll(out), kOldPackage);
    EXPECT_EQ(PartialFiles(work.Path()), std::vector<std::string>{});

    // A further file that comes through a FIFO, and SIGTERM while it is half read.
    const std::string slow = in / "slow.dll";
    ASSERT_EQ(::mkfifo(slow.c_str(), 0600), 0) << std::strerror(errno);
    std::vector<std::string> argv = {ORVANE_PACK};
    for (const auto& arg : With(CreateArgs(out), "--file", slow)) argv.push_back(arg);
    argv.push_back("--no-checks");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        testing_support::ExecInChild(argv, {});
    }
    // The FIFO opens for writing once the tool has opened it to read (or the tool is gone).
    int writer = -1;
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 3000 && writer < 0 && !ended; ++i) {
        writer = ::open(slow.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ended = writer < 0 && ::waitpid(child, &status, WNOHANG) == child;
        if (writer < 0 && !ended) ::usleep(10000);
    }
    EXPECT_GE(writer, 0) << "the tool never opened its input";
    if (writer >= 0) {
        EXPECT_EQ(::write(writer, "half", 4), 4);
    }
    // The pending output exists once the tool writes the package; it waits for the rest of the
    // FIFO then.
    bool pending = false;
    for (int i = 0; i < 3000 && !pending && !ended; ++i) {
        pending = !PartialFiles(work.Path()).empty();
        ended = !pending && ::waitpid(child, &status, WNOHANG) == child;
        if (!pending && !ended) ::usleep(10000);
    }
    EXPECT_TRUE(pending) << "the tool never began to write";
    if (!ended) {
        ::kill(child, SIGTERM);
        EXPECT_EQ(::waitpid(child, &status, 0), child);
    }
    if (writer >= 0) ::close(writer);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(ReadAll(out), kOldPackage);
    EXPECT_EQ(PartialFiles(work.Path()), std::vector<std::string>{});
}

// extract writes only into its folder: a link that stands where an entry goes is not followed
// (the file it names keeps its bytes), and a second hard link of a file there keeps its bytes.
TEST_F(PackOutputTest, ExtractNeverWritesThroughALinkOrIntoAHardLinkedFile) {
    const std::string update = work / "Update.exe";
    ASSERT_EQ(Pack(CreateArgs(update)).exitCode, 0);
    const std::string folder = work / "unpacked";
    const std::string outside = work / "outside.txt";
    const std::string hardOutside = work / "hard-outside.txt";
    ASSERT_TRUE(package::WriteRawFile(outside, "the vendor's own file"));
    ASSERT_TRUE(package::WriteRawFile(hardOutside, "another file of the vendor's"));
    fs::create_directory(folder);
    fs::create_symlink(outside, folder + "/codec.dll");
    fs::create_hard_link(hardOutside, folder + "/logo.bmp");
    ASSERT_TRUE(package::WriteRawFile(folder + "/firmware.hdr", "an old firmware file"));

    const CommandResult result = Pack({"extract", update, folder});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("entry 4 'codec.dll': the file cannot be created or the name is "
                              "unsafe: a link stands in its place, and it is not followed"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(ReadAll(outside), "the vendor's own file");
    EXPECT_TRUE(fs::is_symlink(folder + "/codec.dll"));
    EXPECT_EQ(ReadAll(hardOutside), "another file of the vendor's");
    EXPECT_EQ(ReadAll(folder + "/logo.bmp"), Content("logo.bmp"));
    EXPECT_EQ(ReadAll(folder + "/firmware.hdr"), Content("firmware.hdr"));
}

}  // namespace
