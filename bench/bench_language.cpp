// Filling the language table from a large language file: the table's one pass over the file
// for all 17 slots, beside one lookup per slot (what the table did before; each lookup reads
// and scans the whole file). The file holds a long section of other texts before "VOICEMAIN",
// as a package with many languages would, so every lookup has to cross all of it.
//   bench_language                   files of 6 MB and 60 MB
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_folder.h"
#include "platform/profile.h"
#include "window/language_table.h"

namespace {

using bench_support::BenchFolder;

const BenchFolder& Folder() {
    static const BenchFolder folder;
    return folder;
}

// A language file of about megabytes MB: other sections first, "VOICEMAIN" with its 17 keys
// last. Made once per size.
std::string LanguageFile(int64_t megabytes) {
    const std::string path =
        (Folder().Path() / ("Language-" + std::to_string(megabytes) + ".ini")).string();
    if (std::filesystem::exists(path)) return path;
    std::ofstream out(path, std::ios::binary);
    const uint64_t target = static_cast<uint64_t>(megabytes) << 20;
    uint64_t written = 0;
    for (int section = 0; written < target; ++section) {
        const std::string head = "[LANGUAGE" + std::to_string(section) + "]\r\n";
        out << head;
        written += head.size();
        for (int key = 0; key < 17 && written < target; ++key) {
            const std::string line = std::to_string(key) + "=Text " + std::to_string(section) +
                                     " of slot " + std::to_string(key) +
                                     ", long enough to look like a real caption\r\n";
            out << line;
            written += line.size();
        }
    }
    out << "[VOICEMAIN]\r\n";
    for (int key = 0; key < language::kSlotCount; ++key) {
        out << key << "=Slot " << key << "\r\n";
    }
    if (!out) std::abort();
    return path;
}

void BM_FillLanguageTable(benchmark::State& state) {
    const std::string path = LanguageFile(state.range(0));
    for (auto _ : state) {
        language::Fill(path);
        if (std::string(language::Text(16)) != "Slot 16") state.SkipWithError("slot 16 not read");
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_FillLanguageTable)->Arg(6)->Arg(60)->Unit(benchmark::kMillisecond);

// The former way, with the same reader: one whole lookup per slot.
void BM_OneLookupPerSlot(benchmark::State& state) {
    const std::string path = LanguageFile(state.range(0));
    char slots[language::kSlotCount][language::kSlotBytes];
    for (auto _ : state) {
        for (int n = 0; n < language::kSlotCount; ++n) {
            platform::GetProfileString("VOICEMAIN", std::to_string(n).c_str(),
                                       language::BuiltInText(n), slots[n], sizeof slots[n], path);
        }
        if (std::string(slots[16]) != "Slot 16") state.SkipWithError("slot 16 not read");
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_OneLookupPerSlot)->Arg(6)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
