// orvane-pack: builds, lists, extracts and verifies update packages.
//
//   orvane-pack create --stub FILE --out FILE --mode N --image FILE [--image FILE ...]
//                      --library FILE [--file FILE ...] --language FILE --logo FILE --label TEXT
//                      [--no-checks] [--quiet | -q] [--warnings-as-errors]
//   orvane-pack list [--json] FILE
//   orvane-pack extract FILE DIR
//   orvane-pack verify [--json] [--warnings-as-errors] FILE
//   orvane-pack --help | --version | -V | COMMAND --help
//
// Every failure prints one clear line on stderr and ends with a non-zero exit status.
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "package/format.h"
#include "package/image_format.h"
#include "package/package_writer.h"
#include "package/roles.h"
#include "package/self_extractor.h"
#include "platform/cleanup.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/usage_error.h"
#include "tools/pack/checks.h"
#include "tools/pack/command_line.h"
#include "tools/pack/fit_check.h"
#include "tools/pack/text_encoding.h"
#include "window/language_table.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the command ran and found a fault (or could not finish)
constexpr int kExitUsage = platform::kExitUsage;  // the command line is wrong

const char kUsageCreate[] =
    "  orvane-pack create --stub FILE --out FILE --mode N --image FILE [--image FILE ...]\n"
    "                     --library FILE [--file FILE ...] --language FILE --logo FILE\n"
    "                     --label TEXT [--no-checks] [--quiet | -q] [--warnings-as-errors]\n"
    "      Builds an updater: the stub followed by a package whose entries are, in order,\n"
    "      the mode entry N (3 voice, 4 firmware and database, 5 all three), the images in\n"
    "      the order they are sent (1, 2 or 3 of them), the library as \"KavoUSB.dll\", the\n"
    "      further files, the language file as \"Language.ini\", the logo, and the label entry.\n"
    "      Other entries take their file's base name; with a Windows stub, the Linux tool\n"
    "      writes a name in Windows-1252, as the Windows tool and the updater do. The output\n"
    "      appears only when complete, never over one of the inputs; a link is written\n"
    "      through, a FIFO or a device written into, and --out - is standard output. On\n"
    "      success it prints the mode, each entry's role and size, and the output's size;\n"
    "      --quiet (-q) leaves that out. --warnings-as-errors refuses a package that gives\n"
    "      warnings.\n";
const char kUsageList[] =
    "  orvane-pack list [--json] FILE\n"
    "      One line per entry: index, uncompressed size, compressed size, stream offset, name\n"
    "      (tab-separated; the name's bytes as they are). --json prints one JSON document\n"
    "      instead: the mode and each entry's index, name (bytes that are not UTF-8 as\n"
    "      \\xHH; name_hex holds them all), role by the mode, sizes and stream offset.\n";
const char kUsageExtract[] =
    "  orvane-pack extract FILE DIR\n"
    "      Unpacks every entry into DIR (made when missing), one line per entry; never over\n"
    "      the package itself.\n";
const char kUsageVerify[] =
    "  orvane-pack verify [--json] [--warnings-as-errors] FILE\n"
    "      Inflates every stream and checks its end, its Adler-32 value, its length and its\n"
    "      place in the file, and runs the checks of create on the entries by the roles that\n"
    "      the update mode gives them; no two names may be equal when letter case is ignored.\n"
    "      A length other than the recorded uncompressed size is a warning (the updater\n"
    "      unpacks the entry whole). One line per entry; problems of the package as a whole\n"
    "      on stderr. --json prints one JSON document instead: what list --json gives, and\n"
    "      for each entry the result of each check (stream, content, name), its problems,\n"
    "      and the package's problems and warnings.\n";
const char kUsagePreview[] =
    "  orvane-pack preview FILE --out FILE.png [--dpi 96|120|144]\n"
    "                      [--state ready|transfer|done]\n"
    "      Draws the window that the package shows the owner, without a display, into a PNG:\n"
    "      the update mode's layout, the language texts as the window breaks and cuts them,\n"
    "      the label and the logo, drawn by the Linux window itself (orvane-window-preview,\n"
    "      beside orvane-pack) in its font. For a Windows stub the texts are read as the\n"
    "      Windows window reads them (Windows-1252). --dpi: the screen's resolution (96\n"
    "      default); --state: ready (the detector connected; the default), transfer (the\n"
    "      first image half sent) or done (every image's completion text). The window's\n"
    "      client area, without the title bar. A Linux command: orvane-pack.exe refuses it.\n";
const char kUsageTail[] =
    "  orvane-pack --help | --version | -V | COMMAND --help\n"
    "      Options take their value as --option VALUE or --option=VALUE; -- ends the options.\n"
    "      Exit status: 0 done, 1 the command found a fault or could not finish, 64 a wrong\n"
    "      command line.\n";

int UsageError(const std::string& message) {
    std::cerr << platform::UsageErrorText("orvane-pack", message);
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
    bool noChecks = false;
    bool quiet = false;
    bool warningsAsErrors = false;
    std::vector<std::string> images, files;
};

// What an entry is to the updater, which decides how it is checked.
enum class Role { Mode, Image, Library, Other, Language, Logo, Label };

struct PlannedEntry {
    std::string name;
    std::string source;  // empty: an entry of no content
    Role role = Role::Other;
    const char* option = "";  // the option that named the source, for messages
    // The Linux tool found no Windows-1252 form of the file's UTF-8 name for a Windows stub;
    // the name stays as given.
    bool noWindowsName = false;
};

// Help for one command, or for all of them.
int PrintHelp(const std::string& command) {
    std::cout << "usage:\n";
    if (command == "create" || command.empty()) {
        std::cout << kUsageCreate << pack::kChecksHelp << pack::kFitCheckHelp;
    }
    if (command == "list" || command.empty()) std::cout << kUsageList;
    if (command == "extract" || command.empty()) std::cout << kUsageExtract;
    if (command == "verify" || command.empty()) std::cout << kUsageVerify;
    if (command == "preview" || command.empty()) std::cout << kUsagePreview;
    std::cout << kUsageTail;
    return kExitOk;
}

// Reads a command's line; kExitOk with |parsed| filled, or the usage error's status (also
// after printing the command's help: |done| says the command is over).
int ParseCommand(const std::string& command, const std::vector<std::string>& args,
                 const std::vector<pack::OptionSpec>& specs, size_t minArguments,
                 size_t maxArguments, const char* argumentNames, pack::ParsedCommandLine& parsed,
                 bool& done) {
    done = true;
    if (std::string error = pack::ParseCommandLine(args, specs, parsed); !error.empty()) {
        return UsageError(error);
    }
    if (parsed.help) return PrintHelp(command);
    if (parsed.arguments.size() > maxArguments) {
        return UsageError(
            "unexpected argument '" + parsed.arguments[maxArguments] + "'" +
            (maxArguments == 0 ? "" : std::string(" (it takes ") + argumentNames + ")"));
    }
    if (parsed.arguments.size() < minArguments) {
        return UsageError(command + " takes " + argumentNames);
    }
    done = false;
    return kExitOk;
}

int ParseCreate(const std::vector<std::string>& args, CreateOptions& o, bool& done) {
    const std::vector<pack::OptionSpec> specs = {
        {"--stub", true},       {"--out", true},        {"--mode", true},  {"--library", true},
        {"--language", true},   {"--logo", true},       {"--label", true}, {"--image", true, true},
        {"--file", true, true}, {"--no-checks", false}, {"--quiet", false}, {"-q", false},
        {"--warnings-as-errors", false}};
    pack::ParsedCommandLine parsed;
    if (int r = ParseCommand("create", args, specs, 0, 0, "", parsed, done); done) return r;
    const std::map<std::string, std::string*> single = {
        {"--stub", &o.stub},       {"--out", &o.out},           {"--mode", &o.mode},
        {"--library", &o.library}, {"--language", &o.language}, {"--logo", &o.logo},
        {"--label", &o.label}};
    for (const auto& [option, value] : single) {
        *value = parsed.Value(option);
        // The label may be empty; every other value names a file or the mode.
        if (option == "--label" ? !parsed.Has(option) : value->empty()) {
            done = true;
            return UsageError("create needs " + option);
        }
    }
    if (parsed.Has("--image")) o.images = parsed.options["--image"];
    if (parsed.Has("--file")) o.files = parsed.options["--file"];
    o.noChecks = parsed.Has("--no-checks");
    o.quiet = parsed.Has("--quiet") || parsed.Has("-q");
    o.warningsAsErrors = parsed.Has("--warnings-as-errors");
    return kExitOk;
}

// The name that a file's base name becomes in the package. The Windows tool takes its
// arguments in the ANSI code page, so its names are already what the Windows updater writes;
// the Linux tool gets UTF-8 from the shell and writes, for a Windows stub, the Windows-1252
// form that the Windows tool would write. False when that form does not exist.
bool EntryNameOfFile(const std::string& baseName, bool windowsStub, std::string& name) {
    name = baseName;
#ifdef _WIN32
    (void)windowsStub;
#else
    std::string converted;
    if (windowsStub && pack::HasHighBytes(baseName) && pack::IsUtf8(baseName)) {
        if (!pack::Utf8ToWindows1252(baseName, converted)) return false;
        name = converted;
    }
#endif
    return true;
}

int PlanEntries(const CreateOptions& o, bool windowsStub, std::vector<PlannedEntry>& plan) {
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
    auto file = [&](const std::string& path, Role role, const char* option) {
        PlannedEntry entry{"", path, role, option};
        entry.noWindowsName = !EntryNameOfFile(BaseName(path), windowsStub, entry.name);
        plan.push_back(entry);
    };
    plan.push_back({o.mode, "", Role::Mode, "--mode"});
    for (const auto& image : o.images) file(image, Role::Image, "--image");
    plan.push_back({std::string(package::kLibraryName), o.library, Role::Library, "--library"});
    for (const auto& further : o.files) file(further, Role::Other, "--file");
    plan.push_back({std::string(package::kLanguageName), o.language, Role::Language, "--language"});
    file(o.logo, Role::Logo, "--logo");
    // The label is the window's text, not a file's name: it is taken as it stands, and a
    // check says what the Windows window would make of it.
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
    // An input could not be read: building without the checks would fail on it as well.
    bool unreadableInput = false;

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

// Why the file at path could not be opened, after a File::OpenRead that failed: "cannot open
// the file: " and the system's reason.
std::string CannotOpen(const std::string& path) {
    const int error = platform::LastSystemError();
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return "cannot open the file: it is a folder";
    return "cannot open the file: " + platform::SystemErrorText(error);
}

// Up to n bytes from the start of a file. False when it cannot be opened or read; |error| then
// says why.
bool ReadHead(const std::string& path, size_t n, std::string& head, uint64_t& size,
              std::string& error) {
    platform::File file;
    if (!file.OpenRead(path)) {
        error = CannotOpen(path);
        return false;
    }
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
    } catch (const platform::FileError& e) {
        error = std::string("cannot read the file: ") + e.what();
        return false;
    }
    return true;
}

// What image |number| (1 ...) of the mode is sent as.
pack::ImageSlot SlotOf(int32_t mode, int number) {
    if (mode == package::kModeVoice || number == 3) return pack::ImageSlot::Voice;
    return number == 1 ? pack::ImageSlot::Firmware : pack::ImageSlot::Database;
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
                const bool trimmed = package::WrittenFileName(names[earlier]) != names[earlier] ||
                                     package::WrittenFileName(names[i]) != names[i];
                problems[i].push_back(
                    "has the same name " + Quote(names[i]) + " as entry " +
                    std::to_string(earlier) +
                    (trimmed ? " (letter case ignored, and the dots and blanks at the end that "
                               "Windows drops)"
                             : " (letter case ignored)"));
                break;
            }
        }
    }
    return problems;
}

// The kind of the stub, from its first bytes. False when it cannot be read; |error| says why.
bool ReadStubKind(const std::string& path, pack::BinaryHeaders& stub, std::string& error) {
    std::string head;
    uint64_t size = 0;
    if (!ReadHead(path, pack::kStubHeadBytes, head, size, error)) return false;
    stub = pack::ReadBinaryHeaders(head, pack::ReadDepth::Kind);
    return true;
}

// The label is shown by the window as it stands; the Windows window reads its bytes as
// Windows-1252.
void CheckLabel(const std::string& label, const pack::BinaryHeaders& stub,
                const std::string& subject, Findings& findings) {
    if (stub.format != pack::BinaryFormat::Pe) return;
    if (std::string warning = pack::Utf8TextWarning("the label", label); !warning.empty()) {
        findings.Warn(subject, {warning});
    }
}

// Whether the window's texts fit their controls: the language file at languagePath (empty:
// none, the built-in texts) and the label, in the update mode, as the stub's window reads them.
void CheckTextsFit(Findings& findings, const std::string& subject, const std::string& languagePath,
                   const std::string& label, int32_t mode, const pack::BinaryHeaders& stub) {
    const pack::TextCoding coding = stub.format == pack::BinaryFormat::Pe
                                        ? pack::TextCoding::Windows1252
                                        : pack::TextCoding::Utf8OrWindows1252;
    findings.Warn(subject,
                  pack::FitWarnings(pack::ReadWindowTexts(languagePath, label), mode, coding));
}

// The window writes the label right behind the version prefix (key 8, "Version :" built in):
// a label that does not begin with a blank stands against it, "Version :1.0".
void CheckLabelAfterPrefix(Findings& findings, const std::string& subject,
                           const std::string& languagePath, const std::string& label) {
    if (label.empty() || label.front() == ' ' || label.front() == '\t') return;
    const std::string prefix =
        pack::ReadWindowTexts(languagePath, label).values[language::kVersionPrefix];
    if (prefix.empty() || prefix.back() == ' ' || prefix.back() == '\t') return;
    findings.Warn(subject, {"the window writes the label right behind the version prefix, as " +
                            Quote(pack::EscapedForDisplay(prefix + label)) +
                            ": begin it with a blank (" + Quote(" " + label) +
                            ") for " + Quote(pack::EscapedForDisplay(prefix + " " + label))});
}

// The label is the name of the package's last entry.
constexpr char kEmptyLabel[] =
    "is empty: the label is the name of the package's last entry, and the updater writes no "
    "entry of no name (the window would show only the version prefix); give one such as "
    "' 1.0'";

Findings CheckInputs(const CreateOptions& o, const std::vector<PlannedEntry>& plan) {
    Findings findings;
    const std::string stubSubject = "--stub " + Quote(o.stub);
    uint64_t size = 0;
    pack::BinaryHeaders stub;
    if (std::string error; !ReadStubKind(o.stub, stub, error)) {
        findings.Add(stubSubject, {error});
        findings.unreadableInput = true;
    } else {
        findings.Add(stubSubject, pack::StubProblems(stub));
        if (CarriesPackage(o.stub)) {
            findings.Add(stubSubject, {"carries a package already (an update executable): "
                                       "packing it again would nest two packages; use the "
                                       "plain updater as the stub"});
        }
    }
    const int32_t mode = package::UpdateModeFromName(o.mode);
    const bool windowsWindow = stub.format == pack::BinaryFormat::Pe;
    int image = 0;
    for (const auto& entry : plan) {
        if (entry.source.empty()) continue;
        const std::string subject = std::string(entry.option) + " " + Quote(entry.source);
        std::string head;
        if (entry.role == Role::Image) ++image;
        const size_t headBytes = entry.role == Role::Image ? package::kImageHeaderBytes : 2;
        if (std::string error; !ReadHead(entry.source, headBytes, head, size, error)) {
            findings.Add(subject, {error});
            findings.unreadableInput = true;
            continue;
        }
        switch (entry.role) {
            case Role::Image:
                findings.Add(subject, pack::ImageProblems(head, size, SlotOf(mode, image)));
                findings.Warn(subject, pack::ImageWarnings(head, SlotOf(mode, image)));
                break;
            case Role::Library: {
                std::string bytes;
                if (!platform::ReadWholeFile(entry.source, bytes)) {
                    findings.Add(subject, {CannotOpen(entry.source)});
                    findings.unreadableInput = true;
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
                    findings.Warn(subject, pack::LogoWarnings(entry.source, mode, windowsWindow));
                    break;
                }
                std::string bytes;
                ScratchFile copy;
                if (!platform::ReadWholeFile(entry.source, bytes) || !copy.Write(bytes)) {
                    findings.Add(subject, {"cannot be copied to a temp file to be checked"});
                } else {
                    findings.Add(subject, pack::LogoProblems(copy.Path()));
                    findings.Warn(subject, pack::LogoWarnings(copy.Path(), mode, windowsWindow));
                }
                break;
            }
            case Role::Language:
                findings.Warn(subject, pack::LanguageWarnings(
                                           entry.source, stub.format == pack::BinaryFormat::Pe));
                break;
            default:
                break;
        }
    }
    CheckLabel(o.label, stub, "--label " + Quote(o.label), findings);
    CheckLabelAfterPrefix(findings, "--label " + Quote(o.label), o.language, o.label);
    CheckTextsFit(findings, "--language " + Quote(o.language), o.language, o.label,
                  package::UpdateModeFromName(o.mode), stub);
    std::vector<std::string> names;
    for (const auto& entry : plan) names.push_back(entry.name);
    auto nameProblems = CheckNames(names);
    for (size_t i = 0; i < plan.size(); ++i) {
        const std::string& shown = plan[i].source.empty() ? plan[i].name : plan[i].source;
        if (plan[i].role == Role::Label && plan[i].name.empty()) {
            nameProblems[i] = {kEmptyLabel};
        }
        if (plan[i].noWindowsName) {
            nameProblems[i].insert(nameProblems[i].begin(),
                                   "the name " + Quote(plan[i].name) +
                                       " has no Windows-1252 form, in which the Windows "
                                       "updater writes names; rename the file");
        }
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

// Where --out leads. A regular file (or nothing yet) is replaced whole, by a rename, so that
// a create that fails or is stopped leaves the old file as it was; a FIFO, a character device
// and "-" (standard output) are written to as they are, as tar does. Links are followed to
// what they name, which is written in their place: the link stays.
struct OutputPlace {
    enum class Kind { Replace, Stream, StandardOutput };
    Kind kind = Kind::Replace;
    std::string path;  // the file itself, every link followed
};

// Empty when --out can be written, with |place| filled; otherwise why not.
std::string FindOutputPlace(const std::string& out, OutputPlace& place) {
    namespace fs = std::filesystem;
    if (out == "-") {
        place.kind = OutputPlace::Kind::StandardOutput;
        return {};
    }
    fs::path path = out;
    // As many links in a row as Linux follows.
    constexpr int kMaxLinks = 40;
    for (int links = 0;; ++links) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        if (status.type() == fs::file_type::symlink) {
            if (links == kMaxLinks) return "leads through more than 40 links";
            const fs::path target = fs::read_symlink(path, ec);
            if (ec) return "is a link that cannot be read: " + ec.message();
            path = target.is_absolute() ? target : path.parent_path() / target;
            continue;
        }
        place.path = path.string();
        switch (status.type()) {
            case fs::file_type::not_found:
            case fs::file_type::regular:
                place.kind = OutputPlace::Kind::Replace;
                return {};
            case fs::file_type::fifo:
            case fs::file_type::character:
                place.kind = OutputPlace::Kind::Stream;
                return {};
            case fs::file_type::directory:
                return "is a folder";
            default:
                if (ec) return "cannot be looked at: " + ec.message();
                return "is neither a regular file nor a FIFO nor a character device";
        }
    }
}

// A file beside the output that becomes the output by rename once it is complete and on the
// disk; removed on every other way out, a signal included (platform/cleanup.h's table).
class PendingOutput {
public:
    explicit PendingOutput(const std::string& out) : m_out(out) {
        m_temp = out + ".partial-" + RandomSuffix();
    }
    ~PendingOutput() {
        if (!m_committed) {
            m_file.Close();
            platform::DeleteFile(m_temp);
        }
        platform::ForgetForCleanup(m_temp);
    }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // False, with LastSystemError(), when it cannot be made.
    bool Create() {
        platform::RememberForCleanup(m_temp);
        return m_file.CreateNew(m_temp);
    }
    platform::File& File() { return m_file; }
    // The update executable keeps the stub's mode, so an executable stub gives an executable
    // update (on Windows this only carries the read-only flag).
    void CopyModeFrom(const std::string& path) {
        std::error_code ec;
        const auto perms = std::filesystem::status(path, ec).permissions();
        if (!ec) std::filesystem::permissions(m_temp, perms, ec);
    }
    // Throws platform::FileError when the disk does not take it.
    void Sync() { m_file.Sync(); }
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

#ifndef _WIN32
// A create that a signal ends leaves no partial file behind: the handler removes the pending
// output and ends the process by the same signal. A file that outgrows the size limit fails its
// write (EFBIG) instead of ending the process, and is removed as any failed one.
void RemovePendingOutputAndEnd(int signal) {
    platform::RemoveRememberedFiles();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
void InstallPendingOutputCleanup() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemovePendingOutputAndEnd);
    std::signal(SIGXFSZ, SIG_IGN);
}
#endif

// How the summary and the JSON documents name an entry's role. Images are numbered in the
// order they are sent and named by what the mode sends.
std::string RoleName(Role role) {
    switch (role) {
        case Role::Mode:
            return "mode";
        case Role::Image:
            return "image";
        case Role::Library:
            return "library";
        case Role::Other:
            return "further file";
        case Role::Language:
            return "language";
        case Role::Logo:
            return "logo";
        case Role::Label:
            return "label";
    }
    return {};
}

// What image |number| (1 ...) of the mode is.
std::string ImageKind(int32_t mode, int number) {
    if (mode == package::kModeVoice) return "voice";
    static const char* const kKinds[] = {"firmware", "database", "voice"};
    return number >= 1 && number <= 3 ? kKinds[number - 1] : "";
}

std::string ModeDescription(int32_t mode) {
    switch (mode) {
        case package::kModeVoice:
            return "voice";
        case package::kModeFwDb:
            return "firmware and database";
        case package::kModeAll:
            return "firmware, database and voice";
        default:
            return "no update mode";
    }
}

std::string PadLeft(const std::string& text, size_t width) {
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}
std::string PadRight(const std::string& text, size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// An input that --out names (through a link, another spelling or a hard link): its option
// and path, or null.
const PlannedEntry* InputAtOutput(const CreateOptions& o, const std::vector<PlannedEntry>& plan,
                                  PlannedEntry& stubEntry) {
    if (o.out == "-") return nullptr;
    stubEntry = {"", o.stub, Role::Other, "--stub"};
    if (platform::SameFile(o.out, o.stub)) return &stubEntry;
    for (const auto& entry : plan) {
        if (!entry.source.empty() && platform::SameFile(o.out, entry.source)) return &entry;
    }
    return nullptr;
}

// A sink that writes to standard output; throws platform::FileError when it cannot.
void WriteToStandardOutput(const unsigned char* data, size_t n) {
    if (std::fwrite(data, 1, n, stdout) != n) {
        const int error = errno;
        throw platform::FileError("write failed: " + platform::SystemErrorText(error), error);
    }
}

// The lines that create prints when it is done: the mode, each entry with its role and size,
// and the output with its size.
void PrintSummary(const CreateOptions& o, const std::vector<PlannedEntry>& plan,
                  const std::vector<package::PackageEntry>& written, uint64_t outputBytes,
                  std::ostream& out) {
    const int32_t mode = package::UpdateModeFromName(o.mode);
    out << "update mode " << mode << ": " << ModeDescription(mode) << "\n";
    int image = 0;
    for (size_t i = 0; i < plan.size() && i < written.size(); ++i) {
        std::string role = RoleName(plan[i].role);
        if (plan[i].role == Role::Image) {
            ++image;
            role += " " + std::to_string(image) + " (" + ImageKind(mode, image) + ")";
        }
        out << PadLeft(std::to_string(i), 5) << "  " << PadRight(role, 20)
            << PadLeft(std::to_string(written[i].uncompressedSize), 12) << " bytes  "
            << Quote(pack::EscapedForDisplay(plan[i].name)) << "\n";
    }
    out << "wrote " << Quote(o.out) << ": " << outputBytes << " bytes\n";
}

int Create(const std::vector<std::string>& args) {
    CreateOptions options;
    bool done = false;
    if (int r = ParseCreate(args, options, done); done) return r;
    pack::BinaryHeaders stubKind;
    std::string stubError;
    const bool windowsStub = ReadStubKind(options.stub, stubKind, stubError) &&
                             stubKind.format == pack::BinaryFormat::Pe;
    std::vector<PlannedEntry> plan;
    if (int r = PlanEntries(options, windowsStub, plan); r != kExitOk) return r;

    // Whatever the checks say: the output never replaces one of its own inputs.
    PlannedEntry stubEntry;
    if (const PlannedEntry* input = InputAtOutput(options, plan, stubEntry); input != nullptr) {
        return Failure("--out " + Quote(options.out) + " is the same file as " + input->option +
                       " " + Quote(input->source) + "; nothing written");
    }

    if (options.noChecks) {
        std::cerr << "orvane-pack: --no-checks: the inputs are not checked; the update "
                     "executable may not work\n";
    } else {
        const Findings findings = CheckInputs(options, plan);
        const size_t problems = Report(findings);
        if (problems > 0) {
            // An input that cannot be read fails the build without the checks as well.
            return Failure("refused (" + std::to_string(problems) +
                           (problems == 1 ? " problem" : " problems") + "), nothing written" +
                           (findings.unreadableInput ? "" : "; --no-checks builds it anyway"));
        }
        if (options.warningsAsErrors && !findings.warnings.empty()) {
            const size_t n = findings.warnings.size();
            return Failure("refused (" + std::to_string(n) + (n == 1 ? " warning" : " warnings") +
                           ", which --warnings-as-errors makes errors), nothing written");
        }
    }

    // Open every input first: a missing file leaves nothing behind.
    platform::File stub;
    if (!stub.OpenRead(options.stub)) {
        return Failure("--stub " + Quote(options.stub) + ": " + CannotOpen(options.stub));
    }
    std::vector<platform::File> inputs(plan.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].source.empty()) continue;
        if (!inputs[i].OpenRead(plan[i].source)) {
            return Failure(std::string(plan[i].option) + " " + Quote(plan[i].source) + ": " +
                           CannotOpen(plan[i].source));
        }
    }
    OutputPlace place;
    if (std::string problem = FindOutputPlace(options.out, place); !problem.empty()) {
        return Failure("--out " + Quote(options.out) + " " + problem + "; nothing written");
    }
    std::optional<PendingOutput> pending;
    platform::File stream;
    package::ByteSink sink;
    switch (place.kind) {
        case OutputPlace::Kind::Replace:
            pending.emplace(place.path);
            if (!pending->Create()) {
                return Failure("cannot create the output beside " + Quote(place.path) + ": " +
                               platform::SystemErrorText(platform::LastSystemError()));
            }
            sink = package::PackageWriter::SinkTo(pending->File());
            break;
        case OutputPlace::Kind::Stream:
            if (!stream.OpenWriteExisting(place.path)) {
                return Failure("cannot open the output " + Quote(place.path) + ": " +
                               platform::SystemErrorText(platform::LastSystemError()));
            }
            sink = package::PackageWriter::SinkTo(stream);
            break;
        case OutputPlace::Kind::StandardOutput:
            sink = WriteToStandardOutput;
            break;
    }
    std::vector<package::PackageEntry> written;
    uint64_t outputBytes = 0;
    try {
        package::PackageWriter writer([&](const unsigned char* data, size_t n) {
            sink(data, n);
            outputBytes += n;
        });
        writer.AddStubFromFile(stub);
        for (size_t i = 0; i < plan.size(); ++i) {
            if (plan[i].source.empty()) {
                writer.AddEntry(plan[i].name, "");
            } else {
                writer.AddEntryFromFile(plan[i].name, inputs[i]);
            }
        }
        writer.Finish();
        written = writer.Entries();
        if (pending) pending->Sync();
        if (place.kind == OutputPlace::Kind::StandardOutput && std::fflush(stdout) != 0) {
            const int error = errno;
            throw platform::FileError("write failed: " + platform::SystemErrorText(error), error);
        }
    } catch (const std::exception& e) {
        return Failure(std::string("cannot write the package: ") + e.what() +
                       (pending ? "; " + Quote(place.path) + " is as it was" : ""));
    }
    if (pending) {
        pending->CopyModeFrom(options.stub);
        std::string error;
        if (!pending->Commit(error)) return Failure("cannot rename the output: " + error);
    }
    if (!options.quiet) {
        // The package itself goes to standard output: the summary to the other stream.
        PrintSummary(options, plan, written, outputBytes,
                     place.kind == OutputPlace::Kind::StandardOutput ? std::cerr : std::cout);
    }
    return kExitOk;
}

// --- list / extract / verify --------------------------------------------------------------

// Reads the directory; on failure prints why.
bool ReadPackage(CSelfExtractor& reader, const std::string& path) {
    int result = package::kResultNotReadable;
    try {
        result = reader.ReadDirectory(path);
    } catch (const platform::FileError& e) {
        Failure("'" + path + "': cannot read the file: " + e.what());
        return false;
    }
    if (result == package::kResultSuccess) return true;
    Failure("'" + path + "': " +
            (result == package::kResultNotReadable ? CannotOpen(path) : DescribeResult(result)));
    return false;
}

// The entries' roles by the update mode of entry 0 (RolesOf, further below); false when the
// mode entry names no mode or the package is too short for it, and the roles are unknown.
std::vector<Role> RolesOf(const CSelfExtractor& reader, const std::string& subject,
                          Findings& findings);
bool RolesKnown(const std::vector<Role>& roles) {
    return !roles.empty() && roles[0] == Role::Mode;
}

// The fields of one entry in the JSON documents, without the braces around them.
std::string EntryJson(const CSelfExtractor& reader, int i, const std::vector<Role>& roles) {
    const auto e = reader.EntryAt(i);
    std::string json = "\"index\": " + std::to_string(i) +
                       ", \"name\": " + pack::JsonString(pack::EscapedForDisplay(e.name)) +
                       ", \"name_hex\": \"" + pack::HexBytes(e.name) + "\", \"role\": ";
    const Role role = roles[static_cast<size_t>(i)];
    if (!RolesKnown(roles)) {
        json += "null";
    } else {
        json += pack::JsonString(RoleName(role));
        if (role == Role::Image) {
            const int32_t mode = package::UpdateModeFromName(reader.EntryAt(0).name);
            json += ", \"image\": " + std::to_string(i) +
                    ", \"image_kind\": " + pack::JsonString(ImageKind(mode, i));
        }
    }
    json += ", \"size\": " + std::to_string(e.uncompressedSize) +
            ", \"compressed_size\": " + std::to_string(e.compressedSize) +
            ", \"offset\": " + std::to_string(e.streamOffset);
    return json;
}

// The opening of a JSON document on a package: the file and its update mode.
std::string PackageJsonHead(const CSelfExtractor& reader, const std::string& path) {
    const int32_t mode = package::UpdateModeFromName(reader.EntryAt(package::kModeEntry).name);
    return "{\n  \"file\": " + pack::JsonString(pack::EscapedForDisplay(path)) +
           ",\n  \"mode\": " + std::to_string(mode) +
           ",\n  \"mode_description\": " + pack::JsonString(ModeDescription(mode)) +
           ",\n  \"entry_count\": " + std::to_string(reader.m_entryCount);
}

std::string JsonList(const std::vector<std::string>& texts) {
    std::string json = "[";
    for (size_t i = 0; i < texts.size(); ++i) {
        json += (i > 0 ? ", " : "") + pack::JsonString(pack::EscapedForDisplay(texts[i]));
    }
    return json + "]";
}

std::string CheckStream(platform::File& file, const package::PackageEntry& e, int64_t limit,
                        std::string& kept, size_t keepLimit, uint64_t& produced,
                        uint32_t* sentCrc = nullptr);

// The CRC-32 of the bytes that the updater sends of an image, as its history records it for
// a whole image; none for an entry that is no image, whose stream is not sound, or that is
// shorter than the header (the updater sends none of it).
std::optional<uint32_t> SentCrcOf(platform::File& file, const CSelfExtractor& reader, int i,
                                  const std::vector<Role>& roles) {
    if (!RolesKnown(roles) || roles[static_cast<size_t>(i)] != Role::Image) return std::nullopt;
    std::string kept;
    uint64_t produced = 0;
    uint32_t crc = 0;
    const int64_t directoryStart = reader.PackageEnd() - reader.DirectoryLength();
    try {
        if (!CheckStream(file, reader.EntryAt(i), directoryStart, kept, 0, produced, &crc).empty())
            return std::nullopt;
    } catch (const platform::FileError&) {
        return std::nullopt;
    }
    if (produced < package::kImageHeaderBytes) return std::nullopt;
    return crc;
}

// The CRC-32 as the history writes it: eight lower-case hexadecimal digits.
std::string CrcText(uint32_t crc) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, crc >>= 4) text[static_cast<size_t>(i)] = kDigits[crc & 0xF];
    return text;
}

// The image's CRC-32 in a JSON entry: ", "crc32": "1a2b3c4d"" (null when unknown); nothing for
// an entry that is no image.
std::string CrcJson(const std::vector<Role>& roles, int i, const std::optional<uint32_t>& crc) {
    if (!RolesKnown(roles) || roles[static_cast<size_t>(i)] != Role::Image) return {};
    return std::string(", \"crc32\": ") + (crc ? "\"" + CrcText(*crc) + "\"" : "null");
}

int List(const std::string& path, bool json) {
    CSelfExtractor reader(path);
    if (!ReadPackage(reader, path)) return kExitFailed;
    platform::File file;
    if (!file.OpenRead(path)) return Failure("'" + path + "': " + CannotOpen(path));
    Findings ignored;
    const std::vector<Role> roles = RolesOf(reader, path, ignored);
    if (json) {
        std::cout << PackageJsonHead(reader, path) << ",\n  \"entries\": [";
        for (int i = 0; i < reader.m_entryCount; ++i) {
            std::cout << (i > 0 ? ",\n" : "\n") << "    {" << EntryJson(reader, i, roles)
                      << CrcJson(roles, i, SentCrcOf(file, reader, i, roles)) << "}";
        }
        std::cout << "\n  ]\n}\n";
        return kExitOk;
    }
    // An image's line ends with one more column: the CRC-32 of what the updater sends of it.
    for (int i = 0; i < reader.m_entryCount; ++i) {
        const auto e = reader.EntryAt(i);
        std::cout << i << '\t' << e.uncompressedSize << '\t' << e.compressedSize << '\t'
                  << e.streamOffset << '\t' << e.name;
        if (const auto crc = SentCrcOf(file, reader, i, roles)) {
            std::cout << "\tCRC-32 " << CrcText(*crc);
        }
        std::cout << '\n';
    }
    return kExitOk;
}

void ExtractProgress(int code, const void* data, void* user) {
    if (code != package::kProgressBeforeEntry) return;
    auto* order = static_cast<std::vector<std::string>*>(user);
    order->push_back(static_cast<const package::PackageEntry*>(data)->name);
}

// What the system said when the entry's file could not be written, as ": REASON", or empty.
std::string EntryFailureReason(const CSelfExtractor& reader, int entry) {
    for (int32_t i = 0; i < reader.FailureCount(); ++i) {
        const package::UnpackFailure failure = reader.FailureAt(i);
        if (failure.entry != entry || failure.systemError == 0) continue;
#ifndef _WIN32
        if (failure.systemError == ELOOP) {
            return ": a link stands in its place, and it is not followed";
        }
        if (failure.systemError == EEXIST) {
            return ": something that is not a regular file stands in its place";
        }
#endif
        return ": " + platform::SystemErrorText(failure.systemError);
    }
    return {};
}

int Extract(const std::string& path, const std::string& folder) {
    CSelfExtractor reader(path);
    // An entry whose file would be the package itself (a package named as one of its entries,
    // unpacked into its own folder) would destroy it half-way: nothing is unpacked then.
    if (reader.ReadDirectory(path) == package::kResultSuccess) {
        for (int i = 0; i < reader.m_entryCount; ++i) {
            const std::string name = reader.EntryAt(i).name;
            const std::string target = folder + "/" + package::WrittenFileName(name);
            if (package::IsSafeEntryName(name) && platform::SameFile(target, path)) {
                return Failure("entry " + std::to_string(i) + " " + Quote(name) +
                               " would be written over the package " + Quote(path) +
                               " itself; nothing extracted");
            }
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) {
        return Failure("'" + folder + "' is not a folder and cannot be made");
    }
    std::vector<std::string> order;
    int result = 0;
    // The folder is the vendor's: a link that stands where an entry goes is never followed.
    reader.m_neverFollowLinks = true;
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
                      << "': " << DescribeResult(entryResult) << EntryFailureReason(reader, i)
                      << "\n";
        }
    }
    return result == package::kResultSuccess ? kExitOk : kExitFailed;
}

// The CRC-32 of an image as the updater sends it and its history records it: bytes 0-19 (the
// header command) and 1024 to the end, in order. Taken over a block of the image's bytes that
// starts at |at|, continuing |crc|.
uint32_t SentBytesCrc(uint32_t crc, uint64_t at, const unsigned char* block, size_t n) {
    const auto part = [&](uint64_t from, uint64_t to) {
        const uint64_t begin = std::max(from, at), end = std::min<uint64_t>(to, at + n);
        if (begin < end) {
            crc = static_cast<uint32_t>(
                crc32(crc, block + (begin - at), static_cast<uInt>(end - begin)));
        }
    };
    part(0, package::kImageCommandBytes);
    part(package::kImageHeaderBytes, UINT64_MAX);
    return crc;
}

// Inflates one stream of at most its compressed size in fixed blocks. Empty when it is sound.
// The first |keepLimit| bytes of what it inflates go to |kept|, and how many it inflates to in
// all to |produced|: the size that the directory records may be wrong (the updater unpacks the
// entry whole all the same, as far as the disk keeps its reserve). With |sentCrc|, the CRC-32
// of the bytes that the updater sends of an image (SentBytesCrc) goes there.
std::string CheckStream(platform::File& file, const package::PackageEntry& e, int64_t limit,
                        std::string& kept, size_t keepLimit, uint64_t& produced,
                        uint32_t* sentCrc) {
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
    produced = 0;  // zlib's own count is 32 bits wide on Windows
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
        if (sentCrc != nullptr) *sentCrc = SentBytesCrc(*sentCrc, produced, out.get(), n);
        if (kept.size() < keepLimit) {
            kept.append(reinterpret_cast<const char*>(out.get()),
                        std::min(n, keepLimit - kept.size()));
        }
        produced += n;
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

// The checks of create on an entry's content, by its role; |image| is the number of an image
// in the update |mode|.
pack::Problems CheckContent(Role role, int32_t mode, int image, const std::string& content,
                            uint64_t size, const pack::BinaryHeaders& stub, Findings& findings,
                            const std::string& subject) {
    switch (role) {
        case Role::Image:
            findings.Warn(subject, pack::ImageWarnings(content, SlotOf(mode, image)));
            return pack::ImageProblems(content, size, SlotOf(mode, image));
        case Role::Library:
            if (stub.format == pack::BinaryFormat::Unknown) return {};
            return pack::LibraryProblems(pack::ReadBinaryHeaders(content), stub);
        case Role::Logo:
        case Role::Language: {
            ScratchFile scratch;
            if (!scratch.Write(content)) return {"cannot be written to a temp file to be checked"};
            if (role == Role::Logo) {
                findings.Warn(subject, pack::LogoWarnings(scratch.Path(), mode,
                                                          stub.format == pack::BinaryFormat::Pe));
                return pack::LogoProblems(scratch.Path());
            }
            findings.Warn(subject, pack::LanguageWarnings(scratch.Path(),
                                                          stub.format == pack::BinaryFormat::Pe));
            return {};
        }
        default:
            return {};
    }
}

// The most of an entry's content that verify holds in memory to check it: far above any
// library, logo or language file, far below what a hostile directory could declare.
constexpr size_t kMaxCheckedContent = 256u << 20;

// How much of an entry's content its check needs: the header of an image, all of the
// library, the logo and the language file.
size_t KeepLimitOf(Role role) {
    switch (role) {
        case Role::Image:
            return package::kImageHeaderBytes;
        case Role::Library:
        case Role::Logo:
        case Role::Language:
            return kMaxCheckedContent + 1;
        default:
            return 0;
    }
}

// What verify found on one entry, check by check.
struct EntryVerdict {
    std::string stream;      // why the stream is not sound, or empty
    pack::Problems content;  // the checks of create by the entry's role
    bool contentChecked = false;
    pack::Problems name;  // an unsafe name, or one of an earlier entry's
    std::optional<uint32_t> sentCrc;  // an image's: the CRC-32 of what the updater sends

    bool Failed() const { return !stream.empty() || !content.empty() || !name.empty(); }
};

std::string CheckResultJson(bool checked, const pack::Problems& problems) {
    if (!checked) return "{\"result\": \"not checked\"}";
    if (problems.empty()) return "{\"result\": \"ok\"}";
    return "{\"result\": \"failed\", \"problems\": " + JsonList(problems) + "}";
}

void PrintVerifyJson(const CSelfExtractor& reader, const std::string& path,
                     const std::vector<Role>& roles, const std::vector<EntryVerdict>& verdicts,
                     const Findings& whole, bool failed) {
    std::cout << PackageJsonHead(reader, path)
              << ",\n  \"result\": " << (failed ? "\"failed\"" : "\"ok\"") << ",\n  \"entries\": [";
    for (size_t i = 0; i < verdicts.size(); ++i) {
        const EntryVerdict& v = verdicts[i];
        pack::Problems stream;
        if (!v.stream.empty()) stream.push_back(v.stream);
        std::cout << (i > 0 ? ",\n" : "\n") << "    {"
                  << EntryJson(reader, static_cast<int>(i), roles)
                  << CrcJson(roles, static_cast<int>(i), v.sentCrc) << ", \"result\": " << (v.Failed() ? "\"failed\"" : "\"ok\"")
                  << ", \"checks\": {\"stream\": " << CheckResultJson(true, stream)
                  << ", \"content\": " << CheckResultJson(v.contentChecked, v.content)
                  << ", \"name\": " << CheckResultJson(true, v.name) << "}}";
    }
    std::cout << "\n  ],\n  \"package\": {\"problems\": " << JsonList(whole.problems)
              << ", \"warnings\": " << JsonList(whole.warnings) << "}\n}\n";
}

int Verify(const std::string& path, bool json, bool warningsAsErrors) {
    CSelfExtractor reader(path);
    if (!ReadPackage(reader, path)) return kExitFailed;
    platform::File file;
    if (!file.OpenRead(path)) return Failure("'" + path + "': " + CannotOpen(path));
    const std::string subject = Quote(path);
    Findings whole;  // problems of the package as a whole, and every warning
    const std::vector<Role> roles = RolesOf(reader, subject, whole);
    std::vector<std::string> names;
    for (int i = 0; i < reader.m_entryCount; ++i) names.push_back(reader.EntryAt(i).name);
    const auto nameProblems = CheckNames(names);
    std::vector<EntryVerdict> verdicts(static_cast<size_t>(reader.m_entryCount));
    int failures = 0;
    std::optional<std::string> languageContent;  // the language file, when its entry is sound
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
            const std::string entrySubject = "entry " + std::to_string(i) + " " + Quote(e.name);
            EntryVerdict& verdict = verdicts[static_cast<size_t>(i)];
            std::string content;
            uint64_t produced = 0;
            uint32_t crc = 0;
            verdict.stream = CheckStream(file, e, directoryStart, content, KeepLimitOf(role),
                                         produced, role == Role::Image ? &crc : nullptr);
            if (role == Role::Image && verdict.stream.empty() &&
                produced >= package::kImageHeaderBytes) {
                verdict.sentCrc = crc;
            }
            if (verdict.stream.empty() && produced != e.uncompressedSize) {
                whole.Warn(entrySubject,
                           {"inflates to " + std::to_string(produced) +
                            " bytes, the directory records " + std::to_string(e.uncompressedSize) +
                            " (the updater unpacks it whole all the same, as long as the disk "
                            "keeps its reserve)"});
            }
            if (verdict.stream.empty() && KeepLimitOf(role) > 0) {
                verdict.contentChecked = true;
                if (content.size() > kMaxCheckedContent) {
                    verdict.content.push_back("holds more than the " +
                                              std::to_string(kMaxCheckedContent >> 20) +
                                              " MiB that verify reads to check it");
                } else {
                    verdict.content = CheckContent(
                        role,
                        package::UpdateModeFromName(reader.EntryAt(package::kModeEntry).name), i,
                        content, produced, stub, whole, entrySubject);
                }
            }
            if (role == Role::Label) CheckLabel(e.name, stub, entrySubject, whole);
            verdict.name = nameProblems[static_cast<size_t>(i)];
            if (verdict.Failed()) ++failures;
            if (role == Role::Language && verdict.stream.empty() && verdict.content.empty()) {
                languageContent = content;
            }
            if (json) continue;
            pack::Problems problems;
            if (!verdict.stream.empty()) problems.push_back(verdict.stream);
            problems.insert(problems.end(), verdict.content.begin(), verdict.content.end());
            problems.insert(problems.end(), verdict.name.begin(), verdict.name.end());
            std::string line = "ok";
            if (!problems.empty()) {
                line = "FAILED: ";
                for (size_t p = 0; p < problems.size(); ++p) {
                    line += (p > 0 ? "; " : "") + problems[p];
                }
            }
            std::cout << i << '\t' << line << '\t' << e.name;
            if (verdict.sentCrc) std::cout << "\tCRC-32 " << CrcText(*verdict.sentCrc);
            std::cout << '\n';
        }
        const int labelIndex = reader.m_entryCount - package::kLabelFromEnd;
        if (labelIndex > 0 && roles[static_cast<size_t>(labelIndex)] == Role::Label) {
            ScratchFile language;
            if (!languageContent || language.Write(*languageContent)) {
                const std::string languagePath = languageContent ? language.Path() : std::string();
                const std::string label = reader.EntryAt(labelIndex).name;
                CheckTextsFit(whole, subject, languagePath, label,
                              package::UpdateModeFromName(reader.EntryAt(package::kModeEntry).name),
                              stub);
                CheckLabelAfterPrefix(
                    whole, "entry " + std::to_string(labelIndex) + " " + Quote(label),
                    languagePath, label);
            }
        }
    } catch (const platform::FileError& e) {
        return Failure("'" + path + "': " + e.what());
    }
    const bool failed = failures > 0 || !whole.problems.empty() ||
                        (warningsAsErrors && !whole.warnings.empty());
    if (json) {
        PrintVerifyJson(reader, path, roles, verdicts, whole, failed);
        return failed ? kExitFailed : kExitOk;
    }
    const size_t packageProblems = Report(whole);
    if (failed && failures == 0 && packageProblems == 0) {
        return Failure("verification failed: " + std::to_string(whole.warnings.size()) +
                       " warnings, which --warnings-as-errors makes errors");
    }
    if (failed) {
        return Failure("verification failed: " + std::to_string(failures) + " of " +
                       std::to_string(reader.m_entryCount) + " entries, " +
                       std::to_string(packageProblems) + " problems of the package as a whole");
    }
    return kExitOk;
}

// list and verify: one FILE, and --json.
int ListOrVerify(const std::string& command, const std::vector<std::string>& args) {
    pack::ParsedCommandLine parsed;
    bool done = false;
    std::vector<pack::OptionSpec> specs = {{"--json", false}};
    if (command == "verify") specs.push_back({"--warnings-as-errors", false});
    const int r = ParseCommand(command, args, specs, 1, 1, "one FILE", parsed, done);
    if (done) return r;
    const bool json = parsed.Has("--json");
    return command == "list" ? List(parsed.arguments[0], json)
                             : Verify(parsed.arguments[0], json, parsed.Has("--warnings-as-errors"));
}

int ExtractCommand(const std::vector<std::string>& args) {
    pack::ParsedCommandLine parsed;
    bool done = false;
    const int r = ParseCommand("extract", args, {}, 2, 2, "FILE and DIR", parsed, done);
    if (done) return r;
    return Extract(parsed.arguments[0], parsed.arguments[1]);
}

// --- preview ------------------------------------------------------------------------------

// The Linux window's picture of a package, drawn by orvane-window-preview (the updater's own
// Qt window on Qt's offscreen platform, so orvane-pack itself needs no Qt). It stands beside
// orvane-pack: in the same folder, as the build and the installation put it.
constexpr const char* kPreviewProgram = "orvane-window-preview";

#ifndef _WIN32
// Runs the preview program and takes what it writes to its standard output; its standard
// error passes through. False with |error| when it cannot be run or does not end with 0.
bool RunPreviewProgram(const std::vector<std::string>& argv, std::string& picture,
                       std::string& error) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        error = "cannot run '" + argv[0] + "': " + std::strerror(spawned);
        return false;
    }
    char block[65536];
    while (true) {
        const ssize_t got = ::read(pipeFds[0], block, sizeof block);
        if (got > 0) {
            picture.append(block, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "'" + argv[0] + "' did not draw the window (" +
                (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                   : "signal " + std::to_string(WTERMSIG(status))) +
                ")";
        return false;
    }
    return true;
}
#endif

int PreviewCommand(const std::vector<std::string>& args) {
    pack::ParsedCommandLine parsed;
    bool done = false;
    const int r = ParseCommand("preview", args, {{"--out", true}, {"--dpi", true}, {"--state", true}},
                               1, 1, "one FILE", parsed, done);
    if (done) return r;
    const std::string file = parsed.arguments[0];
    const std::string out = parsed.Value("--out");
    if (out.empty()) return UsageError("preview needs --out");
    const std::string dpi = parsed.Has("--dpi") ? parsed.Value("--dpi") : "96";
    if (dpi != "96" && dpi != "120" && dpi != "144") {
        return UsageError("--dpi takes 96, 120 or 144, not '" + dpi + "'");
    }
    const std::string state = parsed.Has("--state") ? parsed.Value("--state") : "ready";
    if (state != "ready" && state != "transfer" && state != "done") {
        return UsageError("--state takes ready, transfer or done, not '" + state + "'");
    }
#ifdef _WIN32
    return Failure(
        "preview is a Linux command: the Linux orvane-pack draws the window of this package "
        "(the Windows window's layout, texts and logo, measured in its font) without a display");
#else
    CSelfExtractor reader(file);
    if (!ReadPackage(reader, file)) return kExitFailed;
    if (platform::SameFile(out, file)) {
        return Failure("--out " + Quote(out) + " is the package itself");
    }
    // A Windows stub's window reads every text as Windows-1252.
    std::string head, unread;
    uint64_t size = 0;
    const bool windows = ReadHead(file, pack::kStubHeadBytes, head, size, unread) &&
                         pack::ReadBinaryHeaders(head).format == pack::BinaryFormat::Pe;
    const std::string own = platform::OwnExecutablePath();
    const size_t slash = own.rfind('/');
    const std::string program =
        (slash == std::string::npos ? std::string(".") : own.substr(0, slash)) + "/" +
        kPreviewProgram;
    std::string picture, error;
    if (!RunPreviewProgram({program, file, dpi, state, windows ? "windows" : "linux"}, picture,
                           error)) {
        return Failure(error);
    }
    PendingOutput output(out);
    if (!output.Create()) return Failure("cannot create the output beside '" + out + "'");
    try {
        output.File().Write(picture.data(), picture.size());
    } catch (const std::exception& e) {
        return Failure(std::string("cannot write the picture: ") + e.what());
    }
    if (!output.Commit(error)) return Failure("cannot rename the output: " + error);
    return kExitOk;
#endif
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
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        return PrintHelp(command == "help" && !args.empty() ? args[0] : "");
    }
    if (command == "--version" || command == "-V") {
        std::cout << "orvane-pack " ORVANE_VERSION "\n";
        return kExitOk;
    }
    if (command == "create") {
#ifndef _WIN32
        InstallPendingOutputCleanup();
#endif
        return Create(args);
    }
    if (command == "list" || command == "verify") return ListOrVerify(command, args);
    if (command == "extract") return ExtractCommand(args);
    if (command == "preview") return PreviewCommand(args);
    if (command.size() > 1 && command[0] == '-') {
        return UsageError(platform::UnknownOptionMessage(command.substr(0, command.find('=')),
                                                         {"--help", "--version", "-V"}));
    }
    std::string message = "unknown command '" + command + "'";
    const std::string nearest =
        platform::NearestOption(command, {"create", "list", "extract", "verify", "help"});
    if (!nearest.empty()) message += "; did you mean '" + nearest + "'?";
    return UsageError(message);
}
