// The INI reader of systems without GetPrivateProfileStringA. It reads a language file the way
// the Windows lookup does for everything such a file holds; where the Windows behaviour is not
// pinned down, the choice made here is written next to the code that makes it.
#include "platform/profile.h"

#include <cstring>

#include "platform/file.h"

namespace platform {
namespace {

// Blanks dropped around section names, key names and values (a CR never reaches a line: it
// ends one). Other control bytes are kept.
constexpr std::string_view kBlanks = " \t";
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

// Cuts the first line off text and returns it. A line ends at LF, at CR LF or at a CR alone (the
// line end of old Mac files), as in the Windows lookup; the last line may lack an end.
std::string_view NextLine(std::string_view& text) {
    const size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) {
        const std::string_view line = text;
        text = {};
        return line;
    }
    const std::string_view line = text.substr(0, end);
    const bool crLf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crLf ? 2 : 1));
    return line;
}

}  // namespace

std::vector<std::optional<std::string_view>> FindProfileValues(
    std::string_view text, std::string_view section, std::span<const std::string_view> keys) {
    std::vector<std::optional<std::string_view>> values(keys.size());
    // A key is settled by the first line of its name: with a value, or without one (default).
    std::vector<bool> settled(keys.size(), false);
    size_t open = keys.size();
    if (text.substr(0, kUtf8Mark.size()) == kUtf8Mark) text.remove_prefix(kUtf8Mark.size());

    bool inSection = false;
    while (!text.empty() && open > 0) {
        const std::string_view line = Trim(NextLine(text));

        if (line.empty() || line.front() == ';') continue;  // blank line or comment
        if (line.front() == '[') {
            // The name runs to the last ']' on the line; whatever follows it is ignored. A line
            // with no ']' at all opens no section and is skipped; the keys after it stay in the
            // section above.
            const size_t close = line.rfind(']');
            if (close == std::string_view::npos) continue;
            // Only the first section of a name is searched, as on Windows: when it ends without
            // a key, the key is missing, even if a later section of the same name has it.
            if (inSection) break;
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
        if (name.empty()) continue;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (settled[i] || !EqualIgnoringCase(name, keys[i])) continue;
            settled[i] = true;
            --open;
            if (equals != std::string_view::npos) {
                values[i] = StripQuotes(Trim(line.substr(equals + 1)));
            }
        }
    }
    return values;
}

std::optional<std::string_view> FindProfileValue(std::string_view text, std::string_view section,
                                                 std::string_view key) {
    return FindProfileValues(text, section, std::span<const std::string_view>(&key, 1)).front();
}

void GetProfileStrings(const char* section, std::span<ProfileRequest> requests,
                       const std::string& path) {
    std::string text;
    bool readable = false;
    try {
        readable = ReadWholeFile(path, text);
    } catch (const FileError&) {
        readable = false;  // a file that cannot be read counts as missing
    }
    // Requests without a key take their default, as a lookup of no key does.
    std::vector<std::string_view> keys;
    keys.reserve(requests.size());
    for (const ProfileRequest& r : requests) keys.push_back(r.key != nullptr ? r.key : "");
    std::vector<std::optional<std::string_view>> values(requests.size());
    if (readable && section != nullptr) values = FindProfileValues(text, section, keys);

    for (size_t i = 0; i < requests.size(); ++i) {
        ProfileRequest& r = requests[i];
        r.copied = 0;
        if (r.buffer == nullptr || r.size == 0) continue;  // not even the zero fits
        const bool found = values[i].has_value() && r.key != nullptr;
        r.copied = CopyCut(found ? *values[i] : DefaultText(r.fallback), r.buffer, r.size);
    }
}

size_t GetProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                        size_t size, const std::string& path) {
    ProfileRequest request{key, fallback, buffer, size, 0};
    GetProfileStrings(section, std::span<ProfileRequest>(&request, 1), path);
    return request.copied;
}

}  // namespace platform
