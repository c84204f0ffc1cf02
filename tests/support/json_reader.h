// A strict reader of JSON texts, for tests and fuzz targets that read what the program writes
// for scripts: what it accepts, every JSON parser accepts. Everything that RFC 8259 leaves out
// is refused: a trailing comma, a leading zero, a raw control character or a byte that is not
// UTF-8 in a string, a lone surrogate escape, a key twice in one object, anything after the
// value but white space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support::json {

// One node of the parsed tree, owning its children by value. Only the fields that belong to kind
// are filled; the others keep their defaults, so a fresh Value is already a JSON null.
struct Value {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;  // a string's characters in UTF-8; a number as it was written
    std::vector<Value> items;
    // An object's members in the order written: keys[i] names values[i].
    std::vector<std::string> keys;
    std::vector<Value> values;

    // The member of an object named key; null when there is none.
    const Value* Find(std::string_view key) const {
        // A linear search, which finds nothing in a value that is not an object because its keys
        // are empty. The pointer goes into values, so it lasts only as long as this Value stays
        // unchanged.
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) return &values[i];
        }
        return nullptr;
    }
};

namespace detail {

// A recursive descent parser over one text, with at_ as the shared cursor. Element calls Bare,
// which picks the method for the value by its first character; Object and Array call Element again
// for their members. A failure travels up as nullopt or false, while its reason waits in error_
// for Document. A Reader serves one text, since neither at_ nor error_ is reset.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<Value> Document(std::string* error) {
        std::optional<Value> value = Element(0);
        // Element has already skipped trailing white space, so anything left is a second value or
        // stray text: "1 2" stops at byte 2.
        if (value && at_ != text_.size()) value = Fail("text after the value");
        if (!value && error != nullptr) *error = error_ + " at byte " + std::to_string(at_);
        return value;
    }

private:
    // The outermost value has depth 0, so 65 arrays inside each other are read and a value inside
    // the innermost is refused. The bound keeps a hostile or broken text from exhausting the call
    // stack.
    static constexpr int kMaxDepth = 64;

    // Keeps the first reason only, so a caller further up cannot replace the precise one. The
    // nullopt_t converts to whichever optional the calling method returns.
    std::nullopt_t Fail(const char* why) {
        if (error_.empty()) error_ = why;
        return std::nullopt;
    }
    bool Refuse(const char* why) {
        Fail(why);
        return false;
    }
    bool More() const { return at_ < text_.size(); }
    // Gives '\0' at the end, which matches none of the characters the grammar looks for, so
    // callers need no separate end check. String asks More() itself to tell the end from a real
    // zero byte.
    char Peek() const { return More() ? text_[at_] : '\0'; }
    void Space() {
        while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
            ++at_;
        }
    }
    // Moves the cursor only on a full match, so a failed try leaves it in place for the next
    // alternative.
    bool Take(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    // Skips white space on both sides, which lets Object and Array test for a comma or closing
    // bracket right after it returns.
    std::optional<Value> Element(int depth) {
        Space();
        std::optional<Value> value = Bare(depth);
        Space();
        return value;
    }

    std::optional<Value> Bare(int depth) {
        if (depth > kMaxDepth) return Fail("nested too deep");
        Value value;
        const char c = Peek();
        if (c == '{') return Object(depth);
        if (c == '[') return Array(depth);
        if (c == '"') {
            value.kind = Value::Kind::String;
            if (!String(value.text)) return std::nullopt;
            return value;
        }
        // Only the word itself is matched. For "nullx" the x is left over and refused by whoever
        // reads on, Document or the enclosing container.
        if (Take("null")) return value;
        if (Take("true") || Take("false")) {
            value.kind = Value::Kind::Boolean;
            // The cursor is just past the word: four back is the 't' of "true", but the 'a' of
            // "false".
            value.boolean = text_[at_ - 4] == 't';
            return value;
        }
        if (c == '-' || (c >= '0' && c <= '9')) return Number();
        return Fail("no value");
    }

    std::optional<Value> Object(int depth) {
        Value value;
        value.kind = Value::Kind::Object;
        ++at_;
        Space();
        if (Peek() == '}') {
            ++at_;
            return value;
        }
        // After a comma the loop demands another key, so the trailing comma in {"a":1,} ends in
        // "no key".
        for (;;) {
            Space();
            std::string key;
            if (Peek() != '"') return Fail("no key");
            if (!String(key)) return std::nullopt;
            if (value.Find(key) != nullptr) return Fail("a key twice");
            Space();
            if (Peek() != ':') return Fail("no colon");
            ++at_;
            std::optional<Value> member = Element(depth + 1);
            if (!member) return std::nullopt;
            // Key and value are added together, and only once the member has parsed, which keeps
            // keys and values the same length.
            value.keys.push_back(std::move(key));
            value.values.push_back(std::move(*member));
            if (Peek() == ',') {
                ++at_;
                continue;
            }
            if (Peek() != '}') return Fail("no comma or closing brace");
            ++at_;
            return value;
        }
    }

    std::optional<Value> Array(int depth) {
        Value value;
        value.kind = Value::Kind::Array;
        ++at_;
        Space();
        if (Peek() == ']') {
            ++at_;
            return value;
        }
        for (;;) {
            // In [1,] this call meets the closing bracket and fails with "no value", which is how
            // a trailing comma is refused.
            std::optional<Value> item = Element(depth + 1);
            if (!item) return std::nullopt;
            value.items.push_back(std::move(*item));
            if (Peek() == ',') {
                ++at_;
                continue;
            }
            if (Peek() != ']') return Fail("no comma or closing bracket");
            ++at_;
            return value;
        }
    }

    bool Digits() {
        const size_t from = at_;
        while (Peek() >= '0' && Peek() <= '9') ++at_;
        return at_ > from;
    }

    // Checks the form and keeps the spelling, without converting: "1.50e3" stays "1.50e3", so no
    // precision or range is lost.
    std::optional<Value> Number() {
        const size_t from = at_;
        if (Peek() == '-') ++at_;
        if (Peek() == '0') {
            ++at_;
        } else if (!Digits()) {
            return Fail("no digits");
        }
        if (Peek() == '.') {
            ++at_;
            if (!Digits()) return Fail("no digits after the point");
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++at_;
            if (Peek() == '+' || Peek() == '-') ++at_;
            if (!Digits()) return Fail("no digits in the exponent");
        }
        // Digits takes every digit it finds, so one can be left here only after a single leading
        // 0: "01" stops at the 1.
        if (Peek() >= '0' && Peek() <= '9') return Fail("a leading zero");
        Value value;
        value.kind = Value::Kind::Number;
        value.text = std::string(text_.substr(from, at_ - from));
        return value;
    }

    // Writes one to four bytes by the size of code. 0x1F600 takes the last branch and becomes F0
    // 9F 98 80. The caller has to keep surrogates out, since they are not checked here.
    static void PutUtf8(std::string& out, uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Reads exactly four hex digits of either case, so "00e9" gives 0xE9. The length is checked
    // first, because the loop indexes text_ without asking More().
    std::optional<uint32_t> Hex4() {
        if (text_.size() - at_ < 4) return std::nullopt;
        uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return code;
    }

    // The length of the well-formed UTF-8 sequence at at_, 0 when there is none.
    size_t Utf8Length() const {
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(text_[at_ + i]); };
        const unsigned char lead = byte(0);
        size_t length = 0;
        // The range for the second byte narrows after some leads. E0 and F0 raise the lower end to
        // refuse overlong forms, ED lowers the upper end to refuse encoded surrogates, and F4
        // lowers it to stop at U+10FFFF. The leads C0 and C1 could only start overlong forms and
        // are left out above.
        unsigned char low = 0x80, high = 0xBF;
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
        // The length test has to come first, as it keeps byte(1) and the loop below inside the
        // text.
        if (text_.size() - at_ < length || byte(1) < low || byte(1) > high) return 0;
        for (size_t i = 2; i < length; ++i) {
            if ((byte(i) & 0xC0) != 0x80) return 0;
        }
        return length;
    }

    // Called with the cursor on the opening quote; appends the decoded characters to out and
    // leaves the cursor after the closing quote. On failure out may hold the part read so far,
    // which the callers drop.
    bool String(std::string& out) {
        ++at_;  // the opening quote
        for (;;) {
            if (!More()) return Refuse("an unterminated string");
            // Unsigned, so that bytes from 0x80 up reach the UTF-8 check and do not compare as
            // negative, below 0x20.
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return Refuse("a raw control character in a string");
            if (c >= 0x80) {
                const size_t length = Utf8Length();
                if (length == 0) return Refuse("a byte that is not UTF-8");
                out.append(text_.substr(at_, length));
                at_ += length;
                continue;
            }
            ++at_;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            const char e = Peek();
            ++at_;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::optional<uint32_t> code = Hex4();
                    if (!code) return Refuse("a bad \\u escape");
                    // A low half may only follow a high one, and that pair is consumed together
                    // below, so one met here stands alone.
                    if (*code >= 0xDC00 && *code <= 0xDFFF) return Refuse("a lone surrogate");
                    // A high half carries the upper ten bits and needs a second escape for the
                    // lower ten. D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    if (*code >= 0xD800 && *code <= 0xDBFF) {
                        if (!Take("\\u")) return Refuse("a lone surrogate");
                        const std::optional<uint32_t> low = Hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                            return Refuse("a lone surrogate");
                        }
                        *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    PutUtf8(out, *code);
                    break;
                }
                default:
                    return Refuse("an unknown escape");
            }
        }
    }

    // A view, not a copy: the characters have to outlive the Reader. The Value it returns holds
    // its own strings and does not depend on them.
    std::string_view text_;
    size_t at_ = 0;
    std::string error_;
};

}  // namespace detail

// The value of one JSON text; nullopt when text is not one, with why (and where) in error.
inline std::optional<Value> Parse(std::string_view text, std::string* error = nullptr) {
    return detail::Reader(text).Document(error);
}

}  // namespace testing_support::json
