#!/usr/bin/env python3
"""Writes the character widths of the window's substitute font as a C++ header.

    make_font_metrics.py FONT.ttf OUTPUT.h

orvane-pack measures the window's texts with this table, so it needs no font when it runs. The
table is made once from Liberation Sans Regular (fonts-liberation) and committed; a test makes
it again from the installed font and compares.

The window's font is 9 points at 96 DPI: 12 pixels to the em. Each character advances by its
advance width scaled to 12 pixels and rounded to the nearest pixel (halves up), which is what
Windows' and Wine's text drawing give for this font at that size (the font carries no hdmx
table, and its hinting keeps the rounded widths). The ascent and the descent are rounded up,
as Windows measures a font's height.
"""
import struct
import sys

PIXELS_PER_EM = 12  # 9 points at 96 DPI
FACE = "Liberation Sans"


def tables(font):
    count = struct.unpack(">H", font[4:6])[0]
    found = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", font[12 + 16 * i:28 + 16 * i])
        found[tag.decode("latin-1")] = (offset, length)
    return found


def unicode_cmap(font, at):
    """Code point -> glyph index from the Windows Unicode BMP subtable (format 4)."""
    offset = at["cmap"][0]
    subtables = struct.unpack(">H", font[offset + 2:offset + 4])[0]
    for i in range(subtables):
        platform, encoding, start = struct.unpack(
            ">HHI", font[offset + 4 + 8 * i:offset + 12 + 8 * i])
        if platform != 3 or encoding != 1:
            continue
        s = offset + start
        if struct.unpack(">H", font[s:s + 2])[0] != 4:
            continue
        segments = struct.unpack(">H", font[s + 6:s + 8])[0] // 2
        size = 2 * segments
        ends = struct.unpack(">%dH" % segments, font[s + 14:s + 14 + size])
        starts_at = s + 16 + size
        starts = struct.unpack(">%dH" % segments, font[starts_at:starts_at + size])
        deltas_at = starts_at + size
        deltas = struct.unpack(">%dh" % segments, font[deltas_at:deltas_at + size])
        ranges_at = deltas_at + size
        ranges = struct.unpack(">%dH" % segments, font[ranges_at:ranges_at + size])
        glyphs = {}
        for k in range(segments):
            for code in range(starts[k], ends[k] + 1):
                if code == 0xFFFF:
                    continue
                if ranges[k] == 0:
                    glyph = (code + deltas[k]) & 0xFFFF
                else:
                    a = ranges_at + 2 * k + ranges[k] + 2 * (code - starts[k])
                    glyph = struct.unpack(">H", font[a:a + 2])[0]
                    if glyph:
                        glyph = (glyph + deltas[k]) & 0xFFFF
                if glyph:
                    glyphs[code] = glyph
        return glyphs
    sys.exit("make_font_metrics: the font has no Unicode (3, 1) cmap of format 4")


def font_version(font, at):
    offset = at["name"][0]
    count, strings = struct.unpack(">HH", font[offset + 2:offset + 6])
    for i in range(count):
        platform, encoding, _, name_id, length, start = struct.unpack(
            ">6H", font[offset + 6 + 12 * i:offset + 18 + 12 * i])
        if name_id == 5 and platform == 3 and encoding == 1:
            raw = font[offset + strings + start:offset + strings + start + length]
            text = raw.decode("utf-16-be")
            return text[len("Version "):] if text.startswith("Version ") else text
    return "unknown"


def scaled(units, em, up=False):
    # units * PIXELS_PER_EM / em, rounded up or to the nearest (halves up), in integers.
    if up:
        return -(-units * PIXELS_PER_EM // em)
    return (units * PIXELS_PER_EM * 2 + em) // (2 * em)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_font_metrics.py FONT.ttf OUTPUT.h")
    font = open(sys.argv[1], "rb").read()
    at = tables(font)
    head = at["head"][0]
    em = struct.unpack(">H", font[head + 18:head + 20])[0]
    os2 = at["OS/2"][0]
    win_ascent, win_descent = struct.unpack(">HH", font[os2 + 74:os2 + 78])
    hhea = at["hhea"][0]
    metrics_count = struct.unpack(">H", font[hhea + 34:hhea + 36])[0]
    hmtx = at["hmtx"][0]

    def advance(glyph):
        g = min(glyph, metrics_count - 1)
        return struct.unpack(">H", font[hmtx + 4 * g:hmtx + 4 * g + 2])[0]

    glyphs = unicode_cmap(font, at)
    # Control characters are never drawn as glyphs; the private use area is left out.
    codes = sorted(c for c in glyphs if c >= 0x20 and not 0xE000 <= c <= 0xF8FF)
    lines = [
        "// Character widths of Liberation Sans Regular at 12 pixels to the em (9 points at 96",
        "// DPI), as Windows draws them: made by tools/pack/make_font_metrics.py from the font",
        "// (version %s); do not edit." % font_version(font, at).replace("\n", " "),
        "// clang-format off",
        "#pragma once",
        "",
        "#include <cstdint>",
        "#include <string_view>",
        "",
        "namespace font_metrics {",
        "",
        'inline constexpr std::string_view kFace = "%s";' % FACE,
        "inline constexpr int kPixelsPerEm = %d;" % PIXELS_PER_EM,
        "inline constexpr int kAscent = %d;" % scaled(win_ascent, em, up=True),
        "inline constexpr int kDescent = %d;" % scaled(win_descent, em, up=True),
        "// The width of a character the font has no glyph for (its missing-glyph box).",
        "inline constexpr int kMissingWidth = %d;" % scaled(advance(0), em),
        "",
        "struct Advance {",
        "    char16_t codePoint;",
        "    uint8_t width;  // pixels",
        "};",
        "",
        "// Every character the font has, by code point.",
        "inline constexpr Advance kAdvances[] = {",
    ]
    row = []
    for code in codes:
        row.append("{0x%04X, %d}," % (code, scaled(advance(glyphs[code]), em)))
        if len(row) == 6:
            lines.append("    " + " ".join(row))
            row = []
    if row:
        lines.append("    " + " ".join(row))
    lines += ["};", "", "}  // namespace font_metrics", ""]
    with open(sys.argv[2], "w", newline="\n") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main()
