// CSelfExtractor reads the package directory from the end of a file into a fixed table and
// unpacks entries into a folder. The object is itself the inflate stream of the entry being
// unpacked, so both 4096-byte buffers and the stream live inside it: unpacking allocates
// nothing per entry or block beyond zlib's own state.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

#include "package/format.h"

namespace platform {
class File;
}

namespace package {

// Why an entry's file was not written whole: what a message names besides the entry.
enum class UnpackCause : uint8_t {
    kNone = 0,
    kNoFolder,        // the folder to unpack into is empty (no entry is named then)
    kTooLittleSpace,  // writing on would have filled the disk (the entry's file does not fit
                      // what is free); its partial file was deleted
    kUnsafeName,      // the name could leave the folder, or Windows takes it for a device or
                      // changes it (IsSafeEntryName)
    kSameName,        // an earlier entry (sameAs) names the same file
    kCannotCreate,    // the file cannot be created (systemError)
    kTooManyFiles,    // the list of written files, which the clean-up deletes, is full
    kReserveReached,  // the entry inflates past its recorded size, and writing on would leave
                      // less than the reserve free; its partial file was deleted
    kWriteFailed,     // writing the file failed (systemError); the unpacking ended there
    kReadFailed,      // reading the entry's stream from the package failed (systemError); the
                      // unpacking ended there
    kStopped,         // a stop was requested (platform/stop_request.h) while the entry was
                      // unpacked: its partial file was deleted, and the unpacking ended there
};

struct UnpackFailure {
    int32_t entry = -1;  // the entry's index; -1 for kNoFolder
    UnpackCause cause = UnpackCause::kNone;
    int systemError = 0;  // kCannotCreate, kWriteFailed, kReadFailed: errno or a Windows code
    int32_t sameAs = -1;  // kSameName: the earlier entry
    // kWriteFailed: the entry's recorded size; kTooLittleSpace, kReserveReached: the bytes of
    // the entry written when it stopped.
    uint64_t needed = 0;
    // Free bytes in the folder's file system when it happened; -1 when the system cannot say.
    int64_t available = -1;
    uint64_t reserve = 0;  // kReserveReached: the bytes that unpacking leaves free
};

}  // namespace package

// code: one of the package::kProgress* codes; data: see there; user: what UnpackAll was given.
using ProgressCallback = void (*)(int code, const void* data, void* user);

class CSelfExtractor : public z_stream_s {
public:
    // Every read from the package and every write to an unpacked file moves at most this much.
    static constexpr size_t kBufferSize = 4096;

    // Takes the package path from the system (the running executable).
    CSelfExtractor();
    // Reads the package from another file (the tool, tests).
    explicit CSelfExtractor(std::string packagePath);
    virtual ~CSelfExtractor();
    CSelfExtractor(const CSelfExtractor&) = delete;
    CSelfExtractor& operator=(const CSelfExtractor&) = delete;

    // Fills the entry table from the file at path. The directory ends at the end of the file,
    // or, when the file is a Windows executable whose certificate table reaches the end of the
    // file (signed after the package was appended), where that table begins, less the zero
    // padding before it, and never inside the table (package/pe_image.h).
    // 1000 the file cannot be opened; 1001 no magic or version text where the directory must
    // end (also: a certificate table at the end that begins inside the headers), or a directory
    // that is out of bounds (count below 0 or above 256, a name longer than 1000, records
    // before the start of the file); 1004 the count is 0; 1002 success. After any failure the
    // entry count is 0. Throws platform::FileError when a read fails on the open file.
    int ReadDirectory(const std::string& path);

    // Reads the directory of PackagePath() anew and unpacks every entry into folder, from the
    // last entry to the first. 1000/1001/1004 from ReadDirectory; 1005 the folder is empty
    // (nothing is written then), or at least one entry's file could not be written (see
    // InflateEntryToFile); the recorded sizes never refuse: each entry is weighed against the
    // free space as it is written; 1006 the package cannot be opened for unpacking; 1003 at least
    // one entry was damaged (and no file failed to be written); 1002 every entry unpacked. An
    // entry that fails does not stop the others; a stop request does: it is looked at between
    // blocks, and the entry under way and those after it give 1005 (UnpackCause::kStopped). Throws platform::FileError when a read, seek
    // or write fails on an open file (a full disk, a stream offset before the start). Why each
    // entry failed, 1005 and thrown errors alike: FailureAt.
    int UnpackAll(const std::string& folder, ProgressCallback callback, void* user);

    // Reads the directory anew and unpacks the entry at index: 1000/1001/1004, 1005 when the
    // folder is empty, 1006, or the entry's own result 1002, 1003 or 1005. An index outside the
    // table gives 1005. Throws platform::FileError as UnpackAll does.
    int UnpackEntry(int index, const std::string& folder);

    // Unpacks one entry from a package file that the caller has open, into the file of
    // package::WrittenFileName of its name; folder ends with the path separator. 1002 unpacked;
    // 1003 the stream is damaged (its partial file is deleted); 1005 the file cannot be
    // created, the entry's name is not safe (package::IsSafeEntryName) or names the same file as
    // an earlier entry's (package::SameEntryName), the list of written files is full, the index
    // lies outside 0 ... entry count - 1, writing on would fill the disk, or the entry inflates
    // past its recorded uncompressed size (stored packages may record a wrong one) and writing
    // on would leave less than the reserve free (ReserveFor); the partial file is deleted in
    // both of the last cases. The stream is complete only when
    // inflate reached its end marker with a matching check value. Every file it creates is kept
    // in the list of written files and in platform::RememberForCleanup before it is created.
    // Throws platform::FileError as above (the file stays in both lists then).
    int InflateEntryToFile(platform::File& packageFile, int index, const std::string& folder);

    // What unpacking never takes the disk below, for a file system of volumeBytes (-1 when
    // unknown): the larger of kMinReserve and 1 % of the volume. Only bytes beyond an entry's
    // recorded size are weighed against it: those within it need only fit what is free, so
    // that a package that fits a small temp folder unpacks there.
    static constexpr uint64_t kMinReserve = uint64_t{64} << 20;
    static uint64_t ReserveFor(int64_t volumeBytes);

    // Why entries were not written in the last UnpackAll or UnpackEntry, in the order in which
    // they failed: FailureCount() of them (at most 256), each an entry that gave 1005, or the
    // one whose file-layer error ended the unpacking. Cleared when the directory is read.
    int32_t FailureCount() const { return m_failureCount; }
    // The failure at i (0 ... FailureCount() - 1); an empty one outside that.
    package::UnpackFailure FailureAt(int32_t i) const;
    // The folder of the last UnpackAll or UnpackEntry, ending with the separator.
    const std::string& Folder() const { return m_folder; }

    // A copy of the entry at index (0 ... entry count - 1); an empty entry outside that.
    package::PackageEntry EntryAt(int index) const;
    std::string PackagePath() const { return m_packagePath; }
    // Progress of the entry being inflated, 0 ... 100, in 32-bit arithmetic.
    int PercentOfEntry() const;
    // The percent rule on its own: s the compressed size, t the compressed bytes consumed.
    // s = 0 gives 100; s up to 10,000,000 gives t * 100 / s; above, t / (s / 100). A t beyond
    // s (a size in the directory that is too small) counts as s, so the result stays 0 ... 100.
    static int Percent(uint32_t s, uint32_t t);

    // Length of the directory found by the last successful read (records, count, version text
    // and magic); 0 after a failed one.
    int64_t DirectoryLength() const { return m_directoryLength; }
    // Where that directory ends: the file's size, or the start of a signed executable's
    // certificate table less its padding; 0 after a failed read.
    int64_t PackageEnd() const { return m_packageEnd; }
    // What the last UnpackAll or UnpackEntry gave for the entry at index: 1002, 1003 or 1005;
    // 0 when it was not unpacked since the directory was last read.
    int LastResultOf(int index) const;

    // The files that unpacking created (full paths, each once, at most 256) and that are still
    // there as far as the extractor knows: a damaged entry's file was deleted and is not among
    // them. Kept apart from the directory, so that no later read of the package, nor a package
    // that was removed or replaced, changes what the clean-up deletes.
    int32_t WrittenCount() const { return m_writtenCount; }
    // The path at i (0 ... WrittenCount() - 1); empty outside that.
    std::string WrittenPath(int32_t i) const;
    // Empties the list, once the clean-up has deleted the files.
    void ClearWritten();

private:
    std::string m_packagePath;
    package::PackageEntry m_entries[package::kMaxEntries];

public:
    int32_t m_entryCount = 0;  // number of valid entries; read directly by the callers
    // Unpacking into a folder that others can write to (the tool's extract): an entry's file
    // replaces a regular file of its name and is never written through a link or into
    // anything else standing there (platform::File::CreateReplacing); such an entry gives 1005.
    // The updater's own temp folder is the user's, and its files are written over as they are.
    bool m_neverFollowLinks = false;

private:
    ProgressCallback m_progress = nullptr;
    void* m_user = nullptr;
    unsigned char m_input[kBufferSize] = {};
    unsigned char m_output[kBufferSize] = {};
    int32_t m_currentCompressedSize = 0;
    int64_t m_directoryLength = 0;
    int16_t m_lastResults[package::kMaxEntries] = {};
    // Slots of m_entries and m_lastResults that may hold something since the table was last
    // cleared: the count of the last read, whether or not its records held.
    int32_t m_slotsFilled = 0;
    int64_t m_packageEnd = 0;
    std::string m_written[package::kMaxEntries];
    int32_t m_writtenCount = 0;
    package::UnpackFailure m_failures[package::kMaxEntries];
    int32_t m_failureCount = 0;
    std::string m_folder;

    int ReadDirectoryFrom(platform::File& file);
    // False, with the failure noted, when folder is empty.
    bool HasFolder(const std::string& folder);
    // Every entry's result becomes 1005; returns 1005.
    int RefuseAll();
    // Notes why the entry failed; returns result.
    int NoteFailure(int result, package::UnpackFailure failure);
    int32_t FindWritten(const std::string& path) const;
    // False when the list is full.
    bool RememberWritten(const std::string& path);
    void ForgetWritten(const std::string& path);
    void ClearDirectory();
    // Writes what the output buffer holds to out and resets it; returns the bytes written.
    size_t FlushOutput(platform::File& out);
};
