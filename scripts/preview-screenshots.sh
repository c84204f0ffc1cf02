#!/usr/bin/env bash
# The preview of a package with long German texts beside the Windows window of the same package
# under Wine: the demo's samples for update mode 5 with a language file whose labels and
# buttons are too long, packed with the Windows stub; `orvane-pack preview` draws the Linux
# window of it, and OrvaneUpdate.exe shows it on Xvfb in a Wine prefix of 96 DPI where the
# template's "Microsoft Sans Serif" is Liberation Sans (the font the preview and orvane-pack's
# fit check measure with), so that both break and cut the texts alike.
# Needs the linux preset and scripts/wine-tests.sh (windows preset) built.
#   scripts/preview-screenshots.sh [OUTDIR]      default docs/screenshots
# Writes OUTDIR/{preview,windows}-mode5-long-german.png and prints orvane-pack's warnings.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m "${1:-docs/screenshots}")
for built in build/linux/tools/pack/orvane-pack build/linux/tools/pack/orvane-window-preview \
             build/windows/app/OrvaneUpdate.exe build/windows/tests/win32/orvane_win32_driver.exe; do
    [ -e "$built" ] || { echo "preview-screenshots: no $built; run scripts/test.sh and" \
                              "scripts/wine-tests.sh first (they install and build it)" >&2; exit 1; }
done
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build/linux/tools/samples/orvane-make-samples "$work/s" --mode 5 > "$work/list"
field() { awk -F'\t' -v role="$1" '$1 == role { print $2 }' "$work/list"; }
images=($(field image))
# Windows-1252, as the Windows window reads it; keys 5, 6, 8, 10, 12 and 14 keep their
# built-in texts.
printf '%s\r\n' '[VOICEMAIN]' '0=Sprach-Update' '1=FW- und DB-Update' \
    '2=FW-, Sprach- und DB-Update' $'3=USB-Verbindung zum Ger\xe4t des Fahrers' \
    '4=USB : X (Nicht verbunden)' '7=Informationen zur Aktualisierung' \
    $'9=Firmware-Aktualisierung l\xe4uft \x96 bitte das Ger\xe4t nicht trennen' \
    $'11=Datenbank-Aktualisierung l\xe4uft \x96 bitte das Ger\xe4t nicht trennen' \
    '13=Sprachdatenaktualisierungsvorgangsbeschreibungstextfeld und mehr' \
    '15=Aktualisierung starten' '16=Programm beenden' > "$work/Language.ini"
build/linux/tools/pack/orvane-pack create --stub build/windows/app/OrvaneUpdate.exe \
    --out "$work/Update.exe" --mode 5 --image "${images[0]}" --image "${images[1]}" \
    --image "${images[2]}" --library build/windows/tools/device-emulator/KavoUSB.dll \
    --language "$work/Language.ini" --logo "$(field logo)" --label " Orvane 2026.12.18" --quiet
TMPDIR="$work" build/linux/tools/pack/orvane-pack preview "$work/Update.exe" \
    --out "$work/preview.png"
convert "$work/preview.png" -colors 255 "PNG8:$out/preview-mode5-long-german.png"
echo "$out/preview-mode5-long-german.png"

# A prefix of its own: the tests' prefix runs at 100 DPI, where the font is a pixel larger.
export WINEDEBUG=-all WINEPREFIX=$root/build/windows/wineprefix-96dpi-liberation
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/orvane-preview-settings" ]; then
    mkdir -p "$WINEPREFIX"
    timeout 300 wine wineboot -i > /dev/null 2>&1 || true
    timeout 60 wineserver -w 2>/dev/null || true
    reg() { wine reg add "$@" /f > /dev/null 2>&1; }
    reg 'HKCU\Software\Wine\Explorer' /v Desktop /d Default
    reg 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768
    reg 'HKCU\Software\Wine\Fonts\Replacements' /v 'Microsoft Sans Serif' /d 'Liberation Sans'
    reg 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96
    timeout 60 wineserver -w 2>/dev/null || true
    touch "$WINEPREFIX/orvane-preview-settings"
fi
# No detector answers at this name: the window shows "not connected". The driver closes the
# window as a user would, so that the updater cleans up.
timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    exe=$1 png=$2 driver=$3
    ORVANE_DEVICE_SOCKET="\\\\.\\pipe\\orvane-preview-screenshots" setsid wine "$exe" \
        > /dev/null 2>&1 & pid=$!
    sleep 8
    import -window root "$png"
    wine "$driver" --timeout 20000 window "FW-, Sprach- und DB-Update" close > /dev/null 2>&1 || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true' show "Z:$(echo "$work/Update.exe" | tr / '\\')" \
    "$work/wine.png" build/windows/tests/win32/orvane_win32_driver.exe
timeout 60 wineserver -w 2>/dev/null || true
# The virtual desktop is the window's background colour around it: cut to the window.
convert "$work/wine.png" -trim +repage -colors 255 "PNG8:$out/windows-mode5-long-german.png"
echo "$out/windows-mode5-long-german.png"
