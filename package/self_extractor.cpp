#include "package/self_extractor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "package/pe_image.h"
#include "platform/cleanup.h"
#include "platform/file.h"
#include "platform/stop_request.h"
#include "platform/system.h"

namespace {

// Above this compressed size, t * 100 could leave 32 bits; the divisor is scaled instead.
constexpr uint32_t kPercentScaleLimit = 10000000;
// Unpacking asks the system for the free space again after at most this many more bytes, so
// that what it leaves free holds while others write to the disk too.
constexpr uint64_t kReserveCheckBytes = uint64_t{1} << 20;
constexpr int64_t kReservePercent = 1;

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

// Where the package ends. In an executable whose certificate table reaches the end of the file
// (signed after the package was appended), the package ends where the table begins, less the
// zero bytes that aligned it, and nowhere else: neither the table nor its length is covered by
// the signature, so a magic inside the table is anyone's, and a package there is never read.
// Any other file (unsigned, or a stub signed before packing, whose table ends before the
// package) ends with its package. -1 when the place has no magic, and for a table that reaches
// the end but begins inside the headers.
int64_t FindPackageEnd(platform::File& file, int64_t size) {
    using Kind = package::CertificateTable::Kind;
    const package::CertificateTable table = package::FindCertificateTable(file, size);
    if (table.kind == Kind::None) return EndsWithMagic(file, size) ? size : -1;
    if (table.kind == Kind::Malformed) return -1;
    unsigned char padding[package::kMaxCertificatePadding];
    const int64_t n = std::min<int64_t>(table.start, package::kMaxCertificatePadding);
    if (!ReadBefore(file, table.start, n, padding, static_cast<size_t>(n))) return -1;
    // The magic ends in a byte that is not zero, so the padding is every zero before the table.
    int64_t end = table.start;
    while (end > table.start - n && padding[end - 1 - (table.start - n)] == 0) --end;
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
    // Only the slots that a read filled hold anything: the rest are as constructed.
    for (int32_t i = 0; i < m_slotsFilled; ++i) {
        m_entries[i] = package::PackageEntry{};
        m_lastResults[i] = 0;
    }
    m_slotsFilled = 0;
    for (int32_t i = 0; i < m_failureCount; ++i) m_failures[i] = package::UnpackFailure{};
    m_failureCount = 0;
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
    m_slotsFilled = count;  // at most these are written, also when a record fails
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
    m_folder = target;
    if (!HasFolder(target)) return RefuseAll();

    platform::File packageFile;
    if (!packageFile.OpenRead(m_packagePath, platform::Share::ReadWrite)) {
        return kResultNotReadableForUnpack;
    }
    bool cannotCreate = false;
    bool damaged = false;
    for (int32_t i = m_entryCount - 1; i >= 0; --i) {
        // After a stop request no further entry is begun.
        if (platform::StopRequested()) {
            return NoteFailure(kResultCannotCreate, {i, UnpackCause::kStopped});
        }
        if (m_progress) m_progress(kProgressBeforeEntry, &m_entries[i], m_user);
        int entryResult = InflateEntryToFile(packageFile, i, target);
        // A stop request ended the entry (or came as it failed): nothing more is unpacked.
        if (entryResult == kResultCannotCreate && platform::StopRequested()) {
            return kResultCannotCreate;
        }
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
    m_folder = target;
    if (!HasFolder(target)) return RefuseAll();
    platform::File packageFile;
    if (!packageFile.OpenRead(m_packagePath, platform::Share::ReadWrite)) {
        return kResultNotReadableForUnpack;
    }
    return InflateEntryToFile(packageFile, index, target);
}

bool CSelfExtractor::HasFolder(const std::string& folder) {
    // Without a folder every name would land wherever the process happens to be.
    if (!folder.empty()) return true;
    NoteFailure(package::kResultCannotCreate, {-1, package::UnpackCause::kNoFolder});
    return false;
}

uint64_t CSelfExtractor::ReserveFor(int64_t volumeBytes) {
    const uint64_t share =
        volumeBytes > 0 ? static_cast<uint64_t>(volumeBytes / 100 * kReservePercent) : 0;
    return std::max(kMinReserve, share);
}

int CSelfExtractor::NoteFailure(int result, package::UnpackFailure failure) {
    if (m_failureCount < package::kMaxEntries) m_failures[m_failureCount++] = failure;
    return result;
}

package::UnpackFailure CSelfExtractor::FailureAt(int32_t i) const {
    if (i < 0 || i >= m_failureCount) return {};
    return m_failures[i];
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
    ++m_writtenCount;
    return true;
}

void CSelfExtractor::ForgetWritten(const std::string& path) {
    const int32_t i = FindWritten(path);
    if (i < 0) return;
    --m_writtenCount;
    m_written[i] = std::move(m_written[m_writtenCount]);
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
    auto refuse = [&](UnpackFailure failure) {
        failure.entry = index;
        return record(NoteFailure(kResultCannotCreate, failure));
    };
    // A name that could reach outside the folder, or that Windows takes for a device, is never
    // written.
    if (!IsSafeEntryName(entry.name)) return refuse({index, UnpackCause::kUnsafeName});
    // A second entry of the same name would overwrite the first one's file.
    for (int32_t j = 0; j < index; ++j) {
        if (SameEntryName(m_entries[j].name, entry.name)) {
            UnpackFailure failure{index, UnpackCause::kSameName};
            failure.sameAs = j;
            return refuse(failure);
        }
    }

    // The name as Windows writes it, on both builds: trailing dots and blanks dropped.
    const std::string path = folder + WrittenFileName(entry.name);
    // Known before the file exists, so that a crash from here on still removes it. A file that
    // could not be kept in the list is not written: the clean-up would miss it.
    const bool ours = FindWritten(path) >= 0;
    platform::RememberForCleanup(path);
    platform::File out;
    const bool listed = RememberWritten(path);
    const bool created =
        listed && (m_neverFollowLinks ? out.CreateReplacing(path) : out.CreateWrite(path));
    if (!created) {
        UnpackFailure failure{index,
                              listed ? UnpackCause::kCannotCreate : UnpackCause::kTooManyFiles};
        if (listed) failure.systemError = platform::LastSystemError();
        // What is there (a read-only file of the user's) is not ours to delete.
        if (!ours) {
            ForgetWritten(path);
            platform::ForgetForCleanup(path);
        }
        return refuse(failure);
    }
    // A file-layer error ends the unpacking; the failure names the entry and the cause first.
    auto noteError = [&](const platform::FileError& error, UnpackCause cause) {
        UnpackFailure failure{index, cause, error.SystemError()};
        failure.needed = entry.uncompressedSize;
        failure.available = platform::FreeSpaceOf(folder);
        NoteFailure(kResultCannotCreate, failure);
    };
    auto readPackage = [&](auto&& step) {
        try {
            return step();
        } catch (const platform::FileError& error) {
            noteError(error, UnpackCause::kReadFailed);
            throw;
        }
    };

    readPackage([&] {
        packageFile.Seek(entry.streamOffset);
        return 0;
    });
    avail_in = 0;
    next_in = m_input;
    next_out = m_output;
    avail_out = static_cast<uInt>(kBufferSize);
    m_currentCompressedSize = static_cast<int32_t>(entry.compressedSize);

    // Inflated bytes of this entry. Every byte is weighed against the free space as it is
    // written, asked again after every kReserveCheckBytes: the recorded sizes are only what the
    // package says (a stored package may record 0, or far more than the entry holds), so none
    // of them is relied on. Bytes within the entry's recorded size may use what is free; bytes
    // past it (a package that records less than it holds, or a bomb) must leave the reserve
    // free.
    uint64_t inflated = 0;
    uint64_t allowance = 0;  // bytes that may be written before the free space is asked again
    bool allowanceKeepsReserve = false;  // the allowance was measured with the reserve kept
    bool spaceRanOut = false;
    UnpackFailure stop{index, UnpackCause::kTooLittleSpace};
    auto mayWrite = [&](uint64_t bytes, bool pastRecord) {
        if (pastRecord && !allowanceKeepsReserve) {
            allowance = 0;
            allowanceKeepsReserve = true;
        }
        if (bytes <= allowance) {
            allowance -= bytes;
            return true;
        }
        const int64_t free = platform::FreeSpaceOf(folder);
        // When the system cannot say, the writes themselves will tell.
        if (free < 0) {
            allowance = kReserveCheckBytes;
            return true;
        }
        const uint64_t keep = pastRecord ? ReserveFor(platform::VolumeSizeOf(folder)) : 0;
        const auto bytesFree = static_cast<uint64_t>(free);
        const uint64_t room = bytesFree > keep ? bytesFree - keep : 0;
        if (bytes > room) {
            stop.cause = pastRecord ? UnpackCause::kReserveReached : UnpackCause::kTooLittleSpace;
            stop.available = free;
            stop.reserve = keep;
            return false;
        }
        allowance = std::min(room - bytes, kReserveCheckBytes);
        return true;
    };
    auto flush = [&] {
        const size_t produced = kBufferSize - avail_out;
        const uint64_t before = inflated;
        inflated += produced;
        if (produced > 0 && !mayWrite(produced, inflated > entry.uncompressedSize)) {
            spaceRanOut = true;
            stop.needed = before;
            return size_t{0};
        }
        try {
            return FlushOutput(out);
        } catch (const platform::FileError& error) {
            noteError(error, UnpackCause::kWriteFailed);
            throw;
        }
    };

    bool complete = false;
    bool stopped = false;
    {
        InflateSession session(*this);
        if (session.Ok()) {
            // The package is read in whole blocks, so the last block of a stream also brings in
            // bytes of what follows it; inflate stops at the end-of-stream marker.
            int ret = Z_OK;
            bool inputEnded = false;
            for (;;) {
                // A stop request ends a long entry between two blocks, not after its last.
                if (platform::StopRequested()) {
                    stopped = true;
                    break;
                }
                if (avail_in == 0) {
                    const size_t got =
                        readPackage([&] { return packageFile.Read(m_input, kBufferSize); });
                    if (got == 0) {
                        inputEnded = true;
                        break;
                    }
                    next_in = m_input;
                    avail_in = static_cast<uInt>(got);
                }
                ret = inflate(this, Z_NO_FLUSH);
                flush();
                if (ret != Z_OK || spaceRanOut) break;
                if (m_progress) {
                    int percent = PercentOfEntry();
                    m_progress(kProgressInflate, &percent, m_user);
                }
            }
            if (inputEnded && !spaceRanOut && !stopped) {
                // The package ended: inflate may still hold output of a stream whose last
                // bytes it has already taken. Anything short of the end marker is damage.
                size_t produced = 0;
                do {
                    ret = inflate(this, Z_FINISH);
                    produced = flush();
                } while (ret == Z_BUF_ERROR && produced > 0 && !spaceRanOut);
            }
            complete = ret == Z_STREAM_END && !spaceRanOut && !stopped;
        }
    }
    out.Close();
    if (!complete) {
        // A half-inflated file would pass for the entry: it is removed.
        platform::DeleteFile(path);
        ForgetWritten(path);
        platform::ForgetForCleanup(path);
        if (spaceRanOut) return refuse(stop);
        if (stopped) return refuse({index, UnpackCause::kStopped});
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
