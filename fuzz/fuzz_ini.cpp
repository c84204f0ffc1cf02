// Arbitrary bytes as a language file: every slot's lookup, into buffers of several sizes, must
// give a zero-terminated text that fits the buffer, never touch a byte past it, and agree with
// the lookup on the text alone; the lookup of all keys at once must give what each lookup gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/memory_file.h"
#include "platform/profile.h"

namespace {

MemoryFile& Input() {
    static MemoryFile file("orvane-fuzz-ini");
    return file;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Input().Hold(data, size)) return 0;

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const char* const kKeys[] = {"0", "3", "8", "16", "03", "", "key"};
    static const char* const kSections[] = {"VOICEMAIN", "MAIN", ""};
    constexpr size_t kCanary = 16;
    for (const char* section : kSections) {
        // Every key in every buffer size at once; compared with the single lookups below.
        std::vector<std::vector<char>> batch;  // exact sizes, so that ASan sees an overrun
        std::vector<platform::ProfileRequest> requests;
        for (const char* key : kKeys) {
            for (size_t bufferSize : {size_t{1}, size_t{5}, size_t{128}}) {
                batch.emplace_back(bufferSize, '\x5A');
                requests.push_back({key, "built-in  ", nullptr, bufferSize, 0});
            }
        }
        for (size_t i = 0; i < requests.size(); ++i) requests[i].buffer = batch[i].data();
        platform::GetProfileStrings(section, requests, Input().Path());
        size_t next = 0;
        for (const char* key : kKeys) {
            for (size_t bufferSize : {size_t{1}, size_t{5}, size_t{128}}) {
                char buffer[128 + kCanary];
                std::memset(buffer, 0x5A, sizeof buffer);
                const size_t n = platform::GetProfileString(section, key, "built-in  ", buffer,
                                                            bufferSize, Input().Path());
                Check(n < bufferSize);
                Check(buffer[n] == '\0');
                Check(std::strlen(buffer) == n);
                for (size_t i = bufferSize; i < sizeof buffer; ++i) Check(buffer[i] == 0x5A);

                const auto value = platform::FindProfileValue(text, section, key);
                std::string expected = value ? std::string(*value) : std::string("built-in");
                expected = expected.substr(0, expected.find('\0'));
                expected = expected.substr(0, bufferSize - 1);
                Check(expected == std::string(buffer, n));

                const platform::ProfileRequest& r = requests[next];
                Check(r.copied == n && std::string(batch[next].data(), n) == expected);
                Check(batch[next][n] == '\0');
                ++next;
            }
        }
    }
    return 0;
}
