// The fuzz input as a file that lives in memory only (memfd) and is reached by a path, for the
// code under test that opens files by name: nothing is ever written to disk, so nothing is left
// behind, whether the run ends, fails or crashes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

class MemoryFile {
public:
    explicit MemoryFile(const char* name)
        : m_fd(::memfd_create(name, MFD_CLOEXEC)), m_path("/proc/self/fd/" + std::to_string(m_fd)) {
        if (m_fd < 0) std::abort();  // no input file: the target cannot run at all
    }
    ~MemoryFile() { ::close(m_fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Makes the file hold exactly these bytes. false when it cannot.
    bool Hold(const uint8_t* data, size_t size) {
        if (::ftruncate(m_fd, 0) != 0) return false;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(m_fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    const std::string& Path() const { return m_path; }

private:
    int m_fd;
    std::string m_path;
};
