// Sets or clears the Qt window's code page variable (ORVANE_CODEPAGE) for one scope and puts
// the old value back afterwards.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "window/qt/display_text.h"

namespace testing_support {

class CodePageScope {
public:
    explicit CodePageScope(const char* value) {
        if (const char* old = std::getenv(qt_host::kCodePageVariable)) m_old = old;
        if (value) {
            setenv(qt_host::kCodePageVariable, value, 1);
        } else {
            unsetenv(qt_host::kCodePageVariable);
        }
    }
    ~CodePageScope() {
        if (m_old) {
            setenv(qt_host::kCodePageVariable, m_old->c_str(), 1);
        } else {
            unsetenv(qt_host::kCodePageVariable);
        }
    }
    CodePageScope(const CodePageScope&) = delete;
    CodePageScope& operator=(const CodePageScope&) = delete;

private:
    std::optional<std::string> m_old;
};

}  // namespace testing_support
