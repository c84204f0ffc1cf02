// orvane-pack: builds, lists, extracts and verifies update packages.
//
//   orvane-pack create --stub FILE --out FILE --mode N --image FILE [--image FILE ...]
//                      --library FILE [--file FILE ...] --language FILE --logo FILE --label TEXT
//                      [--no-checks]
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
#include "tools/pack/checks.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the command ran and found a fault (or could not finish)
constexpr int kExitUsage = 2;   // the command line is wrong

const char kUsageCreate[] =
    "usage:\n"
    "  orvane-pack create --stub FILE --out FILE --mode N --image FILE [--image FILE ...]\n"
    "                     --library FILE [--file FILE ...] --language FILE --logo FILE\n"
    "                     --label TEXT [--no-checks]\n"
    "      Builds an updater: the stub followed by a package whose entries are, in order,\n"
    "      the mode entry N (3 voice, 4 firmware and database, 5 all three), the images in\n"
    "      the order they are sent (1, 2 or 3 of them), the library as \"KavoUSB.dll\", the\n"
    "      further files, the language file as \"Language.ini\", the logo, and the label entry.\n"
    "      Other entries take their file's base name. The output appears only when complete.\n";
const char kUsageRest[] =
    "  orvane-pack list FILE\n"
    "      One line per entry: index, uncompressed size, compressed size, stream offset, name\n"
    "      (tab-separated; the name's bytes as they are).\n"
    "  orvane-pack extract FILE DIR\n"
    "      Unpacks every entry into DIR (made when missing), one line per entry.\n"
    "  orvane-pack verify FILE\n"
    "      Inflates every stream and checks its end, its Adler-32 value, its length and its\n"
    "      place in the file, and runs the checks of create on the entries by the roles that\n"
    "      the update mode gives them; no two names may be equal when letter case is ignored.\n"
    "      One line per entry; problems of the package as a whole on stderr.\n"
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

// The file name of a path, its bytes as they are. Windows also takes '\\' and a drive's ':'.
std::string BaseName(const std::string& path) {
#ifdef _WIN32
    const size_t cut = path.find_last_of("/\\:");
#else
    const size_t cut = path.rfind('/');
#endif
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A name for a file of our own beside others, unlikely to be taken.
std::string RandomSuffix() {
    std::random_device random;
    return std::to_string(random()) + std::to_string(random());
}

// --- create -------------------------------------------------------------------------------

struct CreateOptions {
    std::string stub, out, mode, library, language, logo, label;
    bool haveLabel = false;
    bool noChecks = false;
    std::vector<std::string> images, files;
};

// What an entry is to the updater, which decides how it is checked.
enum class Role { Mode, Image, Library, Other, Language, Logo, Label };

struct PlannedEntry {
    std::string name;
    std::string source;  // empty: an entry of no content
    Role role = Role::Other;
    const char* option = "";  // the option that named the source, for messages
};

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
        if (option == "--no-checks") {
            o.noChecks = true;
            continue;
        }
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
    plan.push_back({o.mode, "", Role::Mode, "--mode"});
    for (const auto& image : o.images)
        plan.push_back({BaseName(image), image, Role::Image, "--image"});
    plan.push_back({std::string(package::kLibraryName), o.library, Role::Library, "--library"});
    for (const auto& file : o.files) plan.push_back({BaseName(file), file, Role::Other, "--file"});
    plan.push_back({std::string(package::kLanguageName), o.language, Role::Language, "--language"});
    plan.push_back({BaseName(o.logo), o.logo, Role::Logo, "--logo"});
    plan.push_back({o.label, "", Role::Label, "--label"});

    if (plan.size() > static_cast<size_t>(package::kMaxEntries)) {
        return UsageError("the package would hold " + std::to_string(plan.size()) +
                          " entries; at most " + std::to_string(package::kMaxEntries));
    }
    // Names the format cannot hold; names the updater would not write are checks.
    for (size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].name.size() > package::kMaxNameLength) {
            return UsageError("entry " + std::to_string(i) + " name '" + plan[i].name + "' " +
                              pack::NameProblem(plan[i].name));
        }
    }
    return kExitOk;
}

// --- checks -------------------------------------------------------------------------------

// A file of our own in the temp folder for content that a check reads by path; removed when
// the object goes.
class ScratchFile {
public:
    ScratchFile() {
        std::error_code ec;
        const auto folder = std::filesystem::temp_directory_path(ec);
        m_path = (ec ? std::string(".") : folder.string()) + "/orvane-pack-" + RandomSuffix();
    }
    ~ScratchFile() { platform::DeleteFile(m_path); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    // False when it cannot be written.
    bool Write(std::string_view bytes) {
        try {
            return package::WriteRawFile(m_path, bytes);
        } catch (const platform::FileError&) {
            return false;
        }
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// What the checks found, each line naming its input or entry.
struct Findings {
    std::vector<std::string> problems, warnings;

    void Add(const std::string& subject, const pack::Problems& found) {
        for (const auto& p : found) problems.push_back(subject + ": " + p);
    }
    void Warn(const std::string& subject, const pack::Problems& found) {
        for (const auto& w : found) warnings.push_back(subject + ": " + w);
    }
};

std::string Quote(const std::string& text) {
    return "'" + text + "'";
}

// Paths as long as this or longer do not fit the bitmap loader's path member.
constexpr size_t kMaxLoaderPath = 512;

// Up to n bytes from the start of a file. False when it cannot be opened or read.
bool ReadHead(const std::string& path, size_t n, std::string& head, uint64_t& size) {
    platform::File file;
    if (!file.OpenRead(path)) return false;
    try {
        size = static_cast<uint64_t>(file.Size());
        head.assign(static_cast<size_t>(std::min<uint64_t>(n, size)), '\0');
        size_t got = 0;
        while (got < head.size()) {
            const size_t r = file.Read(head.data() + got, head.size() - got);
            if (r == 0) break;
            got += r;
        }
        head.resize(got);
    } catch (const platform::FileError&) {
        return false;
    }
    return true;
}

// The stub is an update executable already: its package is found (also where the reader
// looks behind a signature) or its last bytes are the magic.
bool CarriesPackage(const std::string& path) {
    CSelfExtractor reader(path);
    int result = package::kResultNoPackage;
    try {
        result = reader.ReadDirectory(path);
    } catch (const platform::FileError&) {
    }
    if (result == package::kResultSuccess || result == package::kResultEmpty) return true;
    platform::File file;
    if (!file.OpenRead(path)) return false;
    try {
        const auto magic = static_cast<int64_t>(package::kPackageMagic.size());
        if (file.Size() < magic) return false;
        file.SeekFromEnd(magic);
        std::string tail(package::kPackageMagic.size(), '\0');
        tail.resize(file.Read(tail.data(), tail.size()));
        return pack::EndsWithPackageMagic(tail);
    } catch (const platform::FileError&) {
        return false;
    }
}

// For each name: why the updater would not write it, and whether it equals an earlier one
// when letter case is ignored (Windows' file systems hold only one of them).
std::vector<pack::Problems> CheckNames(const std::vector<std::string>& names) {
    std::vector<pack::Problems> problems(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        if (std::string problem = pack::NameProblem(names[i]); !problem.empty()) {
            problems[i].push_back("the name " + Quote(names[i]) + " " + problem);
        }
        for (size_t earlier = 0; earlier < i; ++earlier) {
            if (package::SameEntryName(names[earlier], names[i])) {
                problems[i].push_back("has the same name " + Quote(names[i]) + " as entry " +
                                      std::to_string(earlier) + " (letter case ignored)");
                break;
            }
        }
    }
    return problems;
}

Findings CheckInputs(const CreateOptions& o, const std::vector<PlannedEntry>& plan) {
    Findings findings;
    const std::string stubSubject = "--stub " + Quote(o.stub);
    std::string stubHead;
    uint64_t size = 0;
    pack::BinaryHeaders stub;
    if (!ReadHead(o.stub, pack::kStubHeadBytes, stubHead, size)) {
        findings.Add(stubSubject, {"cannot open the file"});
    } else {
        stub = pack::ReadBinaryHeaders(stubHead, pack::ReadDepth::Kind);
        findings.Add(stubSubject, pack::StubProblems(stub));
        if (CarriesPackage(o.stub)) {
            findings.Add(stubSubject, {"carries a package already (an update executable): "
                                       "packing it again would nest two packages; use the "
                                       "plain updater as the stub"});
        }
    }
    for (const auto& entry : plan) {
        if (entry.source.empty()) continue;
        const std::string subject = std::string(entry.option) + " " + Quote(entry.source);
        std::string head;
        if (!ReadHead(entry.source, 2, head, size)) {
            findings.Add(subject, {"cannot open the file"});
            continue;
        }
        switch (entry.role) {
            case Role::Image:
                findings.Add(subject, pack::ImageProblems(head, size));
                break;
            case Role::Library: {
                std::string bytes;
                if (!platform::ReadWholeFile(entry.source, bytes)) {
                    findings.Add(subject, {"cannot open the file"});
                    break;
                }
                if (stub.format != pack::BinaryFormat::Unknown) {
                    findings.Add(subject,
                                 pack::LibraryProblems(pack::ReadBinaryHeaders(bytes), stub));
                }
                break;
            }
            case Role::Logo: {
                // The window loads the logo from the temp folder, by a short path; the
                // loader takes no path of kMaxLoaderPath bytes or more, so a long one of the
                // vendor's is checked through a copy.
                if (entry.source.size() < kMaxLoaderPath) {
                    findings.Add(subject, pack::LogoProblems(entry.source));
                    break;
                }
                std::string bytes;
                ScratchFile copy;
                if (!platform::ReadWholeFile(entry.source, bytes) || !copy.Write(bytes)) {
                    findings.Add(subject, {"cannot be copied to a temp file to be checked"});
                } else {
                    findings.Add(subject, pack::LogoProblems(copy.Path()));
                }
                break;
            }
            case Role::Language:
                findings.Warn(subject, pack::LanguageWarnings(entry.source));
                break;
            default:
                break;
        }
    }
    std::vector<std::string> names;
    for (const auto& entry : plan) names.push_back(entry.name);
    const auto nameProblems = CheckNames(names);
    for (size_t i = 0; i < plan.size(); ++i) {
        const std::string& shown = plan[i].source.empty() ? plan[i].name : plan[i].source;
        findings.Add(
            std::string(plan[i].option) + " " + Quote(shown) + " (entry " + std::to_string(i) + ")",
            nameProblems[i]);
    }
    return findings;
}

// Prints the warnings and the problems; the number of problems.
size_t Report(const Findings& findings) {
    for (const auto& w : findings.warnings) std::cerr << "orvane-pack: warning: " << w << "\n";
    for (const auto& p : findings.problems) std::cerr << "orvane-pack: " << p << "\n";
    return findings.problems.size();
}

// A file beside the output that becomes the output by rename once it is complete; removed on
// every other way out.
class PendingOutput {
public:
    explicit PendingOutput(const std::string& out) : m_out(out) {
        m_temp = out + ".partial-" + RandomSuffix();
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

    if (options.noChecks) {
        std::cerr << "orvane-pack: --no-checks: the inputs are not checked; the update "
                     "executable may not work\n";
    } else if (const size_t problems = Report(CheckInputs(options, plan)); problems > 0) {
        return Failure("refused (" + std::to_string(problems) +
                       (problems == 1 ? " problem" : " problems") +
                       "), nothing written; --no-checks builds it anyway");
    }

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

// Inflates one stream of at most its compressed size in fixed blocks, and never past the size
// that the directory records. Empty when it is sound. The first |keepLimit| bytes of what it
// inflates go to |kept|.
std::string CheckStream(platform::File& file, const package::PackageEntry& e, int64_t limit,
                        std::string& kept, size_t keepLimit) {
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
    uint64_t produced = 0;  // zlib's own count is 32 bits wide on Windows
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
        const size_t n = kBlock - zs.avail_out;
        if (kept.size() < keepLimit) {
            kept.append(reinterpret_cast<const char*>(out.get()),
                        std::min(n, keepLimit - kept.size()));
        }
        produced += n;
        if (produced > e.uncompressedSize) {
            return "inflates to more than the " + std::to_string(e.uncompressedSize) +
                   " bytes recorded";
        }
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
    if (produced != e.uncompressedSize) {
        return "inflates to " + std::to_string(produced) + " bytes, recorded " +
               std::to_string(e.uncompressedSize);
    }
    return {};
}

// The entries' roles by the update mode of entry 0: entries 1 ... k are the images, the
// library and the language file are found by their fixed names, the logo is second from the
// end. Problems of the package as a whole go to |findings| with the package as subject.
std::vector<Role> RolesOf(const CSelfExtractor& reader, const std::string& subject,
                          Findings& findings) {
    const int n = reader.m_entryCount;
    std::vector<Role> roles(static_cast<size_t>(n), Role::Other);
    const std::string modeName = reader.EntryAt(package::kModeEntry).name;
    const int32_t images = package::ImageCountOfMode(package::UpdateModeFromName(modeName));
    if (images == 0) {
        findings.Add(subject, {"entry 0 " + Quote(modeName) +
                               " names no update mode (3, 4 or 5): the updater sends nothing"});
        return roles;
    }
    // The mode entry, the images, the library, the language file, the logo and the label.
    const int needed = 1 + images + 4;
    if (n < needed) {
        findings.Add(subject,
                     {"update mode " + modeName + " needs at least " + std::to_string(needed) +
                      " entries, the package has " + std::to_string(n)});
        return roles;
    }
    roles[0] = Role::Mode;
    for (int i = 1; i <= images; ++i) roles[static_cast<size_t>(i)] = Role::Image;
    roles[static_cast<size_t>(n - package::kLabelFromEnd)] = Role::Label;
    roles[static_cast<size_t>(n - package::kLogoFromEnd)] = Role::Logo;
    bool library = false, language = false;
    for (int i = images + 1; i < n - package::kLogoFromEnd; ++i) {
        const std::string name = reader.EntryAt(i).name;
        if (name == package::kLibraryName) {
            roles[static_cast<size_t>(i)] = Role::Library;
            library = true;
        } else if (name == package::kLanguageName) {
            roles[static_cast<size_t>(i)] = Role::Language;
            language = true;
        }
    }
    if (!library) {
        findings.Add(subject, {"has no entry " + Quote(std::string(package::kLibraryName)) +
                               " after the images: the updater finds no USB library"});
    }
    if (!language) {
        findings.Warn(subject, {"has no entry " + Quote(std::string(package::kLanguageName)) +
                                ": the window shows its built-in English texts"});
    }
    return roles;
}

// The checks of create on an entry's content, by its role.
pack::Problems CheckContent(Role role, const std::string& content, uint64_t size,
                            const pack::BinaryHeaders& stub, Findings& findings,
                            const std::string& subject) {
    switch (role) {
        case Role::Image:
            return pack::ImageProblems(content, size);
        case Role::Library:
            if (stub.format == pack::BinaryFormat::Unknown) return {};
            return pack::LibraryProblems(pack::ReadBinaryHeaders(content), stub);
        case Role::Logo:
        case Role::Language: {
            ScratchFile scratch;
            if (!scratch.Write(content)) return {"cannot be written to a temp file to be checked"};
            if (role == Role::Logo) return pack::LogoProblems(scratch.Path());
            findings.Warn(subject, pack::LanguageWarnings(scratch.Path()));
            return {};
        }
        default:
            return {};
    }
}

// The most of an entry's content that verify holds in memory to check it: far above any
// library, logo or language file, far below what a hostile directory could declare.
constexpr size_t kMaxCheckedContent = 256u << 20;

// How much of an entry's content its check needs: two header bytes of an image, all of the
// library, the logo and the language file.
size_t KeepLimitOf(Role role) {
    switch (role) {
        case Role::Image:
            return 2;
        case Role::Library:
        case Role::Logo:
        case Role::Language:
            return kMaxCheckedContent + 1;
        default:
            return 0;
    }
}

int Verify(const std::string& path) {
    CSelfExtractor reader(path);
    if (!ReadPackage(reader, path)) return kExitFailed;
    platform::File file;
    if (!file.OpenRead(path)) return Failure("'" + path + "': cannot be opened");
    const std::string subject = Quote(path);
    Findings whole;  // problems of the package as a whole
    const std::vector<Role> roles = RolesOf(reader, subject, whole);
    std::vector<std::string> names;
    for (int i = 0; i < reader.m_entryCount; ++i) names.push_back(reader.EntryAt(i).name);
    const auto nameProblems = CheckNames(names);
    int failures = 0;
    try {
        const int64_t directoryStart = reader.PackageEnd() - reader.DirectoryLength();
        // The executable in front of the streams decides which library fits.
        int64_t firstStream = directoryStart;
        for (int i = 0; i < reader.m_entryCount; ++i) {
            firstStream =
                std::min<int64_t>(firstStream, std::max(0, reader.EntryAt(i).streamOffset));
        }
        std::string stubHead(static_cast<size_t>(std::min<int64_t>(
                                 firstStream, static_cast<int64_t>(pack::kStubHeadBytes))),
                             '\0');
        file.Seek(0);
        stubHead.resize(file.Read(stubHead.data(), stubHead.size()));
        const pack::BinaryHeaders stub = pack::ReadBinaryHeaders(stubHead, pack::ReadDepth::Kind);
        whole.Add(subject + " (its executable part)", pack::StubProblems(stub));
        if (firstStream >= static_cast<int64_t>(package::kPackageMagic.size())) {
            std::string tail(package::kPackageMagic.size(), '\0');
            file.Seek(firstStream - static_cast<int64_t>(tail.size()));
            tail.resize(file.Read(tail.data(), tail.size()));
            if (pack::EndsWithPackageMagic(tail)) {
                whole.Add(subject, {"its executable part carries a package already: two "
                                    "packages are nested"});
            }
        }
        for (int i = 0; i < reader.m_entryCount; ++i) {
            const auto e = reader.EntryAt(i);
            const Role role = roles[static_cast<size_t>(i)];
            std::string content;
            pack::Problems problems;
            if (std::string stream =
                    CheckStream(file, e, directoryStart, content, KeepLimitOf(role));
                !stream.empty()) {
                problems.push_back(stream);
            } else if (content.size() > kMaxCheckedContent) {
                problems.push_back("holds more than the " +
                                   std::to_string(kMaxCheckedContent >> 20) +
                                   " MiB that verify reads to check it");
            } else {
                problems = CheckContent(role, content, e.uncompressedSize, stub, whole,
                                        "entry " + std::to_string(i) + " " + Quote(e.name));
            }
            const auto& named = nameProblems[static_cast<size_t>(i)];
            problems.insert(problems.end(), named.begin(), named.end());
            std::string verdict = "ok";
            if (!problems.empty()) {
                verdict = "FAILED: ";
                for (size_t p = 0; p < problems.size(); ++p) {
                    verdict += (p > 0 ? "; " : "") + problems[p];
                }
                ++failures;
            }
            std::cout << i << '\t' << verdict << '\t' << e.name << '\n';
        }
    } catch (const platform::FileError& e) {
        return Failure("'" + path + "': " + e.what());
    }
    const size_t packageProblems = Report(whole);
    if (failures > 0 || packageProblems > 0) {
        return Failure("verification failed: " + std::to_string(failures) + " of " +
                       std::to_string(reader.m_entryCount) + " entries, " +
                       std::to_string(packageProblems) + " problems of the package as a whole");
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The same bytes as on Linux: lines end in LF, names pass unchanged.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc < 2) return UsageError("no command given");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsageCreate << pack::kChecksHelp << kUsageRest;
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
