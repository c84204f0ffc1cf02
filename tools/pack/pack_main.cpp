// orvane-pack: builds, lists, extracts and verifies update packages.
//
//   orvane-pack create --stub FILE --out FILE --mode N --image FILE [--image FILE ...]
//                      --library FILE [--file FILE ...] --language FILE --logo FILE --label TEXT
//   orvane-pack list FILE
//   orvane-pack extract FILE DIR
//   orvane-pack verify FILE
//
// Every failure prints one clear line on stderr and ends with a non-zero exit status.
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "package/format.h"
#include "package/package_writer.h"
#include "package/roles.h"
#include "package/self_extractor.h"
#include "platform/file.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the command ran and found a fault (or could not finish)
constexpr int kExitUsage = 2;   // the command line is wrong

const char kUsage[] =
    "usage:\n"
    "  orvane-pack create --stub FILE --out FILE --mode N --image FILE [--image FILE ...]\n"
    "                     --library FILE [--file FILE ...] --language FILE --logo FILE\n"
    "                     --label TEXT\n"
    "      Builds an updater: the stub followed by a package whose entries are, in order,\n"
    "      the mode entry N (3 voice, 4 firmware and database, 5 all three), the images in\n"
    "      the order they are sent (1, 2 or 3 of them), the library as \"KavoUSB.dll\", the\n"
    "      further files, the language file as \"Language.ini\", the logo, and the label entry.\n"
    "      Other entries take their file's base name. The output appears only when complete.\n"
    "  orvane-pack list FILE\n"
    "      One line per entry: index, uncompressed size, compressed size, stream offset, name\n"
    "      (tab-separated; the name's bytes as they are).\n"
    "  orvane-pack extract FILE DIR\n"
    "      Unpacks every entry into DIR (made when missing), one line per entry.\n"
    "  orvane-pack verify FILE\n"
    "      Inflates every stream and checks its end, its Adler-32 value, its length and its\n"
    "      place in the file, one line per entry.\n"
    "  orvane-pack --help\n";

int UsageError(const std::string& message) {
    std::cerr << "orvane-pack: " << message << "\n"
              << "Try 'orvane-pack --help'.\n";
    return kExitUsage;
}

int Failure(const std::string& message) {
    std::cerr << "orvane-pack: " << message << "\n";
    return kExitFailed;
}

// What a reader result means, for the messages.
std::string DescribeResult(int result) {
    switch (result) {
        case package::kResultNotReadable:
            return "the file cannot be opened";
        case package::kResultNoPackage:
            return "the file carries no package (no magic or version text, or a directory out "
                   "of bounds)";
        case package::kResultSuccess:
            return "ok";
        case package::kResultDamaged:
            return "damaged stream";
        case package::kResultEmpty:
            return "the package is empty (entry count 0)";
        case package::kResultCannotCreate:
            return "the file cannot be created or the name is unsafe";
        case package::kResultNotReadableForUnpack:
            return "the file cannot be opened to unpack";
        default:
            return "result " + std::to_string(result);
    }
}

std::string BaseName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// --- create -------------------------------------------------------------------------------

struct CreateOptions {
    std::string stub, out, mode, library, language, logo, label;
    bool haveLabel = false;
    std::vector<std::string> images, files;
};

struct PlannedEntry {
    std::string name;
    std::string source;  // empty: an entry of no content
};

// Checks a name that will become a file name in the temp folder. Empty when it is fine.
std::string NameProblem(const std::string& name) {
    if (name.size() > package::kMaxNameLength) {
        return "is longer than " + std::to_string(package::kMaxNameLength) + " bytes";
    }
    if (name.find('\0') != std::string::npos) return "holds a zero byte";
    if (name.find_first_of("/\\") != std::string::npos) return "holds a path separator";
    if (name.find(':') != std::string::npos) return "holds a drive separator ':'";
    if (!package::IsSafeEntryName(name)) return "is not a plain file name";
    return {};
}

std::string FoldCase(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

int ParseCreate(int argc, char** argv, CreateOptions& o) {
    std::map<std::string, std::string*> single = {
        {"--stub", &o.stub},       {"--out", &o.out},           {"--mode", &o.mode},
        {"--library", &o.library}, {"--language", &o.language}, {"--logo", &o.logo},
        {"--label", &o.label}};
    std::map<std::string, std::vector<std::string>*> repeated = {{"--image", &o.images},
                                                                 {"--file", &o.files}};
    std::set<std::string> given;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return UsageError("option " + option + " needs a value");
        const std::string value = argv[++i];
        if (auto it = single.find(option); it != single.end()) {
            if (!given.insert(option).second)
                return UsageError("option " + option + " given twice");
            if (option == "--label") o.haveLabel = true;
            *it->second = value;
        } else if (auto rit = repeated.find(option); rit != repeated.end()) {
            rit->second->push_back(value);
        } else {
            return UsageError("unknown option " + option);
        }
    }
    for (const auto& [option, value] : single) {
        if (option == "--label" ? !o.haveLabel : value->empty()) {
            return UsageError("create needs " + option);
        }
    }
    return kExitOk;
}

int PlanEntries(const CreateOptions& o, std::vector<PlannedEntry>& plan) {
    if (o.mode != "3" && o.mode != "4" && o.mode != "5") {
        return UsageError(
            "--mode must be 3 (voice), 4 (firmware and database) or 5 (all three), "
            "not '" +
            o.mode + "'");
    }
    const int32_t mode = package::UpdateModeFromName(o.mode);
    const auto images = static_cast<size_t>(package::ImageCountOfMode(mode));
    if (o.images.size() != images) {
        return UsageError("mode " + o.mode + " sends " + std::to_string(images) +
                          " image(s), but " + std::to_string(o.images.size()) + " --image given");
    }
    plan.push_back({o.mode, ""});
    for (const auto& image : o.images) plan.push_back({BaseName(image), image});
    plan.push_back({std::string(package::kLibraryName), o.library});
    for (const auto& file : o.files) plan.push_back({BaseName(file), file});
    plan.push_back({std::string(package::kLanguageName), o.language});
    plan.push_back({BaseName(o.logo), o.logo});
    plan.push_back({o.label, ""});

    if (plan.size() > static_cast<size_t>(package::kMaxEntries)) {
        return UsageError("the package would hold " + std::to_string(plan.size()) +
                          " entries; at most " + std::to_string(package::kMaxEntries));
    }
    // Windows file names ignore case: two names that differ only in case overwrite each other.
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < plan.size(); ++i) {
        const std::string& name = plan[i].name;
        if (std::string problem = NameProblem(name); !problem.empty()) {
            return UsageError("entry " + std::to_string(i) + " name '" + name + "' " + problem);
        }
        auto [it, fresh] = seen.emplace(FoldCase(name), i);
        if (!fresh) {
            return UsageError("entries " + std::to_string(it->second) + " and " +
                              std::to_string(i) + " have the same name '" + name + "'");
        }
    }
    return kExitOk;
}

// A file beside the output that becomes the output by rename once it is complete; removed on
// every other way out.
class PendingOutput {
public:
    explicit PendingOutput(const std::string& out) : m_out(out) {
        std::random_device random;
        m_temp = out + ".partial-" + std::to_string(random()) + std::to_string(random());
    }
    ~PendingOutput() {
        if (!m_committed) {
            m_file.Close();
            std::error_code ec;
            std::filesystem::remove(m_temp, ec);
        }
    }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    bool Create() { return m_file.CreateWrite(m_temp); }
    platform::File& File() { return m_file; }
    // The update executable keeps the stub's mode, so an executable stub gives an executable
    // update (on Windows this only carries the read-only flag).
    void CopyModeFrom(const std::string& path) {
        std::error_code ec;
        const auto perms = std::filesystem::status(path, ec).permissions();
        if (!ec) std::filesystem::permissions(m_temp, perms, ec);
    }
    bool Commit(std::string& error) {
        m_file.Close();
        std::error_code ec;
        std::filesystem::rename(m_temp, m_out, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        m_committed = true;
        return true;
    }

private:
    std::string m_out, m_temp;
    platform::File m_file;
    bool m_committed = false;
};

int Create(int argc, char** argv) {
    CreateOptions options;
    if (int r = ParseCreate(argc, argv, options); r != kExitOk) return r;
    std::vector<PlannedEntry> plan;
    if (int r = PlanEntries(options, plan); r != kExitOk) return r;

    // Open every input first: a missing file leaves nothing behind.
    platform::File stub;
    if (!stub.OpenRead(options.stub)) return Failure("cannot open stub '" + options.stub + "'");
    std::vector<platform::File> inputs(plan.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].source.empty()) continue;
        if (!inputs[i].OpenRead(plan[i].source)) {
            return Failure("cannot open '" + plan[i].source + "'");
        }
    }
    PendingOutput output(options.out);
    if (!output.Create()) return Failure("cannot create the output beside '" + options.out + "'");
    try {
        package::PackageWriter writer(package::PackageWriter::SinkTo(output.File()));
        writer.AddStubFromFile(stub);
        for (size_t i = 0; i < plan.size(); ++i) {
            if (plan[i].source.empty()) {
                writer.AddEntry(plan[i].name, "");
            } else {
                writer.AddEntryFromFile(plan[i].name, inputs[i]);
            }
        }
        writer.Finish();
    } catch (const std::exception& e) {
        return Failure(std::string("cannot write the package: ") + e.what());
    }
    output.CopyModeFrom(options.stub);
    std::string error;
    if (!output.Commit(error)) return Failure("cannot rename the output: " + error);
    return kExitOk;
}

// --- list / extract / verify --------------------------------------------------------------

// Reads the directory; on failure prints why.
bool ReadPackage(CSelfExtractor& reader, const std::string& path) {
    int result = reader.ReadDirectory(path);
    if (result == package::kResultSuccess) return true;
    Failure("'" + path + "': " + DescribeResult(result));
    return false;
}

int List(const std::string& path) {
    CSelfExtractor reader(path);
    if (!ReadPackage(reader, path)) return kExitFailed;
    for (int i = 0; i < reader.m_entryCount; ++i) {
        const auto e = reader.EntryAt(i);
        std::cout << i << '\t' << e.uncompressedSize << '\t' << e.compressedSize << '\t'
                  << e.streamOffset << '\t' << e.name << '\n';
    }
    return kExitOk;
}

void ExtractProgress(int code, const void* data, void* user) {
    if (code != package::kProgressBeforeEntry) return;
    auto* order = static_cast<std::vector<std::string>*>(user);
    order->push_back(static_cast<const package::PackageEntry*>(data)->name);
}

int Extract(const std::string& path, const std::string& folder) {
    CSelfExtractor reader(path);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) {
        return Failure("'" + folder + "' is not a folder and cannot be made");
    }
    std::vector<std::string> order;
    int result = 0;
    try {
        result = reader.UnpackAll(folder, ExtractProgress, &order);
    } catch (const platform::FileError& e) {
        return Failure("'" + path + "': " + e.what());
    }
    if (result != package::kResultSuccess && result != package::kResultCannotCreate &&
        result != package::kResultDamaged) {
        return Failure("'" + path + "': " + DescribeResult(result));
    }
    for (int i = 0; i < reader.m_entryCount; ++i) {
        const int entryResult = reader.LastResultOf(i);
        std::cout << i << '\t' << DescribeResult(entryResult) << '\t' << reader.EntryAt(i).name
                  << '\n';
        if (entryResult != package::kResultSuccess) {
            std::cerr << "orvane-pack: entry " << i << " '" << reader.EntryAt(i).name
                      << "': " << DescribeResult(entryResult) << "\n";
        }
    }
    return result == package::kResultSuccess ? kExitOk : kExitFailed;
}

// Inflates one stream of at most its compressed size in fixed blocks. Empty when it is sound.
std::string CheckStream(platform::File& file, const package::PackageEntry& e, int64_t limit) {
    if (e.streamOffset < 0) return "stream offset before the start of the file";
    if (static_cast<int64_t>(e.streamOffset) + e.compressedSize > limit) {
        return "stream reaches into the directory or beyond the file";
    }
    file.Seek(e.streamOffset);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return "zlib cannot start";
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    constexpr size_t kBlock = 65536;
    auto in = std::make_unique<unsigned char[]>(kBlock);
    auto out = std::make_unique<unsigned char[]>(kBlock);
    uint64_t remaining = e.compressedSize;
    int ret = Z_OK;
    while (ret == Z_OK) {
        if (zs.avail_in == 0) {
            if (remaining == 0) break;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, kBlock));
            const size_t got = file.Read(in.get(), want);
            if (got != want) return "file ends inside the stream";
            remaining -= got;
            zs.next_in = in.get();
            zs.avail_in = static_cast<uInt>(got);
        }
        zs.next_out = out.get();
        zs.avail_out = static_cast<uInt>(kBlock);
        ret = inflate(&zs, Z_NO_FLUSH);
        if (ret == Z_BUF_ERROR && zs.avail_in == 0) ret = Z_OK;  // wants more input
    }
    if (ret == Z_DATA_ERROR && zs.msg != nullptr &&
        std::string_view(zs.msg) == "incorrect data check") {
        return "Adler-32 check value does not match";
    }
    if (ret != Z_OK && ret != Z_STREAM_END) {
        return std::string("damaged stream: ") + (zs.msg != nullptr ? zs.msg : "zlib error");
    }
    if (ret != Z_STREAM_END) return "stream does not end within its compressed size";
    if (zs.avail_in != 0 || remaining != 0) {
        return "stream ends " + std::to_string(zs.total_in) +
               " bytes in, before its compressed size";
    }
    if (zs.total_out != e.uncompressedSize) {
        return "inflates to " + std::to_string(zs.total_out) + " bytes, recorded " +
               std::to_string(e.uncompressedSize);
    }
    return {};
}

int Verify(const std::string& path) {
    CSelfExtractor reader(path);
    if (!ReadPackage(reader, path)) return kExitFailed;
    platform::File file;
    if (!file.OpenRead(path)) return Failure("'" + path + "': cannot be opened");
    int failures = 0;
    try {
        const int64_t directoryStart = reader.PackageEnd() - reader.DirectoryLength();
        for (int i = 0; i < reader.m_entryCount; ++i) {
            const auto e = reader.EntryAt(i);
            const std::string problem = CheckStream(file, e, directoryStart);
            std::cout << i << '\t' << (problem.empty() ? "ok" : "FAILED: " + problem) << '\t'
                      << e.name << '\n';
            if (!problem.empty()) ++failures;
        }
    } catch (const platform::FileError& e) {
        return Failure("'" + path + "': " + e.what());
    }
    if (failures > 0) return Failure(std::to_string(failures) + " entries failed verification");
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return UsageError("no command given");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return kExitOk;
    }
    if (command == "create") return Create(argc, argv);
    if (command == "list" || command == "verify") {
        if (argc != 3) return UsageError(command + " takes one FILE");
        return command == "list" ? List(argv[2]) : Verify(argv[2]);
    }
    if (command == "extract") {
        if (argc != 4) return UsageError("extract takes FILE and DIR");
        return Extract(argv[2], argv[3]);
    }
    return UsageError("unknown command '" + command + "'");
}
