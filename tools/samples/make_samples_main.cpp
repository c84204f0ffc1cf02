// orvane-make-samples: writes the sample files of a demonstration update package into a folder
// and prints, one per line, what a package of them holds, in package order:
//   mode<TAB>N, image<TAB>path (one per image), codec<TAB>path, language<TAB>path,
//   logo<TAB>path, label<TAB>text
// The USB access library is not among them: it comes from the device emulator.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/usage_error.h"
#include "tools/samples/sample_files.h"

namespace {

// Serves both as the starting value in main and as the default named in the usage text.
constexpr int kDefaultMode = 5;

// The default label is printed with an explicit length, so it needs no terminating zero; the
// precision argument must be an int, hence the cast.
void PrintUsage(std::FILE* to) {
    std::fprintf(to,
                 "usage: orvane-make-samples OUTDIR [--mode 3|4|5] [--label TEXT]\n"
                 "                           [--logo plain|bitfields|rle8]\n"
                 "\n"
                 "Writes sample files for a demonstration update package into OUTDIR (made when\n"
                 "missing): the image files of the update mode (3 voice; 4 firmware and\n"
                 "database; 5 firmware, database and voice; default %d), a placeholder codec\n"
                 "library, a German Language.ini and a 500x370 32-bit logo. Prints one line per\n"
                 "package entry in package order, a role and a value separated by a tab:\n"
                 "mode, image (one per image), codec, language, logo, label. The label is the\n"
                 "version label of the package (default \"%.*s\"); nothing is written for it.\n"
                 "--logo stores the same picture as image tools may: plain (32 bits, as vendors'\n"
                 "packages carry it; the default), bitfields (16-bit 5-6-5 with bit-field masks)\n"
                 "or rle8 (256 colours, run-length coded).\n",
                 kDefaultMode, static_cast<int>(samples::kDefaultLabel.size()),
                 samples::kDefaultLabel.data());
}

// An unknown name returns false and leaves |logo| as it was.
bool ParseLogo(std::string_view text, samples::LogoKind& logo) {
    if (text == "plain") {
        logo = samples::LogoKind::Plain32;
    } else if (text == "bitfields") {
        logo = samples::LogoKind::BitFields565;
    } else if (text == "rle8") {
        logo = samples::LogoKind::Rle8;
    } else {
        return false;
    }
    return true;
}

// Compares the whole text, so "05" or "3x" is refused, and the single digit left converts by
// subtraction: '5' - '0' is 5. |mode| is unchanged on failure.
bool ParseMode(std::string_view text, int& mode) {
    if (text == "3" || text == "4" || text == "5") {
        mode = text[0] - '0';
        return true;
    }
    return false;
}

// A wrong command line: the two short lines, and the usage status.
int UsageError(const std::string& message) {
    std::fputs(platform::UsageErrorText("orvane-make-samples", message).c_str(), stderr);
    return platform::kExitUsage;
}

}  // namespace

// The whole command line is checked before anything is created on disk. Results go to stdout and
// errors to stderr; the status is 0 on success, 1 when the folder or files cannot be written, and
// kExitUsage for a wrong command line.
int main(int argc, char** argv) {
    std::string folder;
    int mode = kDefaultMode;
    std::string label(samples::kDefaultLabel);
    samples::LogoKind logo = samples::LogoKind::Plain32;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Takes effect when reached, so a wrong argument before it is reported instead.
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (arg == "--mode" || arg == "--label" || arg == "--logo") {
            if (i + 1 >= argc) {
                return UsageError(std::string(arg) + " needs a value");
            }
            // The next argument is consumed whatever it looks like: "--label --mode" sets the
            // label to "--mode". When an option is repeated, the last value wins.
            std::string_view value = argv[++i];
            if (arg == "--label") {
                label = value;
            } else if (arg == "--logo") {
                if (!ParseLogo(value, logo)) {
                    return UsageError("--logo must be plain, bitfields or rle8, not '" +
                                      std::string(value) + "'");
                }
            } else if (!ParseMode(value, mode)) {
                return UsageError("--mode must be 3, 4 or 5, not '" + std::string(value) + "'");
            }
        } else if (!arg.empty() && arg[0] == '-') {
            // The emptiness test guards arg[0]. A lone "-" is also treated as an unknown option.
            return UsageError(platform::UnknownOptionMessage(
                arg, {"--help", "--mode", "--label", "--logo"}));
        } else if (folder.empty()) {
            // An empty |folder| stands for "none given yet", so an empty argument leaves it unset
            // and ends in the "no OUTDIR given" message.
            folder = arg;
        } else {
            return UsageError("more than one OUTDIR given");
        }
    }
    if (folder.empty()) return UsageError("no OUTDIR given");
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    // The error code is tested rather than the return value, because create_directories also
    // returns false when the folder already exists, which is fine here.
    if (made) {
        std::fprintf(stderr, "orvane-make-samples: cannot make %s: %s\n", folder.c_str(),
                     made.message().c_str());
        return 1;
    }

    std::vector<samples::WrittenFile> written;
    std::string error;
    // The label is not passed on, as it only appears in the printed list.
    if (!samples::WriteSamples(folder, mode, written, error, logo)) {
        std::fprintf(stderr, "orvane-make-samples: %s\n", error.c_str());
        return 1;
    }
    // Printing starts only once WriteSamples has succeeded, so a failed run leaves stdout empty
    // and a script reading it never sees a partial list. The files follow in the order in which
    // |written| holds them.
    std::printf("mode\t%d\n", mode);
    for (const samples::WrittenFile& file : written) {
        std::printf("%s\t%s\n", file.role.c_str(), file.path.c_str());
    }
    std::printf("label\t%s\n", label.c_str());
    return 0;
}
