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

// code: one of the package::kProgress* codes; data: see there; user: what UnpackAll was given.
using ProgressCallback = void (*)(int code, const void* data, void* user);

class CSelfExtractor : public z_stream_s {
public:
    // Takes the package path from the system (the running executable).
    CSelfExtractor();
    // Reads the package from another file (the tool, tests).
    explicit CSelfExtractor(std::string packagePath);
    virtual ~CSelfExtractor();
    CSelfExtractor(const CSelfExtractor&) = delete;
    CSelfExtractor& operator=(const CSelfExtractor&) = delete;

    // Fills the entry table from the file at path.
    // 1000 the file cannot be opened; 1001 no magic or version text, or a directory that is out
    // of bounds (count below 0 or above 256, a name longer than 1000, records before the start
    // of the file); 1004 the count is 0; 1002 success. After any failure the entry count is 0.
    // Throws platform::FileError when a read fails on the open file.
    int ReadDirectory(const std::string& path);

    // Reads the directory of PackagePath() anew and unpacks every entry into folder, from the
    // last entry to the first. 1000/1001/1004 from ReadDirectory; 1006 the package cannot be
    // opened for unpacking; 1005 at least one entry's file could not be created; 1003 at least
    // one entry was damaged (and no file failed to be created); 1002 every entry unpacked.
    int UnpackAll(const std::string& folder, ProgressCallback callback, void* user);

    // Reads the directory anew and unpacks the entry at index: 1000/1001/1004, 1006, or the
    // entry's own result 1002, 1003 or 1005. An index outside the table gives 1005.
    int UnpackEntry(int index, const std::string& folder);

    // Unpacks one entry from a package file that the caller has open; folder ends with the
    // path separator. 1002 unpacked; 1003 the stream is damaged (its partial file is deleted);
    // 1005 the file cannot be created or the entry's name is not safe.
    int InflateEntryToFile(platform::File& packageFile, int index, const std::string& folder);

    // A copy of the entry at index (0 ... entry count - 1); an empty entry outside that.
    package::PackageEntry EntryAt(int index) const;
    std::string PackagePath() const { return m_packagePath; }
    // Progress of the entry being inflated, 0 ... 100, in 32-bit arithmetic.
    int PercentOfEntry() const;

private:
    std::string m_packagePath;
    package::PackageEntry m_entries[package::kMaxEntries];

public:
    int32_t m_entryCount = 0;  // number of valid entries; read directly by the callers

private:
    ProgressCallback m_progress = nullptr;
    void* m_user = nullptr;
    unsigned char m_input[4096];
    unsigned char m_output[4096];
    int32_t m_currentCompressedSize = 0;
};
