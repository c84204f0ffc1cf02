#!/usr/bin/env bash
# Prepares the Wine prefix of the Windows tests ($WINEPREFIX) once, before the first test program
# runs in it (wine-run.sh calls it under a lock):
#
# - A virtual desktop of 1024 x 768, so that windows get their frames and the screenshots of
#   the end-to-end tests show what a user sees.
# - The dialog font measured as Windows measures it. The main window's template font, 9-point
#   "Microsoft Sans Serif", is missing under Wine; what Wine takes instead is 14 pixels high at
#   96 DPI (Wine rounds a font's ascent and descent to the nearest pixel, Windows rounds both up
#   and gets 15). A dialog unit is an eighth of that height, and the window's progress area is
#   laid out in fixed pixels below the template's controls, so with 14 pixels the window is too
#   short for its bars. Here the font is Liberation Sans (fonts-liberation), the Linux
#   window's substitute for the template's font, at 100 DPI: 9 points are then 13 pixels of em
#   height, and Liberation Sans measures 15 pixels high (and 8 wide on average), which gives
#   the main window a client area of 570 x 602.
#
#
# With ORVANE_WINE_UNTOUCHED=1 the prefix keeps Wine's own fonts and 96 DPI, as a fresh prefix
# has them: only the virtual desktop is set, which changes no font and no size but gives the
# windows their frames and the screenshots a desktop. The main window then has to grow to what
# its controls need (the end-to-end runs on such a prefix check that nothing is cut off).
# ORVANE_WINE_DPI=N with it sets LogPixels to N as well (120 and 144: the 125 % and 150 %
# settings of Windows that report their real resolution), and nothing else that the program
# sees: the dialog font grows with the DPI, and the window's pixel places with it. Only the
# virtual desktop grows by N / 96 too, as the screens of users of such settings are larger,
# so that the window fits on it (at 144 DPI it is over 800 pixels high). The stamp file says
# which kind of prefix it is: "tuned", "untouched" or "untouched-dpiN"; orvane-test-desktop
# holds the desktop's size.
#
#   wine-prefix.sh WINE WINESERVER
set -eu
wine=$1 wineserver=$2
stamp="$WINEPREFIX/orvane-test-settings"
[ -f "$stamp" ] && exit 0
mkdir -p "$WINEPREFIX"
"$wine" wineboot -i > /dev/null 2>&1 || true
"$wineserver" -w 2> /dev/null || true
reg() { "$wine" reg add "$@" /f > /dev/null 2>&1; }
reg 'HKCU\Software\Wine\Explorer' /v Desktop /d Default
desktop=1024x768
kind=untouched
if [ -n "${ORVANE_WINE_UNTOUCHED:-}" ] && [ -n "${ORVANE_WINE_DPI:-}" ]; then
    reg 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$ORVANE_WINE_DPI"
    desktop=$((1024 * ORVANE_WINE_DPI / 96))x$((768 * ORVANE_WINE_DPI / 96))
    kind=untouched-dpi$ORVANE_WINE_DPI
fi
reg 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$desktop"
if [ -z "${ORVANE_WINE_UNTOUCHED:-}" ]; then
    reg 'HKCU\Software\Wine\Fonts\Replacements' /v 'Microsoft Sans Serif' /d 'Liberation Sans'
    reg 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 100
    kind=tuned
fi
# The settings take effect with the next Wine session.
"$wineserver" -w 2> /dev/null || true
echo "$desktop" > "$WINEPREFIX/orvane-test-desktop"
echo "$kind" > "$stamp"
