// Qt makes a runtime folder under $TMPDIR (or /tmp) when XDG_RUNTIME_DIR is not set, and leaves
// it there. A test program that starts a QApplication gives it a folder of its own instead, for
// as long as this object lives; the folder goes with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testing_support {

class QtRuntimeFolder {
public:
    QtRuntimeFolder() {
        if (std::getenv("XDG_RUNTIME_DIR") != nullptr) return;
        std::error_code ec;
        std::string pattern =
            (std::filesystem::temp_directory_path(ec) / "orvane-qt-runtime-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;  // mode 0700, as Qt requires
        path_ = pattern;
        ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~QtRuntimeFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    QtRuntimeFolder(const QtRuntimeFolder&) = delete;
    QtRuntimeFolder& operator=(const QtRuntimeFolder&) = delete;

private:
    std::string path_;
};

}  // namespace testing_support
