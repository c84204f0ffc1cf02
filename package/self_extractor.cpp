#include "package/self_extractor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "package/pe_image.h"
#include "platform/cleanup.h"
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

// The folder as every path inside it is built: ending with the separator. An empty folder
// stays empty: it names no folder (the callers refuse it), neither the current folder nor the
// root that a lone separator would name.
std::string WithTrailingSeparator(const std::string& folder) {
    if (folder.empty() || EndsWithSeparator(folder)) return folder;
    std::string joined;
    joined.reserve(folder.size() + 1);
    joined.append(folder).push_back(platform::kPathSeparator);
    return joined;
}

// Reads exactly n bytes at distance bytes before end, the position where the package ends.
// False when the bytes would lie before the start of the file or the file ended early.
bool ReadBefore(platform::File& file, int64_t end, int64_t distance, void* out, size_t n) {
    if (distance > end || distance < static_cast<int64_t>(n)) return false;
    file.Seek(end - distance);
    return file.Read(out, n) == n;
}

bool EndsWithMagic(platform::File& file, int64_t end) {
    char magic[package::kPackageMagic.size()];
    return ReadBefore(file, end, sizeof magic, magic, sizeof magic) &&
           std::memcmp(magic, package::kPackageMagic.data(), sizeof magic) == 0;
}

// Where the package ends: the end of the file, or, in an executable that was signed after the
// package was appended, the start of the certificate table less the zero bytes that aligned it.
// -1 when neither ends with the magic.
int64_t FindPackageEnd(platform::File& file, int64_t size) {
    if (EndsWithMagic(file, size)) return size;
    const int64_t table = package::CertificateTableStart(file, size);
    if (table < 0) return -1;
    unsigned char padding[package::kMaxCertificatePadding];
    const int64_t n = std::min<int64_t>(table, package::kMaxCertificatePadding);
    if (!ReadBefore(file, table, n, padding, static_cast<size_t>(n))) return -1;
    // The magic ends in a byte that is not zero, so the padding is every zero before the table.
    int64_t end = table;
    while (end > table - n && padding[end - 1 - (table - n)] == 0) --end;
    return EndsWithMagic(file, end) ? end : -1;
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
    m_packageEnd = 0;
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
    const int64_t end = FindPackageEnd(file, file.Size());
    if (end < kDirectoryTail) return kResultNoPackage;

    // The fixed tail: entry count (4), version text (4), magic (10).
    unsigned char tail[kDirectoryTail];
    if (!ReadBefore(file, end, kDirectoryTail, tail, sizeof tail)) return kResultNoPackage;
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
        if (!ReadBefore(file, end, d, field, 4)) return kResultNoPackage;
        const uint32_t nameLength = ReadLe32(field);
        if (nameLength > kMaxNameLength) return kResultNoPackage;
        d += nameLength;
        if (!ReadBefore(file, end, d, name, nameLength)) return kResultNoPackage;
        // The rest of the record lies before the name: offset, uncompressed, compressed.
        unsigned char fixed[12];
        d += 12;
        if (!ReadBefore(file, end, d, fixed, sizeof fixed)) return kResultNoPackage;

        PackageEntry& entry = m_entries[i];
        // A zero byte ends the name.
        entry.name.assign(name, strnlen(name, nameLength));
        entry.streamOffset = static_cast<int32_t>(ReadLe32(fixed));
        entry.uncompressedSize = ReadLe32(fixed + 4);
        entry.compressedSize = ReadLe32(fixed + 8);
    }
    m_entryCount = count;
    m_directoryLength = d;
    m_packageEnd = end;
    return kResultSuccess;
}

int CSelfExtractor::UnpackAll(const std::string& folder, ProgressCallback callback, void* user) {
    using namespace package;
    const std::string target = WithTrailingSeparator(folder);
    int result = ReadDirectory(m_packagePath);
    if (result != kResultSuccess) return result;
    m_progress = callback;
    m_user = user;
    // Without a folder every name would land wherever the process happens to be.
    if (target.empty() || !DeclaredSizesFit(target)) return RefuseAll();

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
    // Without a folder every name would land wherever the process happens to be.
    if (target.empty() || !DeclaredSizesFit(target)) return RefuseAll();
    platform::File packageFile;
    if (!packageFile.OpenRead(m_packagePath, platform::Share::ReadWrite)) {
        return kResultNotReadableForUnpack;
    }
    return InflateEntryToFile(packageFile, index, target);
}

bool CSelfExtractor::DeclaredSizesFit(const std::string& folder) const {
    const int64_t free = platform::FreeSpaceOf(folder);
    // When the system cannot say, the writes themselves will tell.
    if (free < 0) return true;
    uint64_t needed = 0;
    for (int32_t i = 0; i < m_entryCount; ++i) needed += m_entries[i].uncompressedSize;
    // Unpacking again overwrites what an earlier unpacking wrote: that space is ours too.
    uint64_t room = static_cast<uint64_t>(free);
    for (int32_t i = 0; i < m_writtenCount; ++i) {
        if (m_written[i].compare(0, folder.size(), folder) == 0) room += m_writtenSizes[i];
    }
    return needed <= room;
}

int CSelfExtractor::RefuseAll() {
    for (int32_t i = 0; i < m_entryCount; ++i) {
        m_lastResults[i] = static_cast<int16_t>(package::kResultCannotCreate);
    }
    return package::kResultCannotCreate;
}

int32_t CSelfExtractor::FindWritten(const std::string& path) const {
    for (int32_t i = 0; i < m_writtenCount; ++i) {
        if (m_written[i] == path) return i;
    }
    return -1;
}

bool CSelfExtractor::RememberWritten(const std::string& path) {
    if (FindWritten(path) >= 0) return true;
    if (m_writtenCount >= package::kMaxEntries) return false;
    m_written[m_writtenCount] = path;
    m_writtenSizes[m_writtenCount] = 0;
    ++m_writtenCount;
    return true;
}

void CSelfExtractor::ForgetWritten(const std::string& path) {
    const int32_t i = FindWritten(path);
    if (i < 0) return;
    --m_writtenCount;
    m_written[i] = std::move(m_written[m_writtenCount]);
    m_writtenSizes[i] = m_writtenSizes[m_writtenCount];
    m_written[m_writtenCount].clear();
}

std::string CSelfExtractor::WrittenPath(int32_t i) const {
    if (i < 0 || i >= m_writtenCount) return {};
    return m_written[i];
}

void CSelfExtractor::ClearWritten() {
    for (int32_t i = 0; i < m_writtenCount; ++i) m_written[i].clear();
    m_writtenCount = 0;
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
    // A name that could reach outside the folder, or that Windows takes for a device, is never
    // written.
    if (!IsSafeEntryName(entry.name)) return record(kResultCannotCreate);
    // A second entry of the same name would overwrite the first one's file.
    for (int32_t j = 0; j < index; ++j) {
        if (SameEntryName(m_entries[j].name, entry.name)) return record(kResultCannotCreate);
    }

    // The name as Windows writes it, on both builds: trailing dots and blanks dropped.
    const std::string path = folder + WrittenFileName(entry.name);
    // Known before the file exists, so that a crash from here on still removes it. A file that
    // could not be kept in the list is not written: the clean-up would miss it.
    const bool ours = FindWritten(path) >= 0;
    platform::RememberForCleanup(path);
    platform::File out;
    if (!RememberWritten(path) || !out.CreateWrite(path)) {
        // What is there (a read-only file of the user's) is not ours to delete.
        if (!ours) {
            ForgetWritten(path);
            platform::ForgetForCleanup(path);
        }
        return record(kResultCannotCreate);
    }

    packageFile.Seek(entry.streamOffset);
    avail_in = 0;
    next_in = m_input;
    next_out = m_output;
    avail_out = static_cast<uInt>(kBufferSize);
    m_currentCompressedSize = static_cast<int32_t>(entry.compressedSize);

    // Inflated bytes of this entry; more than its declared size is damage, and those bytes are
    // never written.
    uint64_t inflated = 0;
    bool tooLong = false;
    auto flush = [&] {
        const size_t produced = kBufferSize - avail_out;
        inflated += produced;
        if (inflated > entry.uncompressedSize) {
            tooLong = true;
            return size_t{0};
        }
        return FlushOutput(out);
    };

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
                flush();
                if (ret != Z_OK || tooLong) break;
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
                    produced = flush();
                } while (ret == Z_BUF_ERROR && produced > 0);
            }
            complete = ret == Z_STREAM_END && !tooLong;
        }
    }
    out.Close();
    if (!complete) {
        // A half-inflated file would pass for the entry: it is removed.
        platform::DeleteFile(path);
        ForgetWritten(path);
        platform::ForgetForCleanup(path);
        return record(kResultDamaged);
    }
    const int32_t written = FindWritten(path);
    if (written >= 0) m_writtenSizes[written] = static_cast<uint32_t>(inflated);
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
