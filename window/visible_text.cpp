#include "window/visible_text.h"

namespace text {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendEscape(std::string& out, unsigned value) {
    out += "\\x";
    out += kHexDigits[value >> 4 & 0xF];
    out += kHexDigits[value & 0xF];
}

bool IsC0OrDelete(unsigned char c, LineBreaks breaks) {
    return (c < 0x20 && (c != '\n' || breaks == LineBreaks::Escape)) || c == 0x7F;
}

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence that starts at bytes[at] (2 to 4), or 0 when
// none starts there: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t SequenceLength(std::string_view bytes, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() - at < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!IsContinuation(byte(i))) return 0;
    }
    return length;
}

// The code point of the well-formed sequence of length at bytes[at].
uint32_t CodePoint(std::string_view bytes, size_t at, size_t length) {
    uint32_t code = static_cast<unsigned char>(bytes[at]) & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) {
        code = (code << 6) | (static_cast<unsigned char>(bytes[at + i]) & 0x3Fu);
    }
    return code;
}

}  // namespace

bool IsHiddenLayoutCharacter(uint32_t code) {
    return code == 0x2028 || code == 0x2029 || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

std::string VisibleText(std::string_view bytes, Encoding encoding, LineBreaks breaks) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[at]);
        if (IsC0OrDelete(c, breaks)) {
            AppendEscape(out, c);
            ++at;
            continue;
        }
        if (c < 0x80 || encoding == Encoding::CodePage) {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        const size_t length = SequenceLength(bytes, at);
        if (length == 0) {
            // Not UTF-8: a lone C1 byte would be a control for a terminal that reads 8-bit
            // codes, and any other would break the text's encoding.
            AppendEscape(out, c);
            ++at;
            continue;
        }
        const uint32_t code = CodePoint(bytes, at, length);
        if (code <= 0x9F) {
            AppendEscape(out, code);  // U+0080 to U+009F: the code point
        } else if (IsHiddenLayoutCharacter(code)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[code >> shift & 0xF];
        } else {
            out.append(bytes.substr(at, length));
        }
        at += length;
    }
    return out;
}

}  // namespace text
