#!/usr/bin/env bash
# End-to-end test of the Windows program under Wine, as a user meets it: an update executable
# made with orvane-pack from the real OrvaneUpdate.exe and the emulator's KavoUSB.dll, started
# with the emulated detector (orvane-device-emulator.exe) plugged in, the layout of its update
# mode checked, "Start Update" pressed, every image followed to its completion text, the
# detector unplugged and plugged in again with its control command, the About box opened, in
# mode 3 a log-off with the window open (WM_ENDSESSION must delete the unpacked files), the
# window closed. Afterwards the images that the detector received are compared with the image
# files and the temp folder is checked; screenshots lie in the work folder.
#
#   e2e.sh MODE ORVANE_PACK MAKE_SAMPLES ORVANE_UPDATE_EXE DRIVER_EXE EMULATOR_EXE KAVOUSB_DLL
#          WINE_RUN WORKDIR [--signed | --substituted]
#
# --signed: the update executable is signed after packing, as vendors ship it (osslsigncode
# with a throwaway certificate from openssl); the signature and its digest are checked, and the
# signed file must list and verify like the unsigned one before it runs the update.
# --substituted: signed so, and then a package of someone else's (other texts, a library that
# is no library, other images) grown into the certificate table, which the signature does not
# cover, so that the file ends with it while the signature still verifies. The run must show
# and send the vendor's package, as the signed run does.
#
# Needs an X display (xvfb-run) for Wine.
#
# ORVANE_WINE_UNTOUCHED=1: the prefix has Wine's own fonts at 96 DPI (see wine-prefix.sh), where
# the dialog font is shorter than on Windows: the window must grow to what its controls need.
# ORVANE_WINE_DPI=120|144 with it: the same prefix at that resolution (LogPixels): the window's
# pixel places are scaled by DPI / 96, and no shown control may overlap another.
# ORVANE_E2E_SCENARIO=escape-in-transfer: Start Update by keyboard, then Escape while the first
# image is being sent (the detector is slow): the window closes and the transfer stops.
# ORVANE_E2E_SCENARIO=escape-in-pause, endsession-in-pause: Escape, or a log-off
# (WM_QUERYENDSESSION, WM_ENDSESSION), during the 4000 ms pause after the firmware image, whose
# completion text shows meanwhile: the database image is never begun.
# ORVANE_E2E_SCENARIO=unplug-in-pause: the detector is unplugged during that pause: the window
# takes no presence tick before the database image, whose pipe then cannot be opened ("Can't
# open USB device."); the update does not start again at the firmware image.
set -euo pipefail
mode=$1 pack=$2 make_samples=$3 stub=$4 driver=$5 emulator=$6 kavousb=$7 wine_run=$8
workroot=$9 signed=${10:-}

. "$(dirname "$0")/e2e-common.sh"
e2e_begin "$workroot/mode$mode${signed:+-${signed#--}}" "e2e mode $mode${signed:+ ${signed#--}}"

# The Wine prefix (virtual desktop, dialog font) is prepared by wine-prefix.sh through WINE_RUN.
"$wine_run" cmd /c exit > /dev/null 2>&1 || true
# The resolution the prefix reports: the tuned one sets 100 (see wine-prefix.sh), a fresh one
# keeps 96.
want_kind=tuned dpi=100
if [ -n "${ORVANE_WINE_UNTOUCHED:-}" ]; then
    want_kind=untouched dpi=96
    [ -n "${ORVANE_WINE_DPI:-}" ] && want_kind=untouched-dpi$ORVANE_WINE_DPI dpi=$ORVANE_WINE_DPI
fi
[ "$(cat "$WINEPREFIX/orvane-test-settings" 2>/dev/null)" = "$want_kind" ] ||
    fail "the Wine prefix $WINEPREFIX is not a $want_kind one (delete it to make it anew)"

# --- the update executable -------------------------------------------------------------------
mapfile -t lines < <("$make_samples" "$work/samples" --mode "$mode")
images=()
for line in "${lines[@]}"; do
    role=${line%%$'\t'*} value=${line#*$'\t'}
    case $role in
        image) images+=("$value") ;;
        logo) logo=$value ;;
        codec) codec=$value ;;
    esac
done
[ ${#images[@]} -gt 0 ] || fail "orvane-make-samples gave no images"

# Texts of our own for every slot the test reads, so that each check also shows that the
# language file of the package reached the window.
language="$work/samples/Language.ini"
printf '%s\r\n' "[MAIN]" "1=not this one" "[VOICEMAIN]" \
    "0=E2E Voice only" "1=E2E Firmware and database" "2=E2E Everything" "3=USB port" \
    "4=USB : unplugged" "5=USB : plugged" "6=USB : no library" "7=Information" \
    "8=Version :" "9=Firmware image" "10=Firmware sent" "11=Database image" \
    "12=Database sent" "13=Voice image" "14=Voice sent" "15=Begin" > "$language"
printf '16=Leave' >> "$language"  # the last line has no line end
label=" E2E 1.$mode"

pack_args=(create --stub "$stub" --out "$work/OrvaneUpdate-mode$mode.exe" --mode "$mode")
for image in "${images[@]}"; do pack_args+=(--image "$image"); done
pack_args+=(--library "$kavousb" --file "$codec" --language "$language" --logo "$logo"
            --label "$label")
"$pack" "${pack_args[@]}" > "$work/pack.log" || fail "orvane-pack create"
updater="$work/OrvaneUpdate-mode$mode.exe"

if [ "$signed" = --signed ] || [ "$signed" = --substituted ]; then
    log "signing the update executable"
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=OrvaneUpdate e2e signer" \
        -keyout "$work/key.pem" -out "$work/cert.pem" 2> "$work/sign.log" || fail "openssl req"
    osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n OrvaneUpdate \
        -in "$updater" -out "$work/OrvaneUpdate-mode$mode-signed.exe" >> "$work/sign.log" 2>&1 ||
        fail "osslsigncode sign: $(cat "$work/sign.log")"
    osslsigncode verify -CAfile "$work/cert.pem" -in "$work/OrvaneUpdate-mode$mode-signed.exe" \
        > "$work/verify.log" 2>&1 || fail "osslsigncode verify: $(cat "$work/verify.log")"
    current=$(sed -n 's/^Current message digest *: *//p' "$work/verify.log")
    calculated=$(sed -n 's/^Calculated message digest *: *//p' "$work/verify.log")
    [ -n "$current" ] && [ "$current" = "$calculated" ] ||
        fail "message digest: current '$current', calculated '$calculated'"
    grep -q '^Signature verification: ok' "$work/verify.log" || fail "signature not verified"
    ! tail -c 10 "$work/OrvaneUpdate-mode$mode-signed.exe" | cmp -s - <(printf '!TORV_SFX!') ||
        fail "the signature did not land behind the package"
    cmp -s <("$pack" list "$updater") <("$pack" list "$work/OrvaneUpdate-mode$mode-signed.exe") ||
        fail "the signed file lists differently"
    "$pack" verify "$work/OrvaneUpdate-mode$mode-signed.exe" > "$work/verify-pack.log" ||
        fail "orvane-pack verify of the signed file: $(cat "$work/verify-pack.log")"
    updater="$work/OrvaneUpdate-mode$mode-signed.exe"
    log "signed: $(stat -c %s "$updater") bytes, digest $current"
fi

# A 32-bit little-endian value read at an offset of a file, and written there.
get32() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
put32() {
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($2 & 255)) $(($2 >> 8 & 255)) \
        $(($2 >> 16 & 255)) $(($2 >> 24 & 255)))" |
        dd of="$1" bs=1 seek="$3" conv=notrunc status=none
}

if [ "$signed" = --substituted ]; then
    log "growing someone else's package into the certificate table"
    signed_file=$updater
    lfanew=$(get32 "$signed_file" 60)
    # PE32: the optional header after the signature and the COFF header, the security entry
    # (data directory 4) at 96 + 4 * 8 in it.
    security=$((lfanew + 4 + 20 + 96 + 4 * 8))
    table=$(get32 "$signed_file" "$security")
    size=$(stat -c %s "$signed_file")
    [ $((table + $(get32 "$signed_file" $((security + 4))))) -eq "$size" ] ||
        fail "the certificate table does not end the signed file"
    other="$work/other"
    mkdir -p "$other"
    printf '%s\r\n' "[VOICEMAIN]" "0=Someone else's" "1=Someone else's" "2=Someone else's" \
        "8=Version of someone else :" "15=Install" > "$other/Language.ini"
    printf 'no library at all' > "$other/KavoUSB.dll"
    other_args=(--mode "$mode")
    for i in "${!images[@]}"; do
        { printf '$\001'; head -c 3000 /dev/zero | tr '\0' "$i"; } > "$other/image$i.hdr"
        other_args+=(--image "$other/image$i.hdr")
    done
    other_args+=(--library "$other/KavoUSB.dll" --language "$other/Language.ini" --logo "$logo"
                 --label " Someone else 6.6" --no-checks)
    # The package's length does not depend on where it lies: made once to learn it, then again
    # behind the zero bytes that keep the grown table a multiple of 8 long.
    "$pack" create --stub "$signed_file" --out "$other/probe.exe" "${other_args[@]}" \
        > "$other/pack.log" 2>&1 || fail "orvane-pack create (someone else's): $(cat "$other/pack.log")"
    length=$(($(stat -c %s "$other/probe.exe") - size))
    padding=$(((8 - (size + length - table) % 8) % 8))
    { cat "$signed_file"; head -c "$padding" /dev/zero; } > "$other/stub.exe"
    substituted="$work/OrvaneUpdate-mode$mode-substituted.exe"
    "$pack" create --stub "$other/stub.exe" --out "$substituted" "${other_args[@]}" \
        >> "$other/pack.log" 2>&1 || fail "orvane-pack create (someone else's): $(cat "$other/pack.log")"
    grown=$(($(stat -c %s "$substituted") - table))
    [ $((grown % 8)) -eq 0 ] || fail "the grown table is $grown bytes long"
    put32 "$substituted" "$grown" "$table"                   # WIN_CERTIFICATE.dwLength
    put32 "$substituted" "$grown" $((security + 4))          # the security entry's size
    tail -c 10 "$substituted" | cmp -s - <(printf '!TORV_SFX!') ||
        fail "the substituted file does not end with the magic"
    osslsigncode verify -CAfile "$work/cert.pem" -in "$substituted" > "$work/verify-substituted.log" 2>&1 ||
        fail "the substitution broke the signature: $(cat "$work/verify-substituted.log")"
    grep -q '^Signature verification: ok' "$work/verify-substituted.log" ||
        fail "the substitution broke the signature"
    cmp -s <("$pack" list "$signed_file") <("$pack" list "$substituted") ||
        fail "orvane-pack lists someone else's package"
    "$pack" verify "$substituted" > "$work/verify-pack-substituted.log" ||
        fail "orvane-pack verify of the substituted file: $(cat "$work/verify-pack-substituted.log")"
    updater=$substituted
    log "substituted: $(stat -c %s "$updater") bytes, the signature still verifies"
fi

case $mode in
    3) title="E2E Voice only" ;;
    4) title="E2E Firmware and database" ;;
    5) title="E2E Everything" ;;
esac

untouched=${ORVANE_WINE_UNTOUCHED:-}
scenario=${ORVANE_E2E_SCENARIO:-whole}
emulator_args=()
[ "$scenario" = escape-in-transfer ] && emulator_args=(--slow 100)

# --- the emulated detector ---------------------------------------------------------------------
# A pipe name of this run's own, so that nothing else under Wine reaches this detector. The
# variable passes through Wine to the detector, the updater and the control commands alike.
export ORVANE_DEVICE_SOCKET="\\\\.\\pipe\\orvane-e2e-mode$mode-$$"
start_emulator ${emulator_args[@]+"${emulator_args[@]}"}
[ "$(control status)" = "plugged transfers=0" ] || fail "the emulator does not answer"
log "emulator ready at $ORVANE_DEVICE_SOCKET"

# --- run ---------------------------------------------------------------------------------------
# In a process group of its own, so that a failed run can end the updater and nothing else.
setsid "$wine_run" "$(winpath "$updater")" > "$work/updater.log" 2>&1 &
updater_pid=$!
cleanup() {
    kill -- "-$updater_pid" 2>/dev/null || true
    control quit > /dev/null 2>&1 || kill -- "-$emulator_pid" 2>/dev/null || true
}
trap cleanup EXIT

drive() { "$wine_run" "$(winpath "$driver")" --timeout 60000 window "$title" "$@" \
              >> "$work/driver.log" 2>&1 || { cat "$work/driver.log" >&2; fail "driver: $*"; }; }
# The X screen may be larger than the prefix's virtual desktop, which Wine puts at its top-left
# corner: the screenshot is the desktop.
desktop=$(cat "$WINEPREFIX/orvane-test-desktop" 2>/dev/null || echo 1024x768)
shot() {
    import -window root -crop "$desktop+0+0" +repage "$work/$1.png" || fail "screenshot $1"
    log "screenshot $work/$1.png"
}
# Waits until the detector has reported N transfers (each ends when the updater closes the pipe),
# stops it and reads its report lines into `reports`.
stop_emulator_after() {
    for _ in $(seq 100); do
        [ "$(grep -c '^transfer ' "$work/report.txt" 2>/dev/null)" -ge "$1" ] && break
        sleep 0.1
    done
    control quit > /dev/null || fail "the emulator does not stop"
    wait "$emulator_pid" || fail "the emulator ended with status $?"
    trap - EXIT
    mapfile -t reports < <(grep '^transfer ' "$work/report.txt" || true)
}

log "start-up: texts from the package's language file, the bars at 0 of 0..100"
drive title "$title" text 1 Leave text 1010 Begin text 1003 "USB port" text 1013 Information \
    text 1005 "Version :$label" text 1000 "USB : plugged" visible 1007 0 \
    range 1009 0 100 pos 1009 0 range 1008 0 100 pos 1008 0 range 1004 0 100 pos 1004 0 \
    enabled 1010 1 enabled 1 1

log "layout of the progress area (places at 96 DPI, scaled to $dpi)"
case $mode in
    3) drive dpi "$dpi" visible 1001 1 visible 1004 1 visible 1011 0 visible 1009 0 visible 1002 0 \
             visible 1008 0 place 1001 12 488 ow 20 place 1004 12 510 ow 17 ;;
    4) drive dpi "$dpi" visible 1011 1 visible 1009 1 visible 1002 1 visible 1008 1 visible 1001 0 \
             visible 1004 0 place 1011 12 488 w 20 place 1009 12 510 w 17 \
             place 1002 12 532 w 17 place 1008 12 554 w 17 ;;
    5) drive dpi "$dpi" visible 1011 1 visible 1009 1 visible 1002 1 visible 1008 1 visible 1001 1 \
             visible 1004 1 ;;
esac
# Nothing is cut off and nothing lies over anything else: every shown control lies inside the
# client area and apart from the others (but for what a group box holds), the screen shows
# the right and bottom edges of the bars, buttons and group boxes there. The logo is painted
# from the client area's top-left corner: with the dialog font of Windows it ends above the
# group boxes; with a shorter one the boxes' top lines and titles are drawn over its lowest
# rows, and the texts inside the boxes still start below it.
logo_height=$(od -An -t d4 -j 22 -N 4 "$logo" | tr -d ' ')
logo_height=${logo_height#-}  # a top-down bitmap has a negative height
case $mode in
    3) shown=(1001 1004) bars=(1004) ;;
    4) shown=(1011 1009 1002 1008) bars=(1009 1008) ;;
    5) shown=(1011 1009 1002 1008 1001 1004) bars=(1009 1008 1004) ;;
esac
inside=()
for id in 1 1010 1003 1013 1000 1005 "${shown[@]}"; do inside+=(inside "$id"); done
for id in 1 1010 1003 1013 "${bars[@]}"; do inside+=(painted "$id"); done
if [ -n "$untouched" ]; then
    inside+=(below 1005 "$logo_height" below 1000 "$logo_height")
else
    inside+=(below 1003 "$logo_height" below 1013 "$logo_height")
fi
drive client apart "${inside[@]}"
shot "mode$mode-ready"

# The end of a scenario whose window is gone: the updater has ended, the detector received one
# transfer, which the updater closed, of the given length check (ok or MISMATCH), and the temp
# folder is clean.
end_with_one_transfer() {
    wait "$updater_pid" || fail "the updater ended with status $?"
    stop_emulator_after 1
    [ ${#reports[@]} -eq 1 ] || fail "the detector reports ${#reports[@]} transfers, not 1"
    [[ ${reports[0]} == "transfer 1 end=closed "* && ${reports[0]} == *" length=$1 "* ]] ||
        fail "transfer 1: ${reports[0]}"
    check_temp_clean
    log "passed"
    exit 0
}

if [ "$scenario" = escape-in-transfer ]; then
    log "Start Update by keyboard, Escape during the transfer"
    # Tab to Start Update, Enter presses it; it is disabled and hands the focus to Exit, so
    # Escape still reaches the window while the first image is on its way.
    drive focus 1 key tab focus 1010 key enter focus 1 posabove 1009 0 enabled 1010 0 \
        key escape gone
    # The updater stopped the worker and closed the pipe before the image was whole.
    end_with_one_transfer MISMATCH
fi

if [ "$scenario" = escape-in-pause ] || [ "$scenario" = endsession-in-pause ]; then
    log "Start Update, then $scenario"
    drive click 1010 focus 1 pos 1009 100 text 1011 "Firmware sent"
    if [ "$scenario" = escape-in-pause ]; then
        drive key escape gone
    else
        # The log-off ends the pause at once and deletes the unpacked files; the window stays
        # until it is closed (Windows would end the process instead).
        drive endsession
        check_temp_clean
        drive pos 1008 0 close
    fi
    end_with_one_transfer ok
fi

if [ "$scenario" = unplug-in-pause ]; then
    log "Start Update, then the detector unplugged during the pause"
    drive click 1010 focus 1 pos 1009 100 text 1011 "Firmware sent"
    [[ "$(control unplug)" == "unplugged transfers="* ]] || fail "unplug"
    drive message Error "Can't open USB device." pos 1009 100 pos 1008 0 \
        text 1000 "USB : unplugged" enabled 1010 1 close
    end_with_one_transfer ok
fi

# Start Update is pressed a different way in each run: Tab then Enter, a click, Tab then Space.
# Each time the button had the focus when it was disabled, and the focus is on Exit after.
log "Start Update"
case $mode in
    3) drive focus 1 key tab focus 1010 key enter focus 1 pos 1004 100 enabled 1010 1 focus 1 ;;
    4) drive click 1010 focus 1 pos 1009 100 text 1011 "Firmware sent" pos 1008 100 \
             text 1002 "Database sent" enabled 1010 1 text 1001 "Voice image" focus 1 ;;
    5) drive key tab focus 1010 key space focus 1 pos 1009 100 text 1011 "Firmware sent" \
             pos 1008 100 text 1002 "Database sent" pos 1004 100 text 1001 "Voice sent" \
             enabled 1010 1 focus 1 ;;
esac
shot "mode$mode-done"

log "unplugged: Start Update is refused, and plugged in again"
[[ "$(control unplug)" == "unplugged transfers="* ]] || fail "unplug"
drive text 1000 "USB : unplugged" enabled 1010 1 click 1010 \
    message OrvaneUpdate 'USB disconnect!\n\nCheck USB!' enabled 1010 1
[[ "$(control plug)" == "plugged transfers="* ]] || fail "plug"
drive text 1000 "USB : plugged"

log "About box from the system menu"
# (Wine keeps a window's menus inside its own process, so the driver cannot read the items; the
# command that the item sends is what is checked here.)
drive about "OrvaneUpdate Version 1.0" text 1000 "USB : plugged"

if [ "$mode" = 3 ]; then
    log "log-off with the window open: WM_ENDSESSION deletes the unpacked files"
    drive endsession text 1000 "USB : no library"
    check_temp_clean
fi

# Each run ends the window another way: Escape, Enter (Exit is the default button), Exit.
case $mode in
    3) log "Escape"; drive key escape gone ;;
    4) log "Exit"; drive close ;;
    5) log "Enter"; drive key enter gone ;;
esac
wait "$updater_pid" || fail "the updater ended with status $?"

stop_emulator_after ${#images[@]}

# --- what the device received ----------------------------------------------------------------
[ ${#reports[@]} -eq ${#images[@]} ] ||
    fail "the detector reports ${#reports[@]} transfers for ${#images[@]} images"
for i in "${!images[@]}"; do
    n=$((i + 1))
    report=${reports[$i]}
    [[ $report == "transfer $n end=closed "* && $report == *" length=ok "* ]] ||
        fail "transfer $n: $report"
    got=$(printf '%s/transfer-%03d.bin' "$work/received" "$n")
    [ -f "$got" ] || fail "image $n (${images[$i]}) never reached the device"
    # The header command (the first 20 bytes), then everything from byte 1024 on.
    { head -c 20 "${images[$i]}"; tail -c +1025 "${images[$i]}"; } | cmp -s - "$got" ||
        fail "image $n arrived changed: $(stat -c %s "$got") bytes"
done
[ "$(find "$work/received" -type f | wc -l)" -eq ${#images[@]} ] ||
    fail "more images than the mode sends"

# --- the temp folder is clean again ----------------------------------------------------------
check_temp_clean
log "passed"
