// UnpackAll against a plain zlib inflate loop that writes the same streams into the same kind of
// folder. Packages of two sizes show that the extractor's memory does not grow with the package:
// both 4096-byte buffers live in the object, so the peak resident size stays where it was.
//
// The package folder is $ORVANE_BENCH_DIR, else $TMPDIR, else /tmp.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "package/package_writer.h"
#include "package/self_extractor.h"
#include "platform/file.h"

namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int kEntries = 8;

std::string BenchFolder() {
    for (const char* name : {"ORVANE_BENCH_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "/tmp";
}

// Content that deflate shrinks only a little, as device images do: blocks of noise with runs of
// text between them.
class ContentSource {
public:
    ContentSource(int64_t bytes, uint32_t seed) : m_left(bytes), m_state(seed * 2654435761u + 7) {}
    size_t operator()(char* buffer, size_t n) {
        const size_t take = static_cast<size_t>(std::min<int64_t>(m_left, static_cast<int64_t>(n)));
        for (size_t i = 0; i < take; ++i, ++m_position) {
            if ((m_position / 4096) % 4 == 3) {
                buffer[i] = "camera position record "[m_position % 23];
            } else {
                m_state ^= m_state << 13;
                m_state ^= m_state >> 17;
                m_state ^= m_state << 5;
                buffer[i] = static_cast<char>(m_state);
            }
        }
        m_left -= static_cast<int64_t>(take);
        return take;
    }

private:
    int64_t m_left;
    uint32_t m_state;
    uint64_t m_position = 0;
};

struct BenchPackage {
    std::string path;
    std::string outFolder;
    int64_t packageBytes = 0;
    int64_t contentBytes = 0;
    std::vector<package::PackageEntry> entries;
};

// Builds (once per size) a package whose content is about contentMiB, in kEntries entries.
const BenchPackage& PackageOf(int64_t contentMiB) {
    static std::map<int64_t, BenchPackage> built;
    auto it = built.find(contentMiB);
    if (it != built.end()) return it->second;
    BenchPackage p;
    const std::string base = BenchFolder() + "/orvane-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(base);
    p.path = base + "/package-" + std::to_string(contentMiB) + "MiB.bin";
    p.outFolder = base + "/out-" + std::to_string(contentMiB) + "/";
    std::filesystem::create_directories(p.outFolder);
    platform::File out;
    if (!out.CreateWrite(p.path)) std::abort();
    package::PackageWriter writer(package::PackageWriter::SinkTo(out));
    writer.AddStub(std::string(64 * 1024, 'S'));
    for (int i = 0; i < kEntries; ++i) {
        ContentSource source(contentMiB * kMiB / kEntries, static_cast<uint32_t>(i + 1));
        writer.AddEntryFromSource("entry" + std::to_string(i) + ".hdr", std::ref(source));
        p.contentBytes += contentMiB * kMiB / kEntries;
    }
    writer.Finish();
    p.packageBytes = writer.Position();
    p.entries = writer.Entries();
    return built.emplace(contentMiB, std::move(p)).first->second;
}

void ReportMemory(benchmark::State& state, const BenchPackage& p) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["package_MiB"] = static_cast<double>(p.packageBytes) / static_cast<double>(kMiB);
    state.counters["peak_rss_KiB"] = static_cast<double>(usage.ru_maxrss);
    state.SetBytesProcessed(state.iterations() * p.contentBytes);
}

void BM_UnpackAll(benchmark::State& state) {
    const BenchPackage& p = PackageOf(state.range(0));
    CSelfExtractor extractor(p.path);
    for (auto _ : state) {
        int result = extractor.UnpackAll(p.outFolder, nullptr, nullptr);
        if (result != package::kResultSuccess) state.SkipWithError("UnpackAll failed");
        benchmark::DoNotOptimize(result);
    }
    ReportMemory(state, p);
}

// The reference: what a straightforward zlib program does with the same directory (zpipe's
// 16 KiB blocks, plain POSIX reads and writes).
void BM_PlainInflateLoop(benchmark::State& state) {
    const BenchPackage& p = PackageOf(state.range(0));
    constexpr size_t kChunk = 16384;
    auto in = std::make_unique<unsigned char[]>(kChunk);
    auto out = std::make_unique<unsigned char[]>(kChunk);
    for (auto _ : state) {
        const int fd = ::open(p.path.c_str(), O_RDONLY);
        for (const auto& e : p.entries) {
            const std::string target = p.outFolder + e.name;
            const int ofd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::lseek(fd, e.streamOffset, SEEK_SET);
            z_stream zs{};
            inflateInit(&zs);
            int ret = Z_OK;
            while (ret != Z_STREAM_END) {
                const ssize_t got = ::read(fd, in.get(), kChunk);
                if (got <= 0) break;
                zs.next_in = in.get();
                zs.avail_in = static_cast<uInt>(got);
                do {
                    zs.next_out = out.get();
                    zs.avail_out = kChunk;
                    ret = inflate(&zs, Z_NO_FLUSH);
                    if (::write(ofd, out.get(), kChunk - zs.avail_out) < 0) ret = Z_ERRNO;
                } while (zs.avail_out == 0 && ret == Z_OK);
                if (ret != Z_OK && ret != Z_STREAM_END) break;
            }
            if (ret != Z_STREAM_END) state.SkipWithError("inflate failed");
            inflateEnd(&zs);
            ::close(ofd);
        }
        ::close(fd);
    }
    ReportMemory(state, p);
}

// Smaller package first: a peak that stays put at the larger one does not grow with the size.
BENCHMARK(BM_UnpackAll)->Arg(64)->Arg(320)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainInflateLoop)->Arg(64)->Arg(320)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(BenchFolder() + "/orvane-bench-" + std::to_string(::getpid()), ec);
    return 0;
}
