#include "package/self_extractor.h"

#include <cstring>
#include <utility>

#include "platform/file.h"
#include "platform/system.h"

namespace {

// Above this compressed size, t * 100 could leave 32 bits; the divisor is scaled instead.
constexpr uint32_t kPercentScaleLimit = 10000000;

bool EndsWithSeparator(const std::string& folder) {
    if (folder.empty()) return false;
    char last = folder.back();
#ifdef _WIN32
    return last == '\\' || last == '/';
#else
    return last == platform::kPathSeparator;
#endif
}

// The folder as every path inside it is built: ending with the separator. An empty folder is
// taken as the current folder rather than the root that a lone separator would name.
std::string WithTrailingSeparator(const std::string& folder) {
    static constexpr char kCurrentFolder[] = {'.', platform::kPathSeparator, '\0'};
    if (folder.empty()) return kCurrentFolder;
    if (EndsWithSeparator(folder)) return folder;
    std::string joined;
    joined.reserve(folder.size() + 1);
    joined.append(folder).push_back(platform::kPathSeparator);
    return joined;
}

// Reads exactly n bytes at distance bytes before the end of a file of the given size.
// False when the bytes would lie before the start of the file or the file ended early.
bool ReadFromEnd(platform::File& file, int64_t size, int64_t distance, void* out, size_t n) {
    if (distance > size || distance < static_cast<int64_t>(n)) return false;
    file.SeekFromEnd(distance);
    return file.Read(out, n) == n;
}

// The inflate state of one entry: inflateEnd runs however the entry ends, a thrown FileError
// included.
class InflateSession {
public:
    explicit InflateSession(z_stream_s& stream) : m_stream(stream) {
        m_ok = inflateInit(&m_stream) == Z_OK;
    }
    ~InflateSession() {
        if (m_ok) inflateEnd(&m_stream);
    }
    InflateSession(const InflateSession&) = delete;
    InflateSession& operator=(const InflateSession&) = delete;
    bool Ok() const { return m_ok; }

private:
    z_stream_s& m_stream;
    bool m_ok = false;
};

}  // namespace

CSelfExtractor::CSelfExtractor() : CSelfExtractor(platform::OwnExecutablePath()) {}

CSelfExtractor::CSelfExtractor(std::string packagePath)
    : z_stream_s{}, m_packagePath(std::move(packagePath)) {
    // zalloc, zfree and opaque stay null: zlib's own allocator.
}

CSelfExtractor::~CSelfExtractor() = default;

void CSelfExtractor::ClearDirectory() {
    for (auto& entry : m_entries) entry = package::PackageEntry{};
    for (auto& result : m_lastResults) result = 0;
    m_entryCount = 0;
    m_directoryLength = 0;
}

int CSelfExtractor::ReadDirectory(const std::string& path) {
    ClearDirectory();
    platform::File file;
    if (!file.OpenRead(path, platform::Share::ReadWrite)) return package::kResultNotReadable;
    int result = ReadDirectoryFrom(file);
    if (result != package::kResultSuccess) ClearDirectory();
    return result;
}

int CSelfExtractor::ReadDirectoryFrom(platform::File& file) {
    using namespace package;
    const int64_t size = file.Size();
    if (size < kDirectoryTail) return kResultNoPackage;

    // The fixed tail: entry count (4), version text (4), magic (10).
    unsigned char tail[kDirectoryTail];
    if (!ReadFromEnd(file, size, kDirectoryTail, tail, sizeof tail)) return kResultNoPackage;
    if (std::memcmp(tail + 8, kPackageMagic.data(), kPackageMagic.size()) != 0) {
        return kResultNoPackage;
    }
    if (std::memcmp(tail + 4, kPackageVersion.data(), kPackageVersion.size()) != 0) {
        return kResultNoPackage;
    }
    const auto count = static_cast<int32_t>(ReadLe32(tail));
    if (count == 0) return kResultEmpty;
    if (count < 0 || count > kMaxEntries) return kResultNoPackage;

    // Records from the last to the first, each parsed from its end.
    int64_t d = kDirectoryTail;
    unsigned char field[4];
    char name[kMaxNameLength];
    for (int32_t i = count - 1; i >= 0; --i) {
        d += 4;
        if (!ReadFromEnd(file, size, d, field, 4)) return kResultNoPackage;
        const uint32_t nameLength = ReadLe32(field);
        if (nameLength > kMaxNameLength) return kResultNoPackage;
        d += nameLength;
        if (!ReadFromEnd(file, size, d, name, nameLength)) return kResultNoPackage;
        // The rest of the record lies before the name: offset, uncompressed, compressed.
        unsigned char fixed[12];
        d += 12;
        if (!ReadFromEnd(file, size, d, fixed, sizeof fixed)) return kResultNoPackage;

        PackageEntry& entry = m_entries[i];
        // A zero byte ends the name.
        entry.name.assign(name, strnlen(name, nameLength));
        entry.streamOffset = static_cast<int32_t>(ReadLe32(fixed));
        entry.uncompressedSize = ReadLe32(fixed + 4);
        entry.compressedSize = ReadLe32(fixed + 8);
    }
    m_entryCount = count;
    m_directoryLength = d;
    return kResultSuccess;
}

int CSelfExtractor::UnpackAll(const std::string& folder, ProgressCallback callback, void* user) {
    using namespace package;
    const std::string target = WithTrailingSeparator(folder);
    int result = ReadDirectory(m_packagePath);
    if (result != kResultSuccess) return result;
    m_progress = callback;
    m_user = user;

    platform::File packageFile;
    if (!packageFile.OpenRead(m_packagePath, platform::Share::ReadWrite)) {
        return kResultNotReadableForUnpack;
    }
    bool cannotCreate = false;
    bool damaged = false;
    for (int32_t i = m_entryCount - 1; i >= 0; --i) {
        if (m_progress) m_progress(kProgressBeforeEntry, &m_entries[i], m_user);
        int entryResult = InflateEntryToFile(packageFile, i, target);
        if (entryResult == kResultSuccess) {
            if (m_progress) m_progress(kProgressAfterEntry, &m_entries[i], m_user);
        } else if (entryResult == kResultDamaged) {
            damaged = true;
        } else {
            cannotCreate = true;
        }
    }
    if (cannotCreate) return kResultCannotCreate;
    return damaged ? kResultDamaged : kResultSuccess;
}

int CSelfExtractor::UnpackEntry(int index, const std::string& folder) {
    using namespace package;
    const std::string target = WithTrailingSeparator(folder);
    int result = ReadDirectory(m_packagePath);
    if (result != kResultSuccess) return result;
    platform::File packageFile;
    if (!packageFile.OpenRead(m_packagePath, platform::Share::ReadWrite)) {
        return kResultNotReadableForUnpack;
    }
    return InflateEntryToFile(packageFile, index, target);
}

size_t CSelfExtractor::FlushOutput(platform::File& out) {
    const size_t produced = kBufferSize - avail_out;
    if (produced > 0) out.Write(m_output, produced);
    next_out = m_output;
    avail_out = static_cast<uInt>(kBufferSize);
    return produced;
}

int CSelfExtractor::InflateEntryToFile(platform::File& packageFile, int index,
                                       const std::string& folder) {
    using namespace package;
    if (index < 0 || index >= m_entryCount) return kResultCannotCreate;
    const PackageEntry& entry = m_entries[index];
    auto record = [&](int result) {
        m_lastResults[index] = static_cast<int16_t>(result);
        return result;
    };
    // A name that could reach outside the folder is never written.
    if (!IsSafeEntryName(entry.name)) return record(kResultCannotCreate);

    const std::string path = folder + entry.name;
    platform::File out;
    if (!out.CreateWrite(path)) return record(kResultCannotCreate);

    packageFile.Seek(entry.streamOffset);
    avail_in = 0;
    next_in = m_input;
    next_out = m_output;
    avail_out = static_cast<uInt>(kBufferSize);
    m_currentCompressedSize = static_cast<int32_t>(entry.compressedSize);

    bool complete = false;
    {
        InflateSession session(*this);
        if (session.Ok()) {
            // The package is read in whole blocks, so the last block of a stream also brings in
            // bytes of what follows it; inflate stops at the end-of-stream marker.
            int ret = Z_OK;
            bool inputEnded = false;
            for (;;) {
                if (avail_in == 0) {
                    const size_t got = packageFile.Read(m_input, kBufferSize);
                    if (got == 0) {
                        inputEnded = true;
                        break;
                    }
                    next_in = m_input;
                    avail_in = static_cast<uInt>(got);
                }
                ret = inflate(this, Z_NO_FLUSH);
                FlushOutput(out);
                if (ret != Z_OK) break;
                if (m_progress) {
                    int percent = PercentOfEntry();
                    m_progress(kProgressInflate, &percent, m_user);
                }
            }
            if (inputEnded) {
                // The package ended: inflate may still hold output of a stream whose last
                // bytes it has already taken. Anything short of the end marker is damage.
                size_t produced = 0;
                do {
                    ret = inflate(this, Z_FINISH);
                    produced = FlushOutput(out);
                } while (ret == Z_BUF_ERROR && produced > 0);
            }
            complete = ret == Z_STREAM_END;
        }
    }
    out.Close();
    if (!complete) {
        // A half-inflated file would pass for the entry: it is removed.
        platform::DeleteFile(path);
        return record(kResultDamaged);
    }
    return record(kResultSuccess);
}

package::PackageEntry CSelfExtractor::EntryAt(int index) const {
    if (index < 0 || index >= m_entryCount) return {};
    return m_entries[index];
}

int CSelfExtractor::LastResultOf(int index) const {
    if (index < 0 || index >= m_entryCount) return 0;
    return m_lastResults[index];
}

int CSelfExtractor::Percent(uint32_t s, uint32_t t) {
    if (s == 0) return 100;
    if (t > s) t = s;
    uint32_t percent = s <= kPercentScaleLimit ? t * 100u / s : t / (s / 100u);
    return static_cast<int>(percent > 100u ? 100u : percent);
}

int CSelfExtractor::PercentOfEntry() const {
    return Percent(static_cast<uint32_t>(m_currentCompressedSize), static_cast<uint32_t>(total_in));
}
