// Arbitrary bytes as the package file: the directory is read and every entry unpacked into a
// scratch folder that is emptied after each input. Nothing may be written outside that folder,
// read outside the file or the table, or crash; a file-layer error is an allowed outcome.
// An input whose first byte is odd is laid out as an executable signed after packing instead:
// a PE stub (PE32+ when bit 1 is set too), the rest of the input, zero padding and a
// certificate table that the stub's security directory names, so that the search in front of
// the table is fuzzed too. With bit 2 set as well, the table is grown as anyone can grow it
// without breaking a signature: byte 1 says how much of the rest goes in front of the table, and
// what follows is appended inside the table (its lengths fixed up). Whatever the table holds,
// a package found in such a file ends in front of the table.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/memory_file.h"
#include "package/package_writer.h"
#include "package/self_extractor.h"
#include "platform/file.h"

namespace {

// The package file lives in memory; the entries need a real folder. libFuzzer ends by _Exit
// after a crash or a timeout, so no destructor of ours would run then: a keeper process, forked
// before libFuzzer starts its threads, waits for this process to end (its end of a pipe closes
// however the process ends, SIGKILL included) and then removes the folder.
struct Scratch {
    Scratch() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base ? base : "/tmp") + "/orvane-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        folder = root + "/out";
        StartKeeper(root);
    }

    static void StartKeeper(const std::string& root) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
        const pid_t keeper = ::fork();
        if (keeper < 0) std::abort();
        if (keeper == 0) {
            // A Ctrl-C or a timeout's signal to the whole group must leave the keeper running
            // until the fuzzer has gone.
            for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_IGN);
            ::close(ends[1]);
            char byte;
            while (::read(ends[0], &byte, 1) != 0) {
            }
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
            ::_exit(0);
        }
        ::close(ends[0]);  // ends[1] stays open, unseen, for the life of this process
    }

    MemoryFile package{"orvane-fuzz-package"};
    std::string root, folder;
};

Scratch& TheScratch() {
    static Scratch scratch;
    return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TheScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scratch& scratch = TheScratch();
    int64_t tableStart = -1;  // where a signed layout's certificate table begins
    if (size > 0 && (data[0] & 1) != 0) {
        const bool pe32Plus = (data[0] & 2) != 0;
        const bool grown = (data[0] & 4) != 0 && size > 1;
        const size_t skip = grown ? 2 : 1;
        const std::string input(reinterpret_cast<const char*>(data) + skip, size - skip);
        const size_t front = grown ? input.size() * data[1] / 255 : input.size();
        // A WIN_CERTIFICATE header (length 64, revision 2.0, PKCS#7) and bytes of no package.
        static const std::string kCertificate =
            std::string("\x40\x00\x00\x00\x00\x02\x02\x00", 8) + std::string(56, '\x5A');
        const std::string stub = package::MinimalPeImage(pe32Plus) + input.substr(0, front);
        std::string signedFile = package::AppendCertificateTable(stub, kCertificate);
        tableStart = static_cast<int64_t>(signedFile.size() - kCertificate.size());
        if (grown) signedFile = package::GrowCertificateTable(signedFile, input.substr(front));
        if (!scratch.package.Hold(reinterpret_cast<const uint8_t*>(signedFile.data()),
                                  signedFile.size())) {
            return 0;
        }
    } else if (!scratch.package.Hold(data, size)) {
        return 0;
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch.folder, ec);
    std::filesystem::create_directory(scratch.folder, ec);

    CSelfExtractor reader(scratch.package.Path());
    try {
        const int read = reader.ReadDirectory(scratch.package.Path());
        if (read != package::kResultSuccess && reader.m_entryCount != 0) std::abort();
        if (reader.m_entryCount < 0 || reader.m_entryCount > package::kMaxEntries) std::abort();
        // Nothing inside the certificate table is taken for the package.
        if (read == package::kResultSuccess && tableStart >= 0 &&
            reader.PackageEnd() > tableStart) {
            std::abort();
        }
        const int result = reader.UnpackAll(scratch.folder, nullptr, nullptr);
        if (result < package::kResultNotReadable || result > package::kResultNotReadableForUnpack) {
            std::abort();
        }
    } catch (const platform::FileError&) {
        // A stream offset before the start of the file: the file layer's error, by design.
    }
    // Nothing may be written beside the output folder.
    for (const auto& item : std::filesystem::directory_iterator(scratch.root, ec)) {
        if (item.path().filename() != "out") std::abort();
    }
    return 0;
}
