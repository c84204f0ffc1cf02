// The INI reader of systems without GetPrivateProfileStringA. It reads a language file the way
// the Windows lookup does for everything such a file holds; where the Windows behaviour is not
// pinned down, the choice made here is written next to the code that makes it.
#include "platform/profile.h"

#include <cstring>

#include "platform/file.h"

namespace platform {
namespace {

// Blanks dropped around section names, key names and values. The CR of a CR LF line end is
// dropped with them, so LF and CR LF files read alike. Other control bytes are kept.
constexpr std::string_view kBlanks = " \t\r";
// A UTF-8 byte-order mark at the start of the file is skipped. Other encodings (UTF-16) are
// not decoded: their bytes match no ASCII name, so every lookup gives the default.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// Names match without regard to the letter case of ASCII letters; bytes above 127 must be
// equal (no code page is consulted).
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// One pair of the same quote character (' or ") enclosing the whole value is removed; the
// blanks inside the quotes stay. A lone or unmatched quote is part of the value.
std::string_view StripQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// Copies text into buffer, cut to size - 1 bytes and to the first zero byte, and terminates it.
size_t CopyCut(std::string_view text, char* buffer, size_t size) {
    text = text.substr(0, text.find('\0'));
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // An empty view may carry no storage at all: copy only what there is.
    if (n > 0) std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

// The default as the Windows lookup uses it: null counts as empty, and trailing spaces are
// dropped (the Windows lookup documents that it strips them).
std::string_view DefaultText(const char* fallback) {
    if (fallback == nullptr) return {};
    std::string_view text(fallback);
    const size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

}  // namespace

std::optional<std::string_view> FindProfileValue(std::string_view text, std::string_view section,
                                                 std::string_view key) {
    if (text.substr(0, kUtf8Mark.size()) == kUtf8Mark) text.remove_prefix(kUtf8Mark.size());

    bool inSection = false;
    while (!text.empty()) {
        // Lines end at LF; the last line may lack one.
        const size_t end = text.find('\n');
        const std::string_view line =
            Trim(end == std::string_view::npos ? text : text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';') continue;  // blank line or comment
        if (line.front() == '[') {
            // The name runs to the last ']' on the line; whatever follows it is ignored. A line
            // with no ']' at all opens no section and is skipped; the keys after it stay in the
            // section above.
            const size_t close = line.rfind(']');
            if (close == std::string_view::npos) continue;
            // Only the first section of a name is searched, as on Windows: when it ends without
            // the key, the key is missing, even if a later section of the same name has it.
            if (inSection) return std::nullopt;
            inSection = EqualIgnoringCase(Trim(line.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;  // keys above the first section belong to none
        // A key line is a name, '=', and a value. A line without '=' is a name without a value:
        // looking it up gives the default, and being first it hides later lines of that name
        // (Wine's lookup does the same). A line with an empty name is no key. Within one
        // section the first line of a name wins.
        const size_t equals = line.find('=');
        const std::string_view name =
            Trim(equals == std::string_view::npos ? line : line.substr(0, equals));
        if (name.empty() || !EqualIgnoringCase(name, key)) continue;
        if (equals == std::string_view::npos) return std::nullopt;
        return StripQuotes(Trim(line.substr(equals + 1)));
    }
    return std::nullopt;
}

size_t GetProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                        size_t size, const std::string& path) {
    if (buffer == nullptr || size == 0) return 0;  // not even the zero fits

    std::string text;
    bool readable = false;
    try {
        readable = ReadWholeFile(path, text);
    } catch (const FileError&) {
        readable = false;  // a file that cannot be read counts as missing
    }
    std::optional<std::string_view> value;
    if (readable && section != nullptr && key != nullptr) {
        value = FindProfileValue(text, section, key);
    }
    return CopyCut(value ? *value : DefaultText(fallback), buffer, size);
}

}  // namespace platform
