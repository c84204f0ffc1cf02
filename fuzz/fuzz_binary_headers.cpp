// Arbitrary bytes as a stub or a library handed to orvane-pack: reading the PE or ELF headers
// must never read outside the bytes, every export name must be one that lies in them, and the
// description must be made for whatever was read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/pack/binary_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const auto depth : {pack::ReadDepth::Kind, pack::ReadDepth::Exports}) {
        const pack::BinaryHeaders h = pack::ReadBinaryHeaders(bytes, depth);
        for (const auto& name : h.exports) {
            // A name comes from the file: it is found in it, zero-terminated.
            if (bytes.find(std::string_view(name.data(), name.size() + 1)) ==
                std::string_view::npos) {
                std::abort();
            }
        }
        if (pack::DescribeBinary(h).empty()) std::abort();
    }
    return 0;
}
