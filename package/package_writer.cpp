#include "package/package_writer.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/file.h"

namespace package {
namespace {

constexpr size_t kBlockSize = 65536;
// Stream offsets are signed 32-bit: every stream must begin below this.
constexpr int64_t kMaxOffset = std::numeric_limits<int32_t>::max();

class DeflateState {
public:
    DeflateState() {
        if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
            throw WriteError("zlib cannot start a stream");
        }
    }
    ~DeflateState() { deflateEnd(&stream); }
    DeflateState(const DeflateState&) = delete;
    DeflateState& operator=(const DeflateState&) = delete;
    z_stream stream{};
};

ByteSource SourceOf(std::string_view content) {
    auto taken = std::make_shared<size_t>(0);
    return [content, taken](char* buffer, size_t n) {
        size_t k = content.copy(buffer, n, *taken);
        *taken += k;
        return k;
    };
}

}  // namespace

std::string EncodeDirectory(const std::vector<PackageEntry>& entries) {
    std::string out;
    for (const PackageEntry& entry : entries) {
        AppendLe32(out, static_cast<uint32_t>(entry.streamOffset));
        AppendLe32(out, entry.uncompressedSize);
        AppendLe32(out, entry.compressedSize);
        out += entry.name;
        AppendLe32(out, static_cast<uint32_t>(entry.name.size()));
    }
    AppendLe32(out, static_cast<uint32_t>(entries.size()));
    out += kPackageVersion;
    out += kPackageMagic;
    return out;
}

uint64_t DeflateStream(const ByteSource& source, const ByteSink& sink) {
    DeflateState state;
    z_stream& zs = state.stream;
    auto in = std::make_unique<char[]>(kBlockSize);
    auto out = std::make_unique<unsigned char[]>(kBlockSize);
    for (;;) {
        const size_t n = source(in.get(), kBlockSize);
        const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = reinterpret_cast<Bytef*>(in.get());
        zs.avail_in = static_cast<uInt>(n);
        int ret = Z_OK;
        do {
            zs.next_out = out.get();
            zs.avail_out = static_cast<uInt>(kBlockSize);
            ret = deflate(&zs, flush);
            if (ret == Z_STREAM_ERROR) throw WriteError("zlib failed while compressing");
            const size_t produced = kBlockSize - zs.avail_out;
            if (produced > 0) sink(out.get(), produced);
        } while (zs.avail_out == 0);
        if (flush == Z_FINISH) {
            if (ret != Z_STREAM_END) throw WriteError("zlib did not end the stream");
            return zs.total_in;
        }
    }
}

std::string CompressStream(std::string_view content) {
    std::string out;
    DeflateStream(SourceOf(content), [&out](const unsigned char* data, size_t n) {
        out.append(reinterpret_cast<const char*>(data), n);
    });
    return out;
}

ByteSink PackageWriter::SinkTo(platform::File& file) {
    return [&file](const unsigned char* data, size_t n) { file.Write(data, n); };
}

void PackageWriter::Write(const void* data, size_t n) {
    m_out(static_cast<const unsigned char*>(data), n);
    m_position += static_cast<int64_t>(n);
}

void PackageWriter::AddStub(std::string_view bytes) {
    Write(bytes.data(), bytes.size());
}

void PackageWriter::AddStubFromFile(platform::File& stub) {
    auto block = std::make_unique<char[]>(kBlockSize);
    for (;;) {
        const size_t n = stub.Read(block.get(), kBlockSize);
        if (n == 0) break;
        Write(block.get(), n);
    }
}

void PackageWriter::AddEntryFromSource(const std::string& name, const ByteSource& source) {
    if (m_position > kMaxOffset) throw WriteError("the package would reach 2 GiB");
    PackageEntry entry;
    entry.name = name;
    entry.streamOffset = static_cast<int32_t>(m_position);
    const int64_t start = m_position;
    const uint64_t taken =
        DeflateStream(source, [this](const unsigned char* data, size_t n) { Write(data, n); });
    if (taken > std::numeric_limits<uint32_t>::max()) {
        throw WriteError("the content of '" + name + "' is 4 GiB or more");
    }
    entry.uncompressedSize = static_cast<uint32_t>(taken);
    entry.compressedSize = static_cast<uint32_t>(m_position - start);
    m_entries.push_back(std::move(entry));
}

void PackageWriter::AddEntry(const std::string& name, std::string_view content) {
    AddEntryFromSource(name, SourceOf(content));
}

void PackageWriter::AddEntryFromFile(const std::string& name, platform::File& in) {
    AddEntryFromSource(name, [&in](char* buffer, size_t n) { return in.Read(buffer, n); });
}

void PackageWriter::Finish() {
    const std::string directory = EncodeDirectory(m_entries);
    Write(directory.data(), directory.size());
}

std::string BuildPackageBytes(std::string_view stub, const std::vector<NamedContent>& entries) {
    std::string out;
    PackageWriter writer([&out](const unsigned char* data, size_t n) {
        out.append(reinterpret_cast<const char*>(data), n);
    });
    writer.AddStub(stub);
    for (const auto& [name, content] : entries) writer.AddEntry(name, content);
    writer.Finish();
    return out;
}

bool WriteRawFile(const std::string& path, std::string_view bytes) {
    platform::File file;
    if (!file.CreateWrite(path)) return false;
    file.Write(bytes.data(), bytes.size());
    return true;
}

bool WritePackageFile(const std::string& path, std::string_view stub,
                      const std::vector<NamedContent>& entries) {
    return WriteRawFile(path, BuildPackageBytes(stub, entries));
}

}  // namespace package
