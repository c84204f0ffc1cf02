// Arbitrary bytes as a language file: every key of every section is looked up at once, into
// buffers of several sizes (one reading of the file per section). Each result must be a
// zero-terminated text that fits its buffer, never touch a byte past it, and be the start of
// the same key's result in a larger buffer; the results of one section, chosen by the input,
// must agree with the lookup on the text alone. One key, chosen by the input as well, is looked
// up alone and must give what the lookup of all gave.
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
    static Batch batches[std::size(kSections)];
    const size_t checkedSection = size % std::size(kSections);
    for (size_t section = 0; section < std::size(kSections); ++section) {
        Batch& batch = batches[section];
        batch.Reset();
        platform::GetProfileStrings(kSections[section], batch.requests, Input().Path());
        std::vector<std::optional<std::string>> values;
        if (section == checkedSection) {
            values = platform::FindProfileValues(text, kSections[section], keys);
            Check(values.size() == kKeyCount);
        }
        for (size_t k = 0; k < kKeyCount; ++k) {
            const size_t largest = k * kSizeCount + kSizeCount - 1;
            const std::string_view whole(batch.buffers[largest].data(),
                                         batch.requests[largest].copied);
            for (size_t b = 0; b < kSizeCount; ++b) {
                const size_t i = k * kSizeCount + b;
                const platform::ProfileRequest& r = batch.requests[i];
                const char* buffer = batch.buffers[i].data();
                Check(r.copied < r.size);
                Check(buffer[r.copied] == '\0');
                Check(std::strlen(buffer) == r.copied);
                Check(std::string_view(buffer, r.copied) == whole.substr(0, r.size - 1));
                if (!values.empty()) {
                    Check(std::string_view(buffer, r.copied) == Expected(values[k], r.size));
                }
            }
        }
    }

    // One key alone, into a buffer with a canary past the size it is given.
    const size_t pick = size == 0 ? 0 : data[size - 1];
    const size_t section = pick % std::size(kSections);
    const size_t k = pick / std::size(kSections) % kKeyCount;
    const size_t b = pick / (std::size(kSections) * kKeyCount) % kSizeCount;
    const size_t bufferSize = kBufferSizes[b];
    constexpr size_t kCanary = 16;
    char buffer[128 + kCanary];
    std::memset(buffer, 0x5A, sizeof buffer);
    const size_t n = platform::GetProfileString(kSections[section], kKeys[k], kFallback, buffer,
                                                bufferSize, Input().Path());
    Check(n < bufferSize);
    Check(buffer[n] == '\0');
    Check(std::strlen(buffer) == n);
    for (size_t i = bufferSize; i < sizeof buffer; ++i) Check(buffer[i] == 0x5A);
    const size_t i = k * kSizeCount + b;
    Check(std::string_view(buffer, n) ==
          std::string_view(batches[section].buffers[i].data(), batches[section].requests[i].copied));
    return 0;
}
