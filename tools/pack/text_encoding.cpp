/*
 * Converts text between UTF-8, Windows-1252 and code points, and turns bytes into escaped, JSON or
 * hexadecimal form. DecodeUtf8 is the one strict reader of UTF-8: its callers step forward by the
 * length it returns and take 0 as failure, except EscapedForDisplay, which escapes one byte and
 * goes on. AppendUtf8 is the way back and checks nothing. One table serves both directions for
 * bytes 80 to 9F; outside that range a Windows-1252 byte equals its code point. Nothing is kept
 * between calls.
 */
#include "tools/pack/text_encoding.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace pack {
namespace {

// Windows-1252 bytes 80 to 9F; 0 where the code page defines no character.
constexpr std::array<char32_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The length of the UTF-8 sequence at text[i] and its code point; 0 when it is not valid.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& cp) {
    // Plain char may be signed; without the cast a byte such as C3 would be negative and fail the
    // comparisons below.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    size_t length = 0;
    // The smallest code point that needs this many bytes, used at the end to refuse longer forms
    // than necessary.
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1Fu, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0Fu, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused here, before the loop would read past
    // it.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six low bits: C3 A9 starts with 3, then 3 << 6 | 0x29 gives
        // E9.
        cp = cp << 6 | (byte(i + k) & 0x3Fu);
    }
    // C0 80 decodes to 0, below its minimum of 0x80; ED A0 80 gives the surrogate D800; F4 90 80
    // 80 gives 0x110000. All three are refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

// Picks the shortest form by range: U+20AC takes three bytes, E2 82 AC. A surrogate or a value
// above 10FFFF is written without complaint, as bytes that DecodeUtf8 refuses.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The unsigned parameter keeps both digit indexes within 0 to 15.
void AppendEscape(std::string& out, unsigned char byte) {
    static const char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
}

// Covers 00 to 1F, 7F and 80 to 9F; A0, the no-break space, counts as printable.
bool IsControl(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

}  // namespace

// Empty text is valid, as the loop never runs.
bool IsUtf8(std::string_view text) {
    char32_t cp = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t n = DecodeUtf8(text, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool HasHighBytes(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::string Windows1252ForDisplay(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        char32_t cp = byte;
        if (byte >= 0x80 && byte < 0xA0) cp = kWindows1252High[byte - 0x80];
        // Zero arises from an undefined byte such as 81 and from a real 00; both are escaped from
        // the original byte, not from the code point.
        if (cp == 0 || IsControl(cp)) {
            AppendEscape(out, byte);
        } else {
            AppendUtf8(out, cp);
        }
    }
    return out;
}

bool Utf8Characters(std::string_view utf8, std::u32string& out) {
    out.clear();
    char32_t cp = 0;
    for (size_t i = 0; i < utf8.size();) {
        const size_t n = DecodeUtf8(utf8, i, cp);
        if (n == 0) return false;
        out.push_back(cp);
        i += n;
    }
    return true;
}

std::u32string Windows1252Characters(std::string_view bytes) {
    std::u32string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Zero means "no table entry", so the byte's own value is used: 80 becomes U+20AC, while
        // 81 and E9 stay U+0081 and U+00E9.
        const char32_t defined = byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : 0;
        out.push_back(defined != 0 ? defined : char32_t{byte});
    }
    return out;
}

std::string Utf8Of(std::u32string_view characters) {
    std::string out;
    for (const char32_t cp : characters) AppendUtf8(out, cp);
    return out;
}

bool Utf8ToWindows1252(std::string_view utf8, std::string& out) {
    out.clear();
    char32_t cp = 0;
    for (size_t i = 0; i < utf8.size();) {
        const size_t n = DecodeUtf8(utf8, i, cp);
        if (n == 0) return false;
        i += n;
        // Code points 80 to 9F must not pass straight through, since those byte values mean other
        // characters in Windows-1252. They fall to the table search, which lacks them, so U+0081
        // makes the call fail.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        // The table's zeros cannot match, because code point 0 was handled above. The position
        // gives the byte: U+20AC at 0 becomes 80, U+0178 at 31 becomes 9F.
        const auto* found = std::find(kWindows1252High.begin(), kWindows1252High.end(), cp);
        if (found == kWindows1252High.end()) return false;
        out.push_back(static_cast<char>(0x80 + (found - kWindows1252High.begin())));
    }
    return true;
}

std::string EscapedForDisplay(std::string_view bytes) {
    std::string out;
    char32_t cp = 0;
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = DecodeUtf8(bytes, i, cp);
        // Advancing by a single byte also handles two-byte controls: U+0085 is C2 85, so C2 is
        // escaped first, then 85, now a stray continuation byte, is escaped on the next turn.
        if (n == 0 || IsControl(cp)) {
            AppendEscape(out, static_cast<unsigned char>(bytes[i]));
            ++i;
            continue;
        }
        out.append(bytes.substr(i, n));
        i += n;
    }
    return out;
}

// Working byte by byte is enough, since every byte of a multi-byte UTF-8 sequence is 80 or above
// and cannot be mistaken for a quote, backslash or control character.
std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

// Leading zeros are kept, so the result is exactly twice as long as the input.
std::string HexBytes(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
    return out;
}

}  // namespace pack
