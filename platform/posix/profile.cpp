// The INI reader of systems without GetPrivateProfileStringA. It reads a language file the way
// the Windows lookup does for everything such a file holds; where the Windows behaviour is not
// pinned down, the choice made here is written next to the code that makes it.
#include "platform/profile.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/file.h"

namespace platform {
namespace {

// Blanks dropped around section names, key names and values (a CR never reaches a line: it
// ends one). Other control bytes are kept.
constexpr std::string_view kBlanks = " \t";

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

// Files that begin with a byte-order mark are read as the Windows lookup reads them: UTF-16
// (little- or big-endian) and UTF-8 are turned into the window's code page, Windows-1252, before
// the lines are read, each character that it lacks becoming '?' (one per UTF-16 unit, so a
// character beyond the BMP gives two). A file without a mark is taken byte for byte. Bytes that
// are not UTF-8 in a UTF-8 file give '?'.
// The Windows-1252 byte of a character, or '?' when it has none. 0x80-0x9F hold letters and
// signs there; the five bytes it leaves undefined stand for the control characters of their
// own number, as in Windows' table.
char Windows1252Byte(char32_t c) {
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (size_t i = 0; i < 32; ++i) {
        if (kHigh[i] == c) return static_cast<char>(0x80 + i);
    }
    return '?';
}

// Turns the file's bytes, fed in pieces of any size, into the bytes the lines are read from.
// The mark is found in the first bytes and left out.
class Decoder {
public:
    // The bytes to read lines from; valid until the next call. A file without a mark passes
    // through uncopied, after its first bytes.
    std::string_view Decode(std::string_view bytes) {
        out_.clear();
        size_t i = 0;
        while (encoding_ == Encoding::Unknown && i < bytes.size()) {
            Sniff(static_cast<unsigned char>(bytes[i++]), out_);
        }
        if (encoding_ == Encoding::Bytes) {
            if (out_.empty()) return bytes.substr(i);
            out_.append(bytes.substr(i));
            return out_;
        }
        for (; i < bytes.size(); ++i) Take(static_cast<unsigned char>(bytes[i]), out_);
        return out_;
    }
    // The end of the file: a character cut short there.
    std::string Finish() {
        std::string out;
        if (encoding_ == Encoding::Unknown) out = head_;  // a file shorter than any mark
        if (encoding_ == Encoding::Utf8 && need_ > 0) out += '?';
        if (encoding_ == Encoding::Utf16Le || encoding_ == Encoding::Utf16Be) {
            // A last odd byte is half a unit: dropped. (Wine's lookup pairs it with whatever
            // byte its buffer holds next, so it may give a character or none.)
            haveByte_ = false;
            if (surrogate_ != 0) out += '?';
            surrogate_ = 0;
        }
        return out;
    }

private:
    enum class Encoding { Unknown, Bytes, Utf16Le, Utf16Be, Utf8 };

    void Take(unsigned char b, std::string& out) {
        switch (encoding_) {
            case Encoding::Unknown:
                Sniff(b, out);
                return;
            case Encoding::Bytes:
                out += static_cast<char>(b);
                return;
            case Encoding::Utf16Le:
            case Encoding::Utf16Be:
                if (!haveByte_) {
                    byte_ = b;
                    haveByte_ = true;
                    return;
                }
                haveByte_ = false;
                Unit(encoding_ == Encoding::Utf16Le ? static_cast<char16_t>(byte_ | b << 8)
                                                    : static_cast<char16_t>(byte_ << 8 | b),
                     out);
                return;
            case Encoding::Utf8:
                Utf8(b, out);
                return;
        }
    }

    // The first bytes: a mark, or a file of bytes. Bytes that turn out to be no mark are
    // passed on as they are.
    void Sniff(unsigned char b, std::string& out) {
        head_ += static_cast<char>(b);
        const std::string_view head = head_;
        if (head == "\xFF\xFE") return Start(Encoding::Utf16Le);
        if (head == "\xFE\xFF") return Start(Encoding::Utf16Be);
        if (head == "\xEF\xBB\xBF") return Start(Encoding::Utf8);
        if (head == "\xFF" || head == "\xFE" || head == "\xEF" || head == "\xEF\xBB") return;
        encoding_ = Encoding::Bytes;
        out += head_;
        head_.clear();
    }
    void Start(Encoding encoding) {
        encoding_ = encoding;
        head_.clear();
    }

    void Unit(char16_t unit, std::string& out) {
        if (surrogate_ != 0) {
            surrogate_ = 0;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out += "??";  // a character beyond the BMP: one '?' per unit
                return;
            }
            out += '?';  // a lone high surrogate
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            surrogate_ = unit;
            return;
        }
        out += unit >= 0xDC00 && unit <= 0xDFFF ? '?' : Windows1252Byte(unit);
    }

    void Utf8(unsigned char b, std::string& out) {
        if (need_ > 0) {
            if ((b & 0xC0) == 0x80) {
                code_ = code_ << 6 | (b & 0x3F);
                if (--need_ == 0) Character(out);
                return;
            }
            need_ = 0;
            out += '?';  // a sequence cut short; this byte starts anew
        }
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else if (b >= 0xC2 && b <= 0xDF) {
            Begin(b & 0x1F, 1, 0x80);
        } else if (b >= 0xE0 && b <= 0xEF) {
            Begin(b & 0x0F, 2, 0x800);
        } else if (b >= 0xF0 && b <= 0xF4) {
            Begin(b & 0x07, 3, 0x10000);
        } else {
            out += '?';
        }
    }
    void Begin(char32_t bits, int need, char32_t least) {
        code_ = bits;
        need_ = need;
        least_ = least;
    }
    void Character(std::string& out) {
        if (code_ < least_ || code_ > 0x10FFFF || (code_ >= 0xD800 && code_ <= 0xDFFF)) {
            out += '?';
        } else if (code_ >= 0x10000) {
            out += "??";  // two UTF-16 units, as the Windows lookup counts them
        } else {
            out += Windows1252Byte(code_);
        }
    }

    Encoding encoding_ = Encoding::Unknown;
    std::string out_;
    std::string head_;  // the first bytes, while they may still be a mark
    unsigned char byte_ = 0;
    bool haveByte_ = false;
    char16_t surrogate_ = 0;
    char32_t code_ = 0, least_ = 0;
    int need_ = 0;
};

// The longest line the reader looks at. A longer line is no key and no section: it is skipped,
// so that a line of any length costs no more memory than this (a language file's lines are
// short; every value is cut to its buffer of 128 bytes anyway).
constexpr size_t kMaxLineBytes = 64 * 1024;
// How much of the file is read at a time.
constexpr size_t kReadBytes = 64 * 1024;

// The lookup as a stream: the file's bytes are fed in pieces of any size, cut into lines, and
// only the line at hand (at most kMaxLineBytes of it) and the values of the keys asked for are
// kept, so that memory stays flat whatever the file's size. A line ends at LF, at CR LF or at a
// CR alone (the line end of old Mac files), as in the Windows lookup; the last line may lack an
// end.
class ProfileScan {
public:
    ProfileScan(std::string_view section, std::span<const std::string_view> keys)
        : section_(section),
          keys_(keys),
          values_(keys.size()),
          settled_(keys.size(), false),
          open_(keys.size()) {}

    // Takes the next bytes of the file. false once nothing that follows can change a value
    // (every key is settled, or the section has ended): the caller may stop reading.
    bool Feed(std::string_view bytes) {
        // The next CR and the next LF of the piece, each looked for once (memchr) and again
        // only when the reading has passed it: a file with one kind of line end is crossed once.
        const char* at = bytes.data();
        const char* const end = at + bytes.size();
        const char* cr = nullptr;
        const char* lf = nullptr;
        auto next = [&end](const char* from, char c, const char*& found) {
            if (found == end || (found != nullptr && found >= from)) return;
            const void* hit = std::memchr(from, c, static_cast<size_t>(end - from));
            found = hit != nullptr ? static_cast<const char*>(hit) : end;
        };
        while (at < end && !Finished()) {
            if (crPending_) {
                crPending_ = false;
                if (*at == '\n') {  // the LF of a CR LF split between two pieces
                    ++at;
                    continue;
                }
            }
            next(at, '\r', cr);
            next(at, '\n', lf);
            const char* lineEnd = cr < lf ? cr : lf;
            Append(std::string_view(at, static_cast<size_t>(lineEnd - at)));
            if (lineEnd == end) break;
            at = lineEnd + 1;
            if (*lineEnd == '\r') {
                if (at < end && *at == '\n') {
                    ++at;
                } else if (at == end) {
                    crPending_ = true;
                }
            }
            EndLine();
        }
        return !Finished();
    }

    // The end of the file: the last line, when it lacks a line end, and the values found.
    std::vector<std::optional<std::string>> Finish() {
        if (!line_.empty() || overlong_) EndLine();
        return std::move(values_);
    }

private:
    bool Finished() const { return open_ == 0 || sectionEnded_; }

    void Append(std::string_view part) {
        if (overlong_) return;
        if (line_.size() + part.size() > kMaxLineBytes) {
            overlong_ = true;
            line_.clear();
            line_.shrink_to_fit();
            return;
        }
        line_.append(part);
    }

    void EndLine() {
        if (!overlong_) {
            Line(Trim(line_));
        }
        overlong_ = false;
        line_.clear();
    }

    void Line(std::string_view line) {
        if (line.empty() || line.front() == ';') return;  // blank line or comment
        if (line.front() == '[') {
            // The name runs to the last ']' on the line; whatever follows it is ignored. A line
            // with no ']' at all opens no section and is skipped; the keys after it stay in the
            // section above.
            const size_t close = line.rfind(']');
            if (close == std::string_view::npos) return;
            // Only the first section of a name is searched, as on Windows: when it ends without
            // a key, the key is missing, even if a later section of the same name has it.
            if (inSection_) {
                sectionEnded_ = true;
                return;
            }
            inSection_ = EqualIgnoringCase(Trim(line.substr(1, close - 1)), section_);
            return;
        }
        if (!inSection_) return;  // keys above the first section belong to none
        // A key line is a name, '=', and a value. A line without '=' is a name without a value:
        // looking it up gives the default, and being first it hides later lines of that name
        // (Wine's lookup does the same). A line with an empty name is no key. Within one
        // section the first line of a name wins.
        const size_t equals = line.find('=');
        const std::string_view name =
            Trim(equals == std::string_view::npos ? line : line.substr(0, equals));
        if (name.empty()) return;
        for (size_t i = 0; i < keys_.size(); ++i) {
            if (settled_[i] || !EqualIgnoringCase(name, keys_[i])) continue;
            settled_[i] = true;
            --open_;
            if (equals != std::string_view::npos) {
                values_[i] = std::string(StripQuotes(Trim(line.substr(equals + 1))));
            }
        }
    }

    const std::string_view section_;
    const std::span<const std::string_view> keys_;
    std::vector<std::optional<std::string>> values_;
    // A key is settled by the first line of its name: with a value, or without one (default).
    std::vector<bool> settled_;
    size_t open_;
    std::string line_;        // the line so far, while it is no longer than kMaxLineBytes
    bool overlong_ = false;   // the line at hand is longer: it is skipped
    bool crPending_ = false;  // the last piece ended with a CR; an LF that follows belongs to it
    bool inSection_ = false;
    bool sectionEnded_ = false;
};

}  // namespace

std::vector<std::optional<std::string>> FindProfileValues(std::string_view text,
                                                          std::string_view section,
                                                          std::span<const std::string_view> keys) {
    ProfileScan scan(section, keys);
    Decoder decoder;
    if (scan.Feed(decoder.Decode(text))) scan.Feed(decoder.Finish());
    return scan.Finish();
}

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key) {
    return FindProfileValues(text, section, std::span<const std::string_view>(&key, 1)).front();
}

namespace {

// The values of the keys in section of the file at path, read a block at a time; none at all
// when the file cannot be opened or read.
std::vector<std::optional<std::string>> ReadProfileValues(const std::string& path,
                                                          std::string_view section,
                                                          std::span<const std::string_view> keys) {
    File file;
    if (!file.OpenRead(path)) return std::vector<std::optional<std::string>>(keys.size());
    ProfileScan scan(section, keys);
    // A file smaller than a block (a language file holds a few KB) is read with a block of its
    // size and one byte more, which sees its end in the first read; a FIFO, a device or a file
    // that reports no size gets the whole block.
    const int64_t size = file.Size();
    const size_t blockBytes = size > 0 && static_cast<uint64_t>(size) < kReadBytes
                                  ? static_cast<size_t>(size) + 1
                                  : kReadBytes;
    Decoder decoder;
    const std::unique_ptr<char[]> block(new char[blockBytes]);
    for (;;) {
        const size_t n = file.Read(block.get(), blockBytes);
        if (n == 0) {
            scan.Feed(decoder.Finish());
            break;
        }
        if (!scan.Feed(decoder.Decode(std::string_view(block.get(), n)))) break;
        if (n < blockBytes) {  // the end of the file: Read fills the block unless it meets it
            scan.Feed(decoder.Finish());
            break;
        }
    }
    return scan.Finish();
}

}  // namespace

void GetProfileStrings(const char* section, std::span<ProfileRequest> requests,
                       const std::string& path) {
    std::vector<std::optional<std::string>> values;
    try {
        // Requests without a key take their default, as a lookup of no key does.
        std::vector<std::string_view> keys;
        keys.reserve(requests.size());
        for (const ProfileRequest& r : requests) keys.push_back(r.key != nullptr ? r.key : "");
        if (section != nullptr) values = ReadProfileValues(path, section, keys);
    } catch (const FileError&) {
        values.clear();  // a file that cannot be read counts as missing
    } catch (const std::bad_alloc&) {
        values.clear();  // without memory to read it, the same: every request takes its default
    }

    for (size_t i = 0; i < requests.size(); ++i) {
        ProfileRequest& r = requests[i];
        r.copied = 0;
        if (r.buffer == nullptr || r.size == 0) continue;  // not even the zero fits
        const bool found = i < values.size() && values[i].has_value() && r.key != nullptr;
        r.copied = CopyCut(found ? std::string_view(*values[i]) : DefaultText(r.fallback), r.buffer,
                           r.size);
    }
}

size_t GetProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                        size_t size, const std::string& path) {
    ProfileRequest request{key, fallback, buffer, size, 0};
    GetProfileStrings(section, std::span<ProfileRequest>(&request, 1), path);
    return request.copied;
}

}  // namespace platform
