#!/usr/bin/env bash
# The newcomer's demo: one whole update through the real window against the emulated detector.
#
#   scripts/demo.sh [--mode 3|4|5] [--headless | --console]
#
# Installs what is missing, builds the linux preset, makes sample files, packs them into
# build/demo/OrvaneUpdate-demo with the emulator's USB access library, starts the emulated
# detector and then the updater. With a usable display the window opens and you press
# "Start Update" yourself (close the window when you are done). Without one (or with
# --headless) the demo starts an Xvfb display of its own, presses the button itself (only in
# the updater's own window), unplugs and replugs the detector, and saves screenshots in
# build/demo/screenshots/. With --console the update runs without a window
# (OrvaneUpdate-demo --console), as on a service bench, and its output and exit code are
# shown. At the end it prints the emulator's report and compares what the detector received
# with the image files; it exits 0 only when every image arrived whole.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=4
headless=0
console=0
# A wrong command line: what is wrong, then how to call the demo.
bad_usage() {
    echo "demo: $*" >&2
    echo "usage: scripts/demo.sh [--mode 3|4|5] [--headless | --console]   (--help says more)" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
        --mode) [ $# -ge 2 ] || bad_usage "--mode needs a value: 3, 4 or 5"
                mode=$2; shift 2 ;;
        --mode=*) mode=${1#--mode=}; shift ;;
        --headless) headless=1; shift ;;
        --console) console=1; shift ;;
        -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) bad_usage "unknown argument '$1'" ;;
    esac
done
case "$mode" in 3|4|5) ;; *) bad_usage "--mode must be 3, 4 or 5, not '$mode'" ;; esac

say() { printf '\n== %s\n' "$*"; }
fail() { printf 'demo: %s\n' "$*" >&2; exit 1; }

build=$root/build/linux
demo=$root/build/demo
app=$build/app/OrvaneUpdate
pack=$build/tools/pack/orvane-pack
makesamples=$build/tools/samples/orvane-make-samples
emulator=$build/tools/device-emulator/orvane-device-emulator
library=$build/tools/device-emulator/KavoUSB.dll

say "Installing what is missing (scripts/install-deps.sh linux)"
scripts/install-deps.sh linux

# Only what the demo runs is built; scripts/test.sh builds and runs everything else.
say "Building the demo's programs in the linux preset (build/linux)"
cmake --preset linux >/dev/null
cmake --build --preset linux --target OrvaneUpdate orvane-pack orvane-make-samples \
    orvane-device-emulator KavoUSB

missing=()
for tool in "$app" "$pack" "$makesamples" "$emulator" "$library"; do
    [ -e "$tool" ] || missing+=("${tool#"$root"/}")
done
[ ${#missing[@]} -eq 0 ] || fail "the build made no ${missing[*]}"

say "Making sample files in build/demo/samples (update mode $mode)"
rm -rf "$demo"
mkdir -p "$demo/received" "$demo/screenshots"
"$makesamples" "$demo/samples" --mode "$mode" | tee "$demo/samples.txt"
images=()
codec='' language='' logo='' label=''
while IFS=$'\t' read -r role value; do
    case "$role" in
        image) images+=("$value") ;;
        codec) codec=$value ;;
        language) language=$value ;;
        logo) logo=$value ;;
        label) label=$value ;;
    esac
done <"$demo/samples.txt"

say "Packing build/demo/OrvaneUpdate-demo"
pack_args=(create --stub "$app" --out "$demo/OrvaneUpdate-demo" --mode "$mode")
for image in "${images[@]}"; do pack_args+=(--image "$image"); done
pack_args+=(--library "$library" --file "$codec" --language "$language" --logo "$logo"
            --label "$label")
"$pack" "${pack_args[@]}"
chmod +x "$demo/OrvaneUpdate-demo"
"$pack" list "$demo/OrvaneUpdate-demo"

# Everything started from here is stopped on the way out.
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap "exit 130" INT TERM

say "Starting the emulated detector (socket build/demo/device.sock, images to build/demo/received)"
socket=$demo/device.sock
# A write takes the detector 5 ms, so that the bars climb at a pace one can follow.
"$emulator" --socket "$socket" --out "$demo/received" --slow 5 >"$demo/emulator.log" 2>&1 &
emulator_pid=$!
pids+=("$emulator_pid")
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { cat "$demo/emulator.log" >&2; fail "the emulator did not open its socket"; }
export ORVANE_DEVICE_SOCKET=$socket

display_usable() { [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; }

# Runs the emulator's control command (plug state).
emulator_control() { "$emulator" --socket "$socket" --control "$1"; }

# True when window $1 is one of the updater's (its _NET_WM_PID is the updater's process).
own_window() { [ -n "$1" ] && [ "$(xdotool getwindowpid "$1" 2>/dev/null)" = "$app_pid" ]; }

# Every window shown on the demo's display is the updater's; fails naming any other.
only_own_windows() {
    local w root_window
    root_window=$(xdotool search --maxdepth 0 --name '' | head -n 1)
    for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
        [ "$w" = "$root_window" ] || own_window "$w" || fail "window $w ('$(xdotool getwindowname "$w" 2>/dev/null)') on" \
            "the demo's display is not the updater's (process $app_pid)"
    done
}

shot() {
    only_own_windows
    import -window root "$demo/screenshots/$1.png"
    echo "  screenshot build/demo/screenshots/$1.png"
}

# Presses keys in the updater: in its window that has the focus, else in its main window;
# never in a window of another program.
press() {
    local focus
    focus=$(xdotool getwindowfocus 2>/dev/null || true)
    if ! own_window "$focus"; then
        xdotool windowfocus --sync "$window"
        focus=$(xdotool getwindowfocus 2>/dev/null || true)
        own_window "$focus" || fail "the keyboard focus is on window $focus, not the updater's"
    fi
    xdotool key "$@"
}

# The bytes the detector must receive of an image file: its first 20 bytes, then everything
# from offset 1024 on.
expected_part() { head -c 20 "$1"; tail -c +1025 "$1"; }

# Waits (up to 60 s) until the detector has received every image of the update whole.
wait_received() {
    local n=${#images[@]} last=${images[-1]} want
    want=$(( $(stat -c %s "$last") - 1004 ))
    for _ in $(seq 600); do
        local files=("$demo/received"/*)
        if [ -e "${files[0]}" ] && [ ${#files[@]} -ge "$n" ] &&
           [ "$(stat -c %s "${files[-1]}")" -eq "$want" ]; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

console_status=0
if [ "$console" -eq 1 ]; then
    say "Running the update without a window: build/demo/OrvaneUpdate-demo --console"
    "$demo/OrvaneUpdate-demo" --console || console_status=$?
    echo "  exit code $console_status (0: every image completed)"
elif [ "$headless" -eq 0 ] && display_usable; then
    say "Opening the window on $DISPLAY: press \"Start Update\", then close the window"
    "$demo/OrvaneUpdate-demo" || true
else
    say "Running on a display of its own (Xvfb) and pressing \"Start Update\" with xdotool"
    # Xvfb picks a free display number itself and writes it to the file once it takes clients.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$demo/display" \
        >"$demo/xvfb.log" 2>&1 &
    xvfb_pid=$!
    pids+=("$xvfb_pid")
    number=''
    for _ in $(seq 100); do
        number=$(head -n 1 "$demo/display")
        [ -n "$number" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    [[ "$number" =~ ^[0-9]+$ ]] || fail "Xvfb did not start (see build/demo/xvfb.log)"
    export DISPLAY=":$number"
    unset XAUTHORITY WAYLAND_DISPLAY
    export QT_QPA_PLATFORM=xcb
    display_usable || fail "the demo's Xvfb display $DISPLAY does not answer"
    echo "  display $DISPLAY (Xvfb, process $xvfb_pid)"

    "$demo/OrvaneUpdate-demo" >"$demo/updater.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$app_pid" | head -n 1 || true)
    [ -n "$window" ] || { cat "$demo/updater.log" >&2; fail "the updater's window did not appear"; }
    own_window "$window" || fail "window $window is not the updater's (process $app_pid)"
    echo "  window $window: $(xdotool getwindowname "$window")"
    # The presence probe runs every 500 ms; give it two rounds to find the detector.
    sleep 1.5
    shot 1-connected

    # The focus starts on Exit; Start Update is the next control in tab order.
    xdotool windowfocus --sync "$window"
    press Tab space
    echo "  pressed \"Start Update\""
    # The first image takes a fraction of a second; the window then pauses 4 s before the next.
    sleep 0.8
    shot 2-first-image-sent
    if [ ${#images[@]} -gt 1 ]; then
        sleep 4.6
        shot 3-second-image-sending
    fi
    wait_received || echo "  (the detector did not receive the whole update within 60 s)"
    sleep 1
    shot 4-update-done

    emulator_control unplug
    sleep 1.2
    shot 5-unplugged
    emulator_control replug
    sleep 1.2
    shot 6-replugged

    # Escape closes the window (and first any message box that is open).
    for _ in $(seq 5); do
        kill -0 "$app_pid" 2>/dev/null || break
        press Escape
        for _ in $(seq 20); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    done
    ! kill -0 "$app_pid" 2>/dev/null || fail "the updater did not close on Escape"
fi

say "Stopping the emulated detector"
kill -TERM "$emulator_pid" 2>/dev/null || true
wait "$emulator_pid" 2>/dev/null || true
cat "$demo/emulator.log"

say "Comparing what the detector received with the image files"
status=0
i=0
for image in "${images[@]}"; do
    i=$((i + 1))
    expected=$demo/expected-$i.bin
    expected_part "$image" >"$expected"
    received=$(ls "$demo/received"/* 2>/dev/null | sed -n "${i}p")
    if [ -n "$received" ] && cmp -s "$expected" "$received"; then
        echo "  $(basename "$image"): received whole ($(stat -c %s "$received") bytes)"
    else
        echo "  $(basename "$image"): NOT received whole" >&2
        status=1
    fi
done
if [ -d "$demo/screenshots" ] && ls "$demo/screenshots"/*.png >/dev/null 2>&1; then
    echo "Screenshots: build/demo/screenshots/"
fi
[ "$console_status" -eq 0 ] || status=1
[ "$status" -eq 0 ] && echo "Demo passed: every image reached the detector whole."
exit "$status"
