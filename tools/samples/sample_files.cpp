/*
 * Builds the files of a sample update package in memory and writes them to a folder. WriteSamples
 * picks the images for an update mode, gets the bytes of each file as a string from a builder
 * function, and passes them to one local writer that stops at the first failure. Image data and
 * the codec library come from a seeded generator. The logo is painted as floating-point colours by
 * layering shapes over a background, then encoded in one of three BMP forms. No mutable state is
 * shared between calls, so equal arguments give equal bytes.
 */
#include "tools/samples/sample_files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <numbers>

namespace samples {
namespace {

// Stores the low 16 bits of v, low byte first: 0x1234 becomes 34 12. The string is not grown, so
// it must already reach past at + 1.
void PutLe16(std::string& bytes, size_t at, uint32_t v) {
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// Low half first, which keeps the whole value little-endian; bytes at to at + 3 must already
// exist.
void PutLe32(std::string& bytes, size_t at, uint32_t v) {
    PutLe16(bytes, at, v & 0xFFFF);
    PutLe16(bytes, at + 2, v >> 16);
}

// SplitMix64: a small generator with a fixed sequence for each seed, so samples never change.
class Generator {
public:
    explicit Generator(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        // The state advances before it is mixed, and unsigned arithmetic wraps modulo 2^64, so the
        // sequence is the same on every platform.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Overwrites the bytes from `from` to the end, one generated number per eight bytes. Shifting
    // the bytes out, low byte first, keeps the result independent of the host's byte order. If the
    // length is not a multiple of eight, the rest of the last number is dropped.
    void Fill(std::string& bytes, size_t from) {
        for (size_t i = from; i < bytes.size(); i += 8) {
            uint64_t v = Next();
            for (size_t k = 0; k < 8 && i + k < bytes.size(); ++k) {
                bytes[i + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
            }
        }
    }

private:
    uint64_t state_;
};

constexpr double kPi = std::numbers::pi;
// Images add their kind (1 to 3) to this and the codec library adds 0x10, so no two of these files
// start from the same seed.
constexpr uint64_t kSeedBase = 0x4F5256414E45ull;  // "ORVANE"

// ---- the language file ----

constexpr std::array<std::string_view, 23> kMainTexts = {
    "Orvane Manager", "Datei",      "Bearbeiten",  "Ansicht",         "Extras",
    "Hilfe",          "Verbinden",  "Trennen",     "Einstellungen",   "Sprache",
    "Lautstaerke",    "Helligkeit", "Warnabstand", "Geschwindigkeit", "Einheit",
    "km/h",           "mph",        "Speichern",   "Abbrechen",       "OK",
    "Zurueck",        "Weiter",     "Fertig"};

// A text's position is its key in the file ("Stadtmodus" is key 2), so an insertion renumbers the
// texts after it.
constexpr std::array<std::string_view, 21> kOptionTexts = {
    "Warnton",      "Sprachansage",        "Stadtmodus",     "Autobahnmodus", "Radar X-Band",
    "Radar K-Band", "Radar Ka-Band",       "Laser",          "Blitzer fest",  "Blitzer mobil",
    "Ampelblitzer", "Abschnittskontrolle", "Gefahrenstelle", "Schule",        "Baustelle",
    "Nachtmodus",   "Displaydimmer",       "Stummschaltung", "Tempolimit",    "Kompass",
    "Uhrzeit"};

constexpr std::array<std::string_view, 4> kOptionStatusTexts = {"Aus", "Ein", "Automatisch",
                                                                "Unbekannt"};

// VOICEMAIN by slot; keys 13 and 14 are left out, so the window keeps its own texts there.
constexpr std::array<std::string_view, 17> kVoiceMainTexts = {"Sprach-Update",
                                                              "FW- und DB-Update",
                                                              "FW-, Sprach- und DB-Update",
                                                              "USB",
                                                              "USB : X (Nicht verbunden)",
                                                              "USB : O (Verbunden)",
                                                              "USB : DLL-Ladefehler",
                                                              "Update-Information",
                                                              "Version :",
                                                              "Firmware-Update",
                                                              "Firmware-\xDC"
                                                              "bertragung abgeschlossen",
                                                              "DB-Update",
                                                              "DB-Download abgeschlossen",
                                                              "",
                                                              "",
                                                              "Update starten",
                                                              "Beenden"};

constexpr std::string_view kLineEnd = "\r\n";

// Adds a "[name]" line and then one "key=text" line per non-empty text. N comes from the array, so
// a longer table needs no change here.
template <size_t N>
void AppendSection(std::vector<std::string>& lines, std::string_view name,
                   const std::array<std::string_view, N>& texts) {
    lines.push_back("[" + std::string(name) + "]");
    for (size_t key = 0; key < N; ++key) {
        // A skipped text still uses up its number: VOICEMAIN goes from 12 straight to 15.
        if (texts[key].empty()) continue;
        lines.push_back(std::to_string(key) + "=" + std::string(texts[key]));
    }
}

// ---- the logo ----

struct Colour {
    // Channels run from 0 to 1. They are brought into that range only when a pixel is encoded, by
    // Channel or Level.
    double r, g, b;
};

// Goes from a (t = 0) to b (t = 1). The clamp lets callers pass gradients that run outside that
// range, as the body shading in Detector does for pixels above and below the body.
Colour Mix(Colour a, Colour b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Eased step from 0 at e0 to 1 at e1, flat at both ends, with 0.5 halfway. e0 and e1 must differ,
// as their difference is the divisor.
double SmoothStep(double e0, double e1, double x) {
    double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Coverage of a pixel by a shape whose signed distance (negative inside) is d: a one-pixel
// soft edge, which is all the anti-aliasing the picture needs.
double Coverage(double d) {
    // d = 0, right on the outline, gives 0.5; half a pixel inside gives 1 and half a pixel outside
    // gives 0.
    return std::clamp(0.5 - d, 0.0, 1.0);
}

// Signed distance to a rectangle with half-width hw, half-height hh and corner radius r. It
// measures to an inner rectangle that is smaller by r on each side, then subtracts r, which rounds
// the corners.
double RoundRect(double x, double y, double cx, double cy, double hw, double hh, double r) {
    double qx = std::abs(x - cx) - hw + r;
    double qy = std::abs(y - cy) - hh + r;
    double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    // One of the first two terms is zero: hypot counts outside the inner rectangle, min inside it.
    // For the detector body (128, 56, radius 22) the centre gives -34 - 22 = -56, the distance to
    // its top edge.
    return std::hypot(ox, oy) + std::min(std::max(qx, qy), 0.0) - r;
}

double Circle(double x, double y, double cx, double cy, double r) {
    return std::hypot(x - cx, y - cy) - r;
}

// Distance to the nearest point of the line from a to b, less halfWidth. Clamping the projection t
// to 0...1 gives the line round ends. The two end points must differ, or the division is by zero.
double Segment(double x, double y, double ax, double ay, double bx, double by, double halfWidth) {
    double px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
    double t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - dx * t, py - dy * t) - halfWidth;
}

// A ring of radius r and thickness 2 * halfWidth around (cx, cy), limited to the directions
// within `spread` radians of `facing` (0 = to the right, y grows downwards), with round ends.
double Arc(double x, double y, double cx, double cy, double r, double halfWidth, double facing,
           double spread) {
    double angle = std::atan2(y - cy, x - cx) - facing;
    // Brings the difference into -pi...pi, so that directions across the atan2 seam compare the
    // short way round. With facing -pi/2, a point at angle pi differs by 3pi/2, which becomes
    // -pi/2.
    angle = std::remainder(angle, 2 * kPi);
    if (std::abs(angle) <= spread) return std::abs(std::hypot(x - cx, y - cy) - r) - halfWidth;
    // Outside the spread the nearest part is one of the two ends; the sign of the angle tells
    // which, and the distance to that point makes the round cap.
    double end = facing + (angle > 0 ? spread : -spread);
    return std::hypot(x - (cx + r * std::cos(end)), y - (cy + r * std::sin(end))) - halfWidth;
}

// The y at which sky turns into ground. It must lie between 0 and kLogoHeight, since Background
// divides by it and by the height left below it.
constexpr double kHorizon = 222;

Colour Background(double x, double y) {
    const Colour night{0.04, 0.07, 0.18}, violet{0.33, 0.18, 0.42}, ember{0.98, 0.56, 0.28};
    if (y < kHorizon) {
        double t = y / kHorizon;
        // The two blends overlap between t = 0.55 and 0.65, so the sky passes from violet to ember
        // without a visible stop.
        Colour sky =
            Mix(Mix(night, violet, SmoothStep(0.0, 0.65, t)), ember, SmoothStep(0.55, 1.0, t));
        // The low sun and its glow.
        double sunDistance = std::hypot(x - 250, y - kHorizon);
        // Constant at 0.55 up to 40 pixels from the sun's centre, then falling by a factor of e
        // per 70 pixels: about 0.20 at 110.
        double glow = std::exp(-std::max(sunDistance - 40, 0.0) / 70) * 0.55;
        sky = Mix(sky, Colour{1.0, 0.78, 0.42}, glow);
        // The disc is centred on the horizon and drawn only in the sky branch, so just its upper
        // half shows.
        return Mix(sky, Colour{1.0, 0.92, 0.66}, Coverage(sunDistance - 42));
    }
    // 0 at the horizon and 1 at the bottom edge; the road's width, colours and line widths below
    // all follow it.
    double t = (y - kHorizon) / (kLogoHeight - kHorizon);
    Colour ground = Mix(Colour{0.16, 0.12, 0.16}, Colour{0.05, 0.06, 0.08}, t);
    // The road narrows towards the horizon; lanes are marked by edge lines and a dashed middle.
    double halfRoad = 8 + 222 * t;
    // Distance from the road's centre line, so one formula paints both edges. The road's
    // half-width grows from 8 pixels at the horizon to 230 at the bottom.
    double across = std::abs(x - 250);
    Colour asphalt = Mix(Colour{0.30, 0.24, 0.28}, Colour{0.13, 0.14, 0.16}, t);
    Colour c = Mix(ground, asphalt, Coverage(across - halfRoad));
    double line = 0.6 + 4 * t;
    Colour paint{0.92, 0.90, 0.84};
    c = Mix(c, paint, Coverage(std::abs(across - (halfRoad - 2 * line)) - line / 2));
    // Imitates perspective: equal steps in depth take up fewer rows near the horizon. The 0.06
    // keeps the divisor above zero at t = 0.
    double depth = 1.0 / (t + 0.06);
    // Half of each 2.2 units of depth is painted. The nearest dash covers t from about 0.85 to 1,
    // the gap above it reaches up to about 0.39, and dashes shorten from there.
    bool dash = std::fmod(depth, 2.2) < 1.1;
    if (dash) c = Mix(c, paint, Coverage(across - line / 2));
    return c;
}

// The speed camera on its post at the right-hand side of the road.
Colour Camera(Colour c, double x, double y) {
    const Colour post{0.10, 0.10, 0.12}, housing{0.85, 0.72, 0.20}, lens{0.05, 0.05, 0.07};
    // Each Mix covers what was drawn before, so the order is back to front: post, housing, lens,
    // glint.
    c = Mix(c, post, Coverage(Segment(x, y, 420, 158, 420, 262, 3.5)));
    c = Mix(c, housing, Coverage(RoundRect(x, y, 420, 143, 24, 17, 5)));
    c = Mix(c, lens, Coverage(Circle(x, y, 407, 143, 8.5)));
    c = Mix(c, Colour{0.55, 0.75, 0.95}, Coverage(Circle(x, y, 405, 140, 2.5)));
    // Its flash: three short rays towards the road.
    for (int i = -1; i <= 1; ++i) {
        // Angles around pi point left. The middle ray runs from x = 373 to x = 359 at y = 143.
        double a = kPi + i * 0.35;
        c = Mix(c, Colour{1.0, 1.0, 0.85},
                Coverage(Segment(x, y, 383 + 10 * std::cos(a), 143 + 10 * std::sin(a),
                                 383 + 24 * std::cos(a), 143 + 24 * std::sin(a), 1.6)));
    }
    return c;
}

// The detector: a graphite body on a windscreen mount, a display with radar waves and a
// signal bar, and three buttons, the top one a lit warning lamp.
Colour Detector(Colour c, double x, double y) {
    // Centre and half extents: the body spans x from 62 to 318 and y from 56 to 168.
    constexpr double cx = 190, cy = 112, hw = 128, hh = 56;
    // Soft shadow below and to the right of the body.
    double shadow = RoundRect(x, y, cx + 8, cy + 12, hw, hh, 24);
    // Strongest (0.55) from 6 pixels inside the shadow's outline, gone 14 pixels outside it. It
    // has to come before the body, which then covers most of it.
    c = Mix(c, Colour{0, 0, 0}, 0.55 * (1 - SmoothStep(-6, 14, shadow)));

    const Colour metal{0.55, 0.57, 0.60};
    c = Mix(c, metal, Coverage(Segment(x, y, cx, 18, cx, cy - hh, 5)));
    c = Mix(c, Colour{0.30, 0.55, 0.70}, Coverage(Circle(x, y, cx, 16, 14)));
    // y grows downwards, so facing -pi/2 points up.
    c = Mix(c, Colour{0.70, 0.85, 0.95}, Coverage(Arc(x, y, cx, 16, 8, 1.5, -kPi / 2, 0.9)));

    double body = RoundRect(x, y, cx, cy, hw, hh, 22);
    Colour bezel{0.48, 0.50, 0.55};
    c = Mix(c, bezel, Coverage(body));
    Colour graphite =
        Mix(Colour{0.24, 0.25, 0.28}, Colour{0.09, 0.09, 0.11}, (y - (cy - hh)) / (2 * hh));
    // Adding 2.5 to a signed distance shrinks the shape by that much, which leaves a rim of bezel
    // around the graphite.
    c = Mix(c, graphite, Coverage(body + 2.5));

    double display = RoundRect(x, y, 165, cy, 84, 40, 9);
    c = Mix(c, Colour{0.01, 0.06, 0.05}, Coverage(display));
    // Clips the waves and the signal bar to the display; without it the outer shapes could spill
    // onto the body.
    if (display < 0) {
        const Colour green{0.30, 1.0, 0.55};
        c = Mix(c, green, Coverage(Circle(x, y, 104, cy, 4.5)));
        for (int i = 1; i <= 3; ++i) {
            // Strengths 1.0, 0.8 and 0.6 for the waves of radius 11, 22 and 33.
            double fade = 1.0 - 0.2 * (i - 1);
            c = Mix(c, green, fade * Coverage(Arc(x, y, 104, cy, 11.0 * i, 1.8, 0, 0.75)));
        }
        // The signal bar: eight segments from green through yellow to red, rising to the right.
        for (int i = 0; i < 8; ++i) {
            double segX = 168 + i * 10.5;
            double height = 8 + i * 7.5;
            // Segments 0 to 3 go from green towards yellow and 4 to 7 from yellow to red. Segment
            // 4 is exactly yellow (0/3) and segment 7 exactly red (3/3).
            Colour lamp = i < 4
                              ? Mix(green, Colour{1.0, 0.9, 0.2}, i / 4.0)
                              : Mix(Colour{1.0, 0.9, 0.2}, Colour{1.0, 0.22, 0.15}, (i - 4) / 3.0);
            // The segments share this bottom edge, y = 142, so they grow upwards, from 8 to 60.5
            // pixels high.
            double bottom = cy + 30;
            c = Mix(c, lamp,
                    Coverage(RoundRect(x, y, segX, bottom - height / 2, 3.5, height / 2, 1.5)));
        }
    }

    for (int i = 0; i < 3; ++i) {
        double by = cy - 30 + 30 * i;
        bool lamp = i == 0;
        double button = Circle(x, y, 282, by, 10);
        if (lamp) {
            // Full strength on the button, fading by a factor of e per 6 pixels outside it. The
            // button is drawn afterwards, so only the part around it stays visible.
            double halo = std::exp(-std::max(button, 0.0) / 6) * 0.6;
            c = Mix(c, Colour{1.0, 0.25, 0.15}, halo);
        }
        c = Mix(c, Colour{0.55, 0.56, 0.60}, Coverage(button));
        c = Mix(c, lamp ? Colour{1.0, 0.30, 0.18} : Colour{0.20, 0.21, 0.24}, Coverage(button + 2));
    }
    return c;
}

// The brand mark at the top right: an amber ring with a satellite's signal above it.
Colour Mark(Colour c, double x, double y) {
    const Colour amber{1.0, 0.62, 0.12};
    // The absolute value turns the circle's outline into a ring: 5 pixels to each side of radius
    // 24, so from 19 to 29.
    c = Mix(c, amber, Coverage(std::abs(Circle(x, y, 438, 62, 24)) - 5));
    c = Mix(c, amber, Coverage(Circle(x, y, 438, 62, 6)));
    for (int i = 1; i <= 2; ++i) {
        c = Mix(c, Colour{0.95, 0.95, 1.0},
                Coverage(Arc(x, y, 438, 62, 30.0 + 9 * i, 1.8, -kPi / 4, 0.45)));
    }
    return c;
}

// Rounds to the nearest step after clamping: 0.5 gives 127.5, stored as 128.
uint8_t Channel(double v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

}  // namespace

std::string MakeImage(ImageKind kind, size_t size) {
    // The first test must come first, because the unsigned subtraction would wrap for a smaller
    // size. The last one keeps the block count within its two header bytes. A bare header with no
    // data passes.
    if (size < kImageHeaderBytes || (size - kImageHeaderBytes) % kImageBlockBytes != 0 ||
        (size - kImageHeaderBytes) / kImageBlockBytes > 0xFFFF) {
        return {};
    }
    std::string bytes(size, '\0');
    // Leaves the header zero; the fields below are set afterwards and the remaining header bytes
    // stay zero.
    Generator(kSeedBase + static_cast<uint8_t>(kind)).Fill(bytes, kImageHeaderBytes);
    uint32_t sum = 0;
    // The cast matters where char is signed: byte 0xFF must add 255, not -1. With at most 65,535
    // blocks the sum stays below 2^32, so it cannot wrap.
    for (size_t i = kImageHeaderBytes; i < size; ++i) sum += static_cast<unsigned char>(bytes[i]);

    bytes[0] = kImageMagic;
    bytes[1] = static_cast<char>(kImageUsbAllowed);
    bytes[kImageKindOffset] = static_cast<char>(kind);
    PutLe32(bytes, kImageChecksumOffset, sum);
    // For the firmware image: (58,368 - 1,024) / 256 = 224 blocks, stored as E0 00.
    PutLe16(bytes, kImageBlocksOffset,
            static_cast<uint32_t>((size - kImageHeaderBytes) / kImageBlockBytes));
    return bytes;
}

std::string MakeLanguageFile() {
    std::vector<std::string> lines;
    AppendSection(lines, "MAIN", kMainTexts);
    AppendSection(lines, "OPTIONS", kOptionTexts);
    AppendSection(lines, "OPTIONSTATUS", kOptionStatusTexts);
    AppendSection(lines, "VOICEMAIN", kVoiceMainTexts);
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The separator goes before each line but the first, which leaves the last line without
        // one.
        if (i > 0) text += kLineEnd;
        text += lines[i];
    }
    return text;
}

// Slots outside the table give the same empty result as the left-out keys. The view points into a
// string literal, so it stays valid for the whole run of the program.
std::string_view VoiceMainText(int slot) {
    if (slot < 0 || slot >= static_cast<int>(kVoiceMainTexts.size())) return {};
    return kVoiceMainTexts[static_cast<size_t>(slot)];
}

namespace {

// The drawn picture, top row first, one colour per pixel.
std::vector<Colour> LogoPicture() {
    std::vector<Colour> picture;
    picture.reserve(size_t{kLogoWidth} * kLogoHeight);
    for (int row = 0; row < kLogoHeight; ++row) {
        // Samples at pixel centres, which the half-pixel edge in Coverage relies on.
        const double y = row + 0.5;
        for (int column = 0; column < kLogoWidth; ++column) {
            const double x = column + 0.5;
            // Back to front: each later layer takes the colour so far and paints over it.
            Colour c = Background(x, y);
            c = Camera(c, x, y);
            c = Detector(c, x, y);
            c = Mark(c, x, y);
            // 0 at the centre, 1 at the middle of each side and about 1.41 in the corners.
            // Darkening starts at 0.7 and nearly reaches its full 0.35 in the corners.
            const double vignette = std::hypot((x - 250) / 250, (y - 185) / 185);
            picture.push_back(Mix(c, Colour{0, 0, 0}, 0.35 * SmoothStep(0.7, 1.45, vignette)));
        }
    }
    return picture;
}

constexpr size_t kColourEntryBytes = 4;        // blue, green, red, reserved
constexpr uint32_t kCompressionRle8 = 1;       // BI_RLE8
constexpr uint32_t kCompressionBitFields = 3;  // BI_BITFIELDS
// Red, green and blue, in the order the file stores them. They must agree with the shifts by 11, 5
// and 0 in BitFieldsLogo.
constexpr uint32_t kMasks565[3] = {0xF800, 0x07E0, 0x001F};
// The RLE8 logo's colour table: red, green and blue in 6, 7 and 6 levels (252 entries).
constexpr int kRedLevels = 6, kGreenLevels = 7, kBlueLevels = 6;
// The header's colour count is left at 0, which for 8 bits means a full table of 256, so the four
// entries after the 252 used ones are stored too, as black.
constexpr int kTableEntries = 256;

int Level(double v, int levels) {
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * (levels - 1)));
}

// The file header and a 40-byte info header for rows or code of pixelBytes bytes behind
// extraBytes of masks or colour table.
std::string BmpHeaders(uint16_t bits, uint32_t compression, size_t extraBytes, size_t pixelBytes,
                       uint32_t coloursUsed) {
    // The result ends where the pixels begin. The extraBytes are reserved as zeros for the caller
    // to fill, and pixelBytes is only recorded, so the caller must append exactly that many.
    const size_t pixelOffset = kBmpFileHeaderBytes + kBmpInfoHeaderBytes + extraBytes;
    std::string bmp(pixelOffset, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    PutLe32(bmp, 2, static_cast<uint32_t>(pixelOffset + pixelBytes));
    PutLe32(bmp, 10, static_cast<uint32_t>(pixelOffset));
    const size_t info = kBmpFileHeaderBytes;
    PutLe32(bmp, info + 0, static_cast<uint32_t>(kBmpInfoHeaderBytes));
    PutLe32(bmp, info + 4, static_cast<uint32_t>(kLogoWidth));
    PutLe32(bmp, info + 8, static_cast<uint32_t>(kLogoHeight));  // positive: rows bottom-up
    PutLe16(bmp, info + 12, 1);                                  // planes
    PutLe16(bmp, info + 14, bits);
    PutLe32(bmp, info + 16, compression);
    PutLe32(bmp, info + 20, static_cast<uint32_t>(pixelBytes));
    PutLe32(bmp, info + 24, 2835);  // 72 dots per inch, in pixels per metre
    PutLe32(bmp, info + 28, 2835);
    PutLe32(bmp, info + 32, coloursUsed);
    return bmp;
}

std::string Plain32Logo(const std::vector<Colour>& picture) {
    constexpr size_t rowBytes = size_t{kLogoWidth} * 4;
    std::string bmp = BmpHeaders(32, 0, 0, rowBytes * kLogoHeight, 0);
    for (int row = kLogoHeight - 1; row >= 0; --row) {  // the file's first row is the bottom
        for (int column = 0; column < kLogoWidth; ++column) {
            const Colour& c = picture[static_cast<size_t>(row) * kLogoWidth + column];
            bmp.push_back(static_cast<char>(Channel(c.b)));
            bmp.push_back(static_cast<char>(Channel(c.g)));
            bmp.push_back(static_cast<char>(Channel(c.r)));
            bmp.push_back('\0');
        }
    }
    bmp.append(kLogoTrailingBytes, '\0');
    // BmpHeaders counted only headers and rows (740,054 bytes), so the file size is set again once
    // the trailing bytes are in.
    PutLe32(bmp, 2, static_cast<uint32_t>(bmp.size()));
    return bmp;
}

std::string BitFieldsLogo(const std::vector<Colour>& picture) {
    // BMP rows are padded to a multiple of four bytes. At 500 pixels a row is 1,000 bytes and
    // needs no padding, but an odd width would need two bytes.
    constexpr size_t rowBytes = (size_t{kLogoWidth} * 2 + 3) / 4 * 4;
    std::string bmp =
        BmpHeaders(16, kCompressionBitFields, sizeof kMasks565, rowBytes * kLogoHeight, 0);
    const size_t masksAt = kBmpFileHeaderBytes + kBmpInfoHeaderBytes;
    for (size_t i = 0; i < 3; ++i) PutLe32(bmp, masksAt + 4 * i, kMasks565[i]);
    for (int row = kLogoHeight - 1; row >= 0; --row) {
        std::string stored;
        for (int column = 0; column < kLogoWidth; ++column) {
            const Colour& c = picture[static_cast<size_t>(row) * kLogoWidth + column];
            // Five, six and five bits packed from the top: white is 31 << 11 | 63 << 5 | 31 =
            // 0xFFFF.
            const uint32_t v = static_cast<uint32_t>(Level(c.r, 32)) << 11 |
                               static_cast<uint32_t>(Level(c.g, 64)) << 5 |
                               static_cast<uint32_t>(Level(c.b, 32));
            stored.push_back(static_cast<char>(v & 0xFF));
            stored.push_back(static_cast<char>(v >> 8));
        }
        stored.resize(rowBytes, '\0');
        bmp += stored;
    }
    return bmp;
}

// One row of indices as RLE8: runs of one index where it repeats, absolute runs between.
void EncodeRle8Row(const std::vector<uint8_t>& row, std::string& code) {
    // Both kinds of run keep their count in one byte.
    constexpr size_t kLongest = 255;
    // After a zero byte the values 0, 1 and 2 are escapes (end of line, end of bitmap, move), so
    // an absolute run needs a count of at least three.
    constexpr size_t kShortestAbsolute = 3;  // shorter stretches go as runs of one or two
    // Example: 7 7 7 1 2 3 4 4 becomes 03 07, then 00 03 01 02 03 00, then 02 04. Each pass
    // consumes at least one index, so the loop ends.
    size_t at = 0;
    while (at < row.size()) {
        size_t run = 1;
        while (at + run < row.size() && run < kLongest && row[at + run] == row[at]) ++run;
        if (run >= 2 || row.size() - at < kShortestAbsolute) {
            code.push_back(static_cast<char>(run));
            code.push_back(static_cast<char>(row[at]));
            at += run;
            continue;
        }
        // A stretch without repeats, up to the next pair of equal indices.
        size_t length = 1;
        while (at + length < row.size() && length < kLongest &&
               !(at + length + 1 < row.size() && row[at + length] == row[at + length + 1])) {
            ++length;
        }
        // Writes just one index as a run of one; the next pass looks at the following index
        // afresh.
        if (length < kShortestAbsolute) {
            code.push_back(1);
            code.push_back(static_cast<char>(row[at]));
            ++at;
            continue;
        }
        code.push_back(0);
        code.push_back(static_cast<char>(length));
        for (size_t i = 0; i < length; ++i) code.push_back(static_cast<char>(row[at + i]));
        // The padding byte is not part of the count.
        if (length % 2 != 0) code.push_back(0);  // absolute runs end on a two-byte boundary
        at += length;
    }
}

std::string Rle8Logo(const std::vector<Colour>& picture) {
    std::string table(kColourEntryBytes * kTableEntries, '\0');
    for (int r = 0; r < kRedLevels; ++r) {
        for (int g = 0; g < kGreenLevels; ++g) {
            for (int b = 0; b < kBlueLevels; ++b) {
                // Must stay the same formula as the one that computes the indices below. White is
                // (5 * 7 + 6) * 6 + 5 = 251, the last entry used.
                const size_t at = kColourEntryBytes * ((r * kGreenLevels + g) * kBlueLevels + b);
                table[at + 0] = static_cast<char>(b * 255 / (kBlueLevels - 1));
                table[at + 1] = static_cast<char>(g * 255 / (kGreenLevels - 1));
                table[at + 2] = static_cast<char>(r * 255 / (kRedLevels - 1));
            }
        }
    }
    std::string code;
    std::vector<uint8_t> indices(kLogoWidth);
    for (int row = kLogoHeight - 1; row >= 0; --row) {
        for (int column = 0; column < kLogoWidth; ++column) {
            const Colour& c = picture[static_cast<size_t>(row) * kLogoWidth + column];
            indices[static_cast<size_t>(column)] = static_cast<uint8_t>(
                (Level(c.r, kRedLevels) * kGreenLevels + Level(c.g, kGreenLevels)) * kBlueLevels +
                Level(c.b, kBlueLevels));
        }
        EncodeRle8Row(indices, code);
        // The explicit length is needed: built from the literal alone, the string would stop at
        // the first zero and be empty.
        code += std::string("\0\0", 2);  // end of line
    }
    code += std::string("\0\1", 2);  // end of bitmap
    // The headers come last because the length of the code is known only after encoding; the table
    // then fills the space they reserve.
    std::string bmp = BmpHeaders(8, kCompressionRle8, table.size(), code.size(), 0);
    std::copy(table.begin(), table.end(), bmp.begin() + kBmpFileHeaderBytes + kBmpInfoHeaderBytes);
    return bmp + code;
}

}  // namespace

// The picture is the same for each kind and only its encoding differs. A value outside the enum
// gets the 32-bit form.
std::string MakeLogo(LogoKind kind) {
    const std::vector<Colour> picture = LogoPicture();
    switch (kind) {
        case LogoKind::BitFields565:
            return BitFieldsLogo(picture);
        case LogoKind::Rle8:
            return Rle8Logo(picture);
        case LogoKind::Plain32:
        default:
            return Plain32Logo(picture);
    }
}

std::string MakeCodecLibrary() {
    constexpr size_t kCodecBytes = 4096;
    constexpr std::string_view kNote =
        "Orvane sample codec library: a stand-in that the updater unpacks and never loads.\n";
    std::string bytes(kCodecBytes, '\0');
    // Fills the whole buffer first; the note then overwrites the start, so the file opens with
    // readable text.
    Generator(kSeedBase + 0x10).Fill(bytes, 0);
    std::copy(kNote.begin(), kNote.end(), bytes.begin());
    return bytes;
}

// The order in each list is the order in which WriteSamples writes and records the files.
std::vector<ImageSpec> ImagesOfMode(int mode) {
    const ImageSpec firmware{kFirmwareName, ImageKind::Firmware, kFirmwareImageBytes};
    const ImageSpec database{kDatabaseName, ImageKind::Database, kDatabaseImageBytes};
    const ImageSpec voice{kVoiceName, ImageKind::Voice, kVoiceImageBytes};
    switch (mode) {
        case 3:
            return {voice};
        case 4:
            return {firmware, database};
        case 5:
            return {firmware, database, voice};
        default:
            return {};
    }
}

bool WriteSamples(const std::string& folder, int mode, std::vector<WrittenFile>& written,
                  std::string& error, LogoKind logo) {
    // Cleared before the mode check, so a failed call leaves no entries from an earlier one. After
    // a later failure it lists the files already written, which stay on disk.
    written.clear();
    std::vector<ImageSpec> images = ImagesOfMode(mode);
    if (images.empty()) {
        error = "update mode " + std::to_string(mode) + " is not 3, 4 or 5";
        return false;
    }
    auto write = [&](std::string_view role, std::string_view name, const std::string& bytes) {
        std::string path = folder + "/" + std::string(name);
        // Binary mode keeps the bytes as they are; text mode on Windows would turn each LF into CR
        // LF. An existing file is replaced.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a full disk may show only now. That is why the stream is
        // tested afterwards; a failed open is caught by the same test.
        out.close();
        if (!out) {
            error = "cannot write " + path;
            return false;
        }
        written.push_back({std::string(role), path});
        return true;
    };
    for (const ImageSpec& image : images) {
        if (!write("image", image.name, MakeImage(image.kind, image.size))) return false;
    }
    // && runs the writes from left to right and skips the rest after a failure, so `error` names
    // the file that failed.
    return write("codec", kCodecName, MakeCodecLibrary()) &&
           write("language", package::kLanguageName, MakeLanguageFile()) &&
           write("logo", kLogoName, MakeLogo(logo));
}

}  // namespace samples
