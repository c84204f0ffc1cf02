// The '&' of control texts, as Windows reads them in static texts, buttons and group boxes
// (every control but one marked "no mnemonic processing"): "&x" shows x and marks it as the
// control's mnemonic, "&&" shows one '&', and a '&' that ends the text is shown as it is. Only
// the last marked character is underlined (as DrawText does within a line without tabs); every
// other single '&' is dropped all the same.
//
// Works on 8-bit text and on decoded text alike: '&' is the byte 0x26 in every code page the
// window shows, and no multi-byte character of them has it as a trailing byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace prefix_text {

inline constexpr size_t kNoMnemonic = std::string_view::npos;

template <class CharT>
struct Shown {
    std::basic_string<CharT> text;   // what the control shows
    size_t mnemonic = kNoMnemonic;   // index in text of the underlined character
};

// Returns the text a control with mnemonic processing shows, and where its mnemonic is.
template <class CharT>
Shown<CharT> Strip(std::basic_string_view<CharT> text) {
    constexpr CharT kPrefix = static_cast<CharT>('&');
    Shown<CharT> out;
    out.text.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != kPrefix || i + 1 == text.size()) {
            out.text.push_back(text[i]);
            continue;
        }
        ++i;  // the prefix itself is not shown
        if (text[i] != kPrefix) out.mnemonic = out.text.size();
        out.text.push_back(text[i]);
    }
    return out;
}

}  // namespace prefix_text
