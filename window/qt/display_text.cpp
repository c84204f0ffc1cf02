#include "window/qt/display_text.h"

#include <atomic>

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace qt_host {

namespace {

// One open conversion, kept for the code page last asked for: the window decodes many short
// texts in the same code page, and opening a descriptor each time would cost more than the
// conversion itself.
class IconvCache {
public:
    ~IconvCache() { CloseDescriptor(); }

    // The descriptor for code page -> UTF-8, reset to its initial state; (iconv_t)-1 when iconv
    // does not know the code page.
    iconv_t Get(const std::string& codePage) {
        if (!m_open || codePage != m_codePage) {
            CloseDescriptor();
            m_codePage = codePage;
            m_cd = iconv_open("UTF-8", codePage.c_str());
            m_open = true;
        }
        if (m_cd != kInvalid) iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        return m_cd;
    }

    std::mutex mutex;

private:
    static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);

    void CloseDescriptor() {
        if (m_open && m_cd != kInvalid) iconv_close(m_cd);
        m_cd = kInvalid;
        m_open = false;
    }

    std::string m_codePage;
    iconv_t m_cd = kInvalid;
    bool m_open = false;
};

IconvCache& Cache() {
    static IconvCache cache;
    return cache;
}

QString Latin1(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Length of the UTF-8 sequence that starts at bytes[i], or 0 when none valid starts there.
size_t Utf8SequenceLength(std::string_view bytes, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (bytes.size() - i < length) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    return length;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = Utf8SequenceLength(bytes, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string DisplayCodePage() {
    const char* value = std::getenv(kCodePageVariable);
    return value && *value ? std::string(value) : std::string(kDefaultCodePage);
}

QString DecodeCodePage(std::string_view bytes, const std::string& codePage) {
    IconvCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    iconv_t cd = cache.Get(codePage);
    if (cd == reinterpret_cast<iconv_t>(-1)) return Latin1(bytes);

    QString text;
    std::string out;
    char buffer[256];
    char* in = const_cast<char*>(bytes.data());  // iconv's input is not written
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // A byte that the code page does not define, or a sequence cut short: that one byte
        // stands for itself, and the conversion goes on after it.
        text += QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
        out.clear();
        text += QChar(static_cast<char16_t>(static_cast<unsigned char>(*in)));
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state the code page keeps.
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    text += QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
    return text;
}

namespace {
std::atomic<TextReading> g_reading{TextReading::Utf8OrCodePage};
}  // namespace

void SetTextReading(TextReading reading) {
    g_reading.store(reading);
}

QString DisplayText(std::string_view bytes) {
    if (g_reading.load() == TextReading::Utf8OrCodePage && IsValidUtf8(bytes)) {
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    return DecodeCodePage(bytes, DisplayCodePage());
}

}  // namespace qt_host
