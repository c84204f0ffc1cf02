#include "tools/pack/fit_check.h"

#include <algorithm>
#include <climits>

#include "package/roles.h"
#include "platform/profile.h"
#include "tools/pack/substitute_font_metrics.h"
#include "tools/pack/text_encoding.h"
#include "window/controls.h"
#include "window/language_table.h"
#include "window/layout.h"
#include "window/prefix_text.h"
// Plain arithmetic of dialog units (no toolkit): Windows' rounding, shared with the Qt window.
#include "window/qt/dialog_units.h"
#include "window/templates.h"
#include "window/text_lines.h"

namespace pack {
namespace {

static_assert(font_metrics::kFace == templates::kSubstituteFace,
              "the metric table is of another font than the window's substitute");

int CharacterWidth(char32_t c) {
    const auto* begin = std::begin(font_metrics::kAdvances);
    const auto* end = std::end(font_metrics::kAdvances);
    const auto* at = std::lower_bound(
        begin, end, c,
        [](const font_metrics::Advance& a, char32_t v) { return char32_t{a.codePoint} < v; });
    return at != end && char32_t{at->codePoint} == c ? at->width : font_metrics::kMissingWidth;
}

// The dialog base units of the font: its average character width and its height.
qt_host::BaseUnits FontBaseUnits() {
    const std::u32string_view sample = U"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return qt_host::BaseUnitsFromFont(TextWidth(sample),
                                      font_metrics::kAscent + font_metrics::kDescent);
}

// The Windows window's own font, 9-point "Microsoft Sans Serif" at 96 DPI, is 7 pixels wide on
// average and 15 high (Liberation Sans: 14), so its controls below the logo stand lower.
constexpr qt_host::BaseUnits kWindowsFontBaseUnits{7, 15};

// A push button draws its text inside its frame, which takes this much on either side.
constexpr int kButtonFramePixels = 2;

struct ControlName {
    int id;
    const char* name;
};

constexpr ControlName kControlNames[] = {
    {ids::kExit, "Exit button"},
    {ids::kStartUpdate, "Start Update button"},
    {ids::kUsbGroup, "USB group box"},
    {ids::kInfoGroup, "information group box"},
    {ids::kUsbStatus, "USB status text"},
    {ids::kVersionText, "version text"},
    {ids::kFirmwareLabel, "firmware label"},
    {ids::kDatabaseLabel, "database label"},
    {ids::kVoiceLabel, "voice label"},
    {ids::kFirmwareBar, "firmware bar"},
    {ids::kDatabaseBar, "database bar"},
    {ids::kVoiceBar, "voice bar"},
    {ids::kEmptyText, "empty text"},
};

const char* NameOf(int id) {
    for (const ControlName& c : kControlNames) {
        if (c.id == id) return c.name;
    }
    return "control";
}

// The slots whose texts a control shows at one time or another (the version text, slot 8
// followed by the label, is measured on its own).
struct Placement {
    int slot;
    int control;
};

constexpr Placement kPlacements[] = {
    {language::kUsbGroup, ids::kUsbGroup},
    {language::kUsbNotConnected, ids::kUsbStatus},
    {language::kUsbConnected, ids::kUsbStatus},
    {language::kUsbDllFail, ids::kUsbStatus},
    {language::kInfoGroup, ids::kInfoGroup},
    {language::kFirmwareLabel, ids::kFirmwareLabel},
    {language::kFirmwareDone, ids::kFirmwareLabel},
    {language::kDatabaseLabel, ids::kDatabaseLabel},
    {language::kDatabaseDone, ids::kDatabaseLabel},
    {language::kVoiceLabel, ids::kVoiceLabel},
    {language::kVoiceDone, ids::kVoiceLabel},
    {language::kStartUpdate, ids::kStartUpdate},
    {language::kExit, ids::kExit},
};

struct Place {
    const templates::Control* control = nullptr;
    int x = 0, y = 0, width = 0, height = 0;
    bool shown = false;
};

// Where the control stands in the update mode's layout, in pixels of the font.
Place PlaceIn(int id, int32_t mode, const qt_host::BaseUnits& base) {
    Place place;
    place.control = templates::FindControl(templates::kMainDialog, id);
    if (place.control == nullptr) return place;
    const templates::Control& c = *place.control;
    // Each edge is mapped on its own, as the dialog manager maps a template's rectangles.
    place.x = qt_host::HorizontalPixels(base, c.x);
    place.y = qt_host::VerticalPixels(base, c.y);
    place.width =
        qt_host::HorizontalPixels(base, c.x + c.width) - qt_host::HorizontalPixels(base, c.x);
    place.height =
        qt_host::VerticalPixels(base, c.y + c.height) - qt_host::VerticalPixels(base, c.y);
    place.shown = true;
    const int clientWidth = qt_host::HorizontalPixels(base, templates::kMainDialog.width);
    for (const layout::Step& step : layout::StepsForMode(mode)) {
        if (step.control != id) continue;
        switch (step.action) {
            case layout::Action::Move:
                place.x = layout::kMarginLeft;
                place.y = step.y;
                place.width = clientWidth - layout::kMarginLeft - layout::kMarginRight;
                place.height = step.height;
                break;
            case layout::Action::Show:
                place.shown = true;
                break;
            case layout::Action::Hide:
                place.shown = false;
                break;
            case layout::Action::ShrinkWindow:
                break;
        }
    }
    return place;
}

TextRoom RoomOf(const Place& place, const qt_host::BaseUnits& base) {
    using templates::Kind;
    switch (place.control->kind) {
        case Kind::Button:
        case Kind::DefaultButton:
            return {place.width - 2 * kButtonFramePixels, 1, false};
        case Kind::GroupBox:
            // The title starts about a character in from the frame's left edge and has to end
            // as far before its right edge.
            return {place.width - 2 * base.x, 1, false};
        default:
            return {place.width, std::max(1, text_lines::WholeLines(place.height, base.y)), true};
    }
}

const text_lines::Advance kAdvance = [](char32_t c) { return CharacterWidth(c); };

// What the control shows of a text that does not fit, as the warning tells it: 'LINE' for each
// line that the control draws whole, each without the characters that an edge cuts (a push
// button centres its one line), and "the top N px of 'LINE'" for a last line cut at the bottom.
std::string VisiblePart(std::u32string_view shown, const Place& place, const TextRoom& room,
                        const qt_host::BaseUnits& base) {
    using templates::Kind;
    std::vector<text_lines::Line> lines;
    if (room.wraps) {
        lines = text_lines::ShownLines(shown, room.width, place.height, base.y, kAdvance);
    } else {
        lines.push_back({0, shown.size()});
    }
    const bool button = place.control->kind == Kind::Button ||
                        place.control->kind == Kind::DefaultButton;
    const size_t whole = room.wraps
                             ? static_cast<size_t>(text_lines::WholeLines(place.height, base.y))
                             : lines.size();
    std::string visible;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::u32string_view text =
            shown.substr(lines[i].begin, lines[i].end - lines[i].begin);
        const text_lines::Line part = text_lines::ShownSingleLine(
            text, room.width, button ? text_lines::Align::Centre : text_lines::Align::Left,
            kAdvance);
        const std::string line = "'" + Utf8Of(text.substr(part.begin, part.end - part.begin)) + "'";
        if (i > 0) visible += " and ";
        if (i < whole) {
            visible += line;
        } else {
            visible += "the top " + std::to_string(place.height - static_cast<int>(i) * base.y) +
                       " px of " + line;
        }
    }
    return visible;
}

// One warning, or empty when the text fits.
std::string Measure(const std::string& source, const std::string& bytes, int id, int32_t mode,
                    TextCoding coding, const qt_host::BaseUnits& base) {
    const Place place = PlaceIn(id, mode, base);
    if (place.control == nullptr || !place.shown) return {};
    const std::u32string decoded = DecodeText(bytes, coding);
    const std::u32string shown = prefix_text::Strip(std::u32string_view(decoded)).text;
    const TextRoom room = RoomOf(place, base);
    const int width = TextWidth(shown);
    const std::string where =
        std::string(" on the ") + NameOf(id) + " (control " + std::to_string(id) + ")";
    const std::string what = source + " \"" + Utf8Of(decoded) + "\"" + where;
    const std::string cut =
        ": the window shows " + VisiblePart(shown, place, room, base) + " (the rest is cut)";
    if (room.lines > 1 && room.wraps) {
        const int lines = LinesNeeded(shown, room.width);
        if (lines <= room.lines) return {};
        return what + " needs " +
               (lines == INT_MAX ? std::string("more lines than it has")
                                 : std::to_string(lines) + " lines") +
               " of " + std::to_string(room.width) + " px; the control shows " +
               std::to_string(room.lines) + cut;
    }
    if (width <= room.width) return {};
    std::string rooms = std::to_string(room.width) + " px of room";
    if (room.width != place.width) {
        rooms += " (the control is " + std::to_string(place.width) + " px wide)";
    }
    return what + ": " + std::to_string(width) + " px of text, " + rooms + cut;
}

}  // namespace

const char kFitCheckHelp[] =
    "      Each text that the language file (or the built-in English table) and --label put\n"
    "      on a control is measured against that control's width in the update mode's\n"
    "      layout (and lines, for a static text that wraps): the buttons, group box titles,\n"
    "      USB status texts, version text (key 8 followed by the label) and the labels above\n"
    "      the bars; the window title is not. A text that would be cut off gives a warning\n"
    "      with the key, the control, both widths and what the window shows of it (a static\n"
    "      text breaks at blanks and shows the lines its height reaches; a button centres\n"
    "      its one line), not a refusal. Texts are measured as\n"
    "      the window draws them at 96 DPI in its 9-point font, \"Microsoft Sans Serif\" on\n"
    "      Windows, with the widths of Liberation Sans, the font of the Linux window. How\n"
    "      close: Wine draws every Windows-1252 character of Liberation Sans exactly as wide\n"
    "      as the table says, so the Linux window and Wine agree to the pixel; Liberation Sans\n"
    "      has Arial's widths, which are close to those of Microsoft Sans Serif but not the\n"
    "      same, so on Windows a text within a few pixels of its room may fit where it is\n"
    "      warned of here, or the reverse. Bytes are read as Windows-1252 for a Windows stub,\n"
    "      and as UTF-8 where they are such for a Linux stub. verify measures the same;\n"
    "      --no-checks leaves it out.\n";

std::u32string DecodeText(std::string_view bytes, TextCoding coding) {
    std::u32string characters;
    if (coding == TextCoding::Utf8OrWindows1252 && Utf8Characters(bytes, characters)) {
        return characters;
    }
    return Windows1252Characters(bytes);
}

int TextWidth(std::u32string_view characters) {
    int width = 0;
    for (char32_t c : characters) width += CharacterWidth(c);
    return width;
}

int LinesNeeded(std::u32string_view characters, int width) {
    const std::vector<text_lines::Line> lines = text_lines::Wrap(characters, width, kAdvance);
    for (const text_lines::Line& line : lines) {
        // A word wider than the room stands alone on its line and is cut all the same.
        if (TextWidth(characters.substr(line.begin, line.end - line.begin)) > width) {
            return INT_MAX;
        }
    }
    return static_cast<int>(lines.size());
}

// The section the window reads, and a default that no language file holds.
constexpr const char* kLanguageSection = "VOICEMAIN";
constexpr const char* kNoValue = "\x01";

WindowTexts ReadWindowTexts(const std::string& languagePath, const std::string& label) {
    // A bare file name would send the Windows lookup to the Windows folder.
    const std::string where =
        languagePath.empty() || languagePath.find_first_of("/\\") != std::string::npos
            ? languagePath
            : "./" + languagePath;
    language::Fill(where);
    WindowTexts texts;
    texts.label = label;
    // Which keys the file holds: a lookup whose default no file gives tells a key the file
    // lacks from one whose value equals the built-in text.
    std::vector<std::string> keys;
    std::vector<std::vector<char>> buffers(static_cast<size_t>(language::kSlotCount),
                                           std::vector<char>(language::kSlotBytes));
    std::vector<platform::ProfileRequest> requests;
    for (int slot = 0; slot < language::kSlotCount; ++slot) keys.push_back(std::to_string(slot));
    for (int slot = 0; slot < language::kSlotCount; ++slot) {
        const auto i = static_cast<size_t>(slot);
        requests.push_back({keys[i].c_str(), kNoValue, buffers[i].data(), buffers[i].size(), 0});
    }
    if (!where.empty()) platform::GetProfileStrings(kLanguageSection, requests, where);
    for (int slot = 0; slot < language::kSlotCount; ++slot) {
        const auto i = static_cast<size_t>(slot);
        texts.values.emplace_back(language::Text(slot));
        texts.fromFile.push_back(!where.empty() &&
                                 std::string_view(buffers[i].data()) != kNoValue);
    }
    return texts;
}

std::vector<std::string> FitWarnings(const WindowTexts& texts, int32_t mode, TextCoding coding) {
    std::vector<std::string> warnings;
    if (package::ImageCountOfMode(mode) == 0 ||
        texts.values.size() != static_cast<size_t>(language::kSlotCount) ||
        texts.fromFile.size() != texts.values.size()) {
        return warnings;
    }
    const qt_host::BaseUnits base = FontBaseUnits();
    const auto source = [&](int slot) {
        return "key " + std::to_string(slot) +
               (texts.fromFile[static_cast<size_t>(slot)] ? "" : " (built-in text)");
    };
    const auto add = [&](std::string warning) {
        if (!warning.empty()) warnings.push_back(std::move(warning));
    };
    for (const Placement& p : kPlacements) {
        add(Measure(source(p.slot), texts.values[static_cast<size_t>(p.slot)], p.control, mode,
                    coding, base));
    }
    add(Measure(source(language::kVersionPrefix) + " followed by the label",
                texts.values[language::kVersionPrefix] + texts.label, ids::kVersionText, mode,
                coding, base));
    return warnings;
}

std::string LogoCoverWarning(int32_t width, int32_t rows, int32_t mode, bool windowsWindow) {
    const qt_host::BaseUnits base = windowsWindow ? kWindowsFontBaseUnits : FontBaseUnits();
    const templates::Dialog& dialog = templates::kMainDialog;
    std::vector<std::string> covering;
    int32_t wholeRows = rows;
    for (int i = 0; i < dialog.controlCount; ++i) {
        const int id = dialog.controls[i].id;
        // The placeholder is hidden once the logo has loaded.
        if (id == ids::kLogoPlaceholder) continue;
        const Place place = PlaceIn(id, mode, base);
        if (!place.shown || place.width <= 0 || place.height <= 0) continue;
        // The logo lies at the top-left corner, so it meets a control exactly where it reaches
        // past the control's left and top edges.
        if (width <= place.x || rows <= place.y) continue;
        covering.push_back(std::string("the ") + NameOf(id) + " (control " + std::to_string(id) +
                           ", from y " + std::to_string(place.y) + ")");
        wholeRows = std::min<int32_t>(wholeRows, place.y);
    }
    const int clientWidth = qt_host::HorizontalPixels(base, dialog.width);
    if (covering.empty() && width <= clientWidth) return {};
    std::string warning = "is " + std::to_string(width) + " x " + std::to_string(rows) +
                          " pixels: ";
    const std::string window = windowsWindow ? "the Windows window" : "the Linux window";
    if (!covering.empty()) {
        warning += "in update mode " + std::to_string(mode) + " " + window + " draws ";
        for (size_t i = 0; i < covering.size(); ++i) {
            if (i > 0) warning += i + 1 == covering.size() ? " and " : ", ";
            warning += covering[i];
        }
        warning += " over it, so it shows only its top " + std::to_string(wholeRows) +
                   " rows whole";
    }
    if (width > clientWidth) {
        warning += std::string(covering.empty() ? "" : "; ") + window + " is " +
                   std::to_string(clientWidth) + " pixels wide and cuts off " +
                   std::to_string(width - clientWidth) + " of its columns";
    }
    return warning;
}

}  // namespace pack
