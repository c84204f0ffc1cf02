// Peak memory of loading what a package may carry at its worst: a run-length coded logo whose
// package entry is about 2 KB, and language files of 300 MiB and 1 GiB. Each load runs in a
// child process of its own, so that its peak resident memory (getrusage of the child) is its
// own; the child's wall time is given beside it.
//   bench_load_peak
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "window/base_image.h"
#include "window/dib_pixels.h"
#include "window/language_table.h"

namespace {

using bench_support::BenchFolder;

void PutLe(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// An 8-bit RLE8 bitmap of width x height whose code is 2 MiB of runs of 255 pixels.
std::string CodedLogo(uint32_t width, uint32_t height) {
    std::string code;
    for (int i = 0; i < (1 << 20) - 1; ++i) code += std::string("\xFF\x07", 2);
    code += std::string("\x00\x01", 2);
    std::string info;
    PutLe(info, 40, 4);
    PutLe(info, width, 4);
    PutLe(info, height, 4);
    PutLe(info, 1, 2);
    PutLe(info, 8, 2);
    PutLe(info, dib::kCompressionRle8, 4);
    PutLe(info, code.size(), 4);
    PutLe(info, 2835, 4);
    PutLe(info, 2835, 4);
    PutLe(info, 0, 4);
    PutLe(info, 0, 4);
    for (int i = 0; i < 256; ++i) PutLe(info, 0x808080, 4);  // grey: deflates as the code does
    std::string file = "BM";
    PutLe(file, 14 + info.size() + code.size(), 4);
    PutLe(file, 0, 4);
    PutLe(file, 14 + info.size(), 4);
    return file + info + code;
}

size_t DeflatedSize(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<Bytef> out(size);
    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION);
    return size;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A language file of about mebibytes MiB written as text: other sections first, "VOICEMAIN"
// with its keys last, as a package with many languages would have it.
bool WriteLanguageFile(const std::string& path, uint64_t mebibytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const uint64_t target = mebibytes << 20;
    uint64_t written = 0;
    std::string block;
    for (int section = 0; written < target; ++section) {
        block = "[LANGUAGE" + std::to_string(section) + "]\r\n";
        for (int key = 0; key < 17; ++key) {
            block += std::to_string(key) + "=Text " + std::to_string(section) + " of slot " +
                     std::to_string(key) + ", long enough to look like a real caption\r\n";
        }
        written += std::fwrite(block.data(), 1, block.size(), f);
    }
    std::string voice = "[VOICEMAIN]\r\n";
    for (int key = 0; key < 17; ++key) voice += std::to_string(key) + "=Slot text\r\n";
    std::fwrite(voice.data(), 1, voice.size(), f);
    return std::fclose(f) == 0;
}

// The same size as a sparse file: the section, a hole (zero bytes), the last key.
bool WriteSparseLanguageFile(const std::string& path, uint64_t mebibytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string head = "[VOICEMAIN]\r\n0=First\r\n";
    const std::string tail = "\r\n16=Last\r\n";
    const bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                    ::lseek(fd, static_cast<off_t>(mebibytes << 20), SEEK_CUR) >= 0 &&
                    ::write(fd, tail.data(), tail.size()) == static_cast<ssize_t>(tail.size());
    return ::close(fd) == 0 && ok;
}

// Runs load in a child; prints its peak resident memory, its wall time and how it ended.
void Measure(const char* what, const std::function<const char*()>& load) {
    const auto begun = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) std::abort();
    if (child == 0) {
        const char* result = load();
        std::printf("  (%s)\n", result);
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    std::string end = "exit 0";
    if (WIFSIGNALED(status))
        end = "killed by signal " + std::to_string(WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0)
        end = "exit " + std::to_string(WEXITSTATUS(status));
    std::printf("%-48s peak %8.1f MB  %6.2f s  %s\n", what,
                static_cast<double>(usage.ru_maxrss) / 1024.0, seconds, end.c_str());
    std::fflush(stdout);
}

const char* LoadLogo(const std::string& path) {
    CBaseImage image;
    if (image.LoadFile(path.c_str()) != 1) return "not loaded: the placeholder";
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    return dib::DibToPixels(image.View(), pixels, width, height) ? "loaded and drawn"
                                                                 : "loaded, not drawn";
}

const char* FillTable(const std::string& path) {
    language::Fill(path);
    return std::strcmp(language::Text(16), language::BuiltInText(16)) != 0
               ? "table filled from the file"
               : "built-in texts";
}

}  // namespace

int main() {
    const BenchFolder folder;
    for (const uint32_t side : {16384u, 4096u}) {
        const std::string logo = CodedLogo(side, side);
        const std::string path = folder / "logo.bmp";
        if (!WriteFile(path, logo)) return 1;
        const std::string what = "RLE8 logo " + std::to_string(side) + " x " +
                                 std::to_string(side) + ", entry " +
                                 std::to_string(DeflatedSize(logo)) + " bytes";
        Measure(what.c_str(), [&path] { return LoadLogo(path); });
    }
    {
        const std::string path = folder / "Language-300.ini";
        if (!WriteLanguageFile(path, 300)) return 1;
        Measure("language file of 300 MiB (text)", [&path] { return FillTable(path); });
        std::filesystem::remove(path);
    }
    {
        const std::string path = folder / "Language-1024.ini";
        if (!WriteSparseLanguageFile(path, 1024)) return 1;
        Measure("language file of 1 GiB (sparse)", [&path] { return FillTable(path); });
    }
    return 0;
}
