// Arbitrary bytes as a language file: every key of every section is looked up at once, into
// buffers of several sizes (one reading of the file per section), and each result must be a
// zero-terminated text that fits its buffer, never touch a byte past it, and agree with the
// lookup on the text alone. One key, chosen by the input, is looked up alone as well and must
// give the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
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

constexpr const char* kFallback = "built-in  ";
const char* const kKeys[] = {"0", "3", "8", "16", "03", "", "key"};
const char* const kSections[] = {"VOICEMAIN", "MAIN", ""};
constexpr size_t kBufferSizes[] = {1, 5, 128};
constexpr size_t kKeyCount = std::size(kKeys);
constexpr size_t kSizeCount = std::size(kBufferSizes);

// What a lookup into a buffer of bufferSize must copy, from the value on the text alone.
std::string_view Expected(const std::optional<std::string>& value, size_t bufferSize) {
    std::string_view expected = value ? std::string_view(*value) : std::string_view("built-in");
    expected = expected.substr(0, expected.find('\0'));
    return expected.substr(0, bufferSize - 1);
}

// Every key in every buffer size, for one lookup of them all. The buffers have exactly their
// sizes, each its own allocation, so that ASan sees an overrun; they are made once and filled
// anew for each lookup.
struct Batch {
    Batch() {
        for (const char* key : kKeys) {
            for (size_t bufferSize : kBufferSizes) {
                buffers.emplace_back(bufferSize);
                requests.push_back({key, kFallback, nullptr, bufferSize, 0});
            }
        }
        for (size_t i = 0; i < requests.size(); ++i) requests[i].buffer = buffers[i].data();
    }
    void Reset() {
        for (std::vector<char>& b : buffers) std::memset(b.data(), 0x5A, b.size());
        for (platform::ProfileRequest& r : requests) r.copied = 0;
    }
    std::vector<std::vector<char>> buffers;
    std::vector<platform::ProfileRequest> requests;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Input().Hold(data, size)) return 0;

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const std::vector<std::string_view> keys(std::begin(kKeys), std::end(kKeys));
    static Batch batch;
    for (const char* section : kSections) {
        const std::vector<std::optional<std::string>> values =
            platform::FindProfileValues(text, section, keys);
        Check(values.size() == kKeyCount);

        batch.Reset();
        platform::GetProfileStrings(section, batch.requests, Input().Path());
        for (size_t k = 0; k < kKeyCount; ++k) {
            for (size_t b = 0; b < kSizeCount; ++b) {
                const size_t i = k * kSizeCount + b;
                const platform::ProfileRequest& r = batch.requests[i];
                const char* buffer = batch.buffers[i].data();
                Check(r.copied < r.size);
                Check(buffer[r.copied] == '\0');
                Check(std::strlen(buffer) == r.copied);
                Check(std::string_view(buffer, r.copied) == Expected(values[k], r.size));
            }
        }
    }

    // One key alone, into a buffer with a canary past the size it is given.
    const size_t pick = size == 0 ? 0 : data[size - 1];
    const char* section = kSections[pick % std::size(kSections)];
    const char* key = kKeys[pick / std::size(kSections) % kKeyCount];
    const size_t bufferSize = kBufferSizes[pick / (std::size(kSections) * kKeyCount) % kSizeCount];
    constexpr size_t kCanary = 16;
    char buffer[128 + kCanary];
    std::memset(buffer, 0x5A, sizeof buffer);
    const size_t n =
        platform::GetProfileString(section, key, kFallback, buffer, bufferSize, Input().Path());
    Check(n < bufferSize);
    Check(buffer[n] == '\0');
    Check(std::strlen(buffer) == n);
    for (size_t i = bufferSize; i < sizeof buffer; ++i) Check(buffer[i] == 0x5A);
    Check(std::string_view(buffer, n) == Expected(platform::FindProfileValue(text, section, key),
                                             bufferSize));
    return 0;
}
