#!/usr/bin/env bash
# Screenshots of both windows with the logo in the forms that image tools write (16-bit bit
# fields and RLE8): the demo's samples, packed for update mode 4 with the logo made by
# `orvane-make-samples --logo KIND`, each window shown on Xvfb without a detector.
# Needs the linux preset and scripts/wine-tests.sh (windows preset, build/win-native) built.
#   scripts/logo-screenshots.sh [OUTDIR]      default docs/screenshots
# Writes OUTDIR/{linux,windows}-logo-{bitfields,rle8}.png.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m "${1:-docs/screenshots}")
for built in build/linux/app/OrvaneUpdate build/windows/app/OrvaneUpdate.exe \
             build/win-native/tools/pack/orvane-pack; do
    [ -e "$built" ] || { echo "logo-screenshots: no $built; run scripts/test.sh and" \
                              "scripts/wine-tests.sh first (they install and build it)" >&2; exit 1; }
done
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The package of one logo kind: pack stub library kind result
pack() {
    local tools=$1 stub=$2 library=$3 kind=$4 result=$5
    "$tools/tools/samples/orvane-make-samples" "$work/$kind" --mode 4 --logo "$kind" > "$work/list"
    field() { awk -F'\t' -v role="$1" '$1 == role { print $2 }' "$work/list"; }
    local images=($(field image))
    "$tools/tools/pack/orvane-pack" create --stub "$stub" --out "$result" --mode 4 \
        --image "${images[0]}" --image "${images[1]}" --library "$library" \
        --file "$(field codec)" --language "$(field language)" --logo "$(field logo)" \
        --label " Orvane 2026.12.18" > /dev/null
}

# Runs a command on its own Xvfb screen, screenshots the screen after a pause, runs the closing
# command (which closes the window as a user would, so that the updater cleans up), and ends
# the command if it is still there.
show() {
    local png=$1 close=$2
    shift 2
    timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
        png=$1 close=$2; shift 2
        setsid "$@" > /dev/null 2>&1 & pid=$!
        sleep 8
        import -window root "$png"
        eval "$close" > /dev/null 2>&1 || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
        kill -- "-$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true' show "$png" "$close" "$@"
    echo "$png"
}

export WINEDEBUG=-all WINEPREFIX=$root/build/windows/wineprefix
source tests/win32/wine-session.sh
trap 'wine_session_end; rm -rf "$work"' EXIT
wine_session_start build/windows/wine-run.sh "$WINEPREFIX"
for kind in bitfields rle8; do
    # No detector answers at these names: the window shows "not connected".
    pack build/linux build/linux/app/OrvaneUpdate build/linux/tools/device-emulator/KavoUSB.dll \
        "$kind" "$work/Update-$kind"
    # Its private temp folder goes with $work.
    mkdir -p "$work/tmp"
    (cd "$work" && TMPDIR="$work/tmp" ORVANE_DEVICE_SOCKET="$work/none.sock" \
        show "$out/linux-logo-$kind.png" "xdotool key Escape" "$work/Update-$kind")
    pack build/win-native build/windows/app/OrvaneUpdate.exe \
        build/windows/tools/device-emulator/KavoUSB.dll "$kind" "$work/Update-$kind.exe"
    # The title is the samples' German one of update mode 4.
    close="build/windows/wine-run.sh build/windows/tests/win32/orvane_win32_driver.exe \
        --timeout 20000 window 'FW- und DB-Update' close"
    ORVANE_DEVICE_SOCKET='\\.\pipe\orvane-logo-screenshots' show "$out/windows-logo-$kind.png" \
        "$close" build/windows/wine-run.sh "Z:$(echo "$work/Update-$kind.exe" | tr / '\\')"
done
