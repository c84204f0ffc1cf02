// Arbitrary bytes as the package file: the directory is read and every entry unpacked into a
// scratch folder that is emptied after each input. Nothing may be written outside that folder,
// read outside the file or the table, or crash; a file-layer error is an allowed outcome.
// An input whose first byte is odd is laid out as an executable signed after packing instead:
// a PE stub (PE32+ when bit 1 is set too), the rest of the input, zero padding and a
// certificate table that the stub's security directory names, so that the search behind the
// table is fuzzed too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "package/package_writer.h"
#include "package/self_extractor.h"
#include "platform/file.h"

namespace {

struct Scratch {
    Scratch() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base ? base : "/tmp") + "/orvane-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        packagePath = root + "/package.bin";
        folder = root + "/out";
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string root, packagePath, folder;
};

Scratch& TheScratch() {
    static Scratch scratch;
    return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scratch& scratch = TheScratch();
    {
        platform::File file;
        if (!file.CreateWrite(scratch.packagePath)) std::abort();
        if (size > 0 && (data[0] & 1) != 0) {
            const bool pe32Plus = (data[0] & 2) != 0;
            const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
            static const std::string kCertificate(64, '\x5A');
            const std::string signedFile = package::AppendCertificateTable(
                package::MinimalPeImage(pe32Plus) + input, kCertificate);
            file.Write(signedFile.data(), signedFile.size());
        } else {
            file.Write(data, size);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch.folder, ec);
    std::filesystem::create_directory(scratch.folder, ec);

    CSelfExtractor reader(scratch.packagePath);
    try {
        const int read = reader.ReadDirectory(scratch.packagePath);
        if (read != package::kResultSuccess && reader.m_entryCount != 0) std::abort();
        if (reader.m_entryCount < 0 || reader.m_entryCount > package::kMaxEntries) std::abort();
        const int result = reader.UnpackAll(scratch.folder, nullptr, nullptr);
        if (result < package::kResultNotReadable || result > package::kResultNotReadableForUnpack) {
            std::abort();
        }
    } catch (const platform::FileError&) {
        // A stream offset before the start of the file: the file layer's error, by design.
    }
    // Only the package file and the output folder may exist beside each other.
    for (const auto& item : std::filesystem::directory_iterator(scratch.root, ec)) {
        const std::string name = item.path().filename().string();
        if (name != "package.bin" && name != "out") std::abort();
    }
    return 0;
}
