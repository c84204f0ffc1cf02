#!/usr/bin/env bash
# End-to-end test of the Windows program's --console mode under Wine: an update executable made
# with orvane-pack from the real OrvaneUpdate.exe and the emulator's KavoUSB.dll, run from a
# script with the emulated detector (orvane-device-emulator.exe), its output, exit code, what
# the detector received and the temp folder checked afterwards.
#
#   console_e2e.sh CASE ORVANE_PACK MAKE_SAMPLES ORVANE_UPDATE_EXE EMULATOR_EXE KAVOUSB_DLL
#                  WINE_RUN WORKDIR
#
# CASE: mode4, mode5   a whole update: exit 0, every image received byte for byte
#       unplug         the detector is pulled out half-way through the firmware image: exit 1,
#                      nothing more is sent
#       nodevice       the detector is unplugged and --wait 2 is given: exit 3
#       ctrlc          Ctrl+C (Wine turns SIGINT into the console's Ctrl+C event) during the
#                      firmware image: exit 130
#       pausestop      Ctrl+C 1 s into the pause after the firmware image: exit 130 at once,
#                      and the database image is never begun
#       stall          mode 3; the detector stops reading after 100,000 bytes and
#                      --stall-timeout 2 is given: "USB download failed!", exit 1
#       unpackstop     the firmware image is 512 MiB (of zeros, a small package): Ctrl+C while
#                      the start-up unpacks it ends the unpacking between two blocks: exit
#                      130, one end line, by the signal, and nothing of it is left
# Every case also checks the run's history lines (--log, and the user's history in
# %LOCALAPPDATA%\OrvaneUpdate).
set -euo pipefail
case_name=$1 pack=$2 make_samples=$3 stub=$4 emulator=$5 kavousb=$6 wine_run=$7 workroot=$8

. "$(dirname "$0")/e2e-common.sh"
work="$workroot/console-$case_name"
rm -rf "$work"
mkdir -p "$work/received"
log() { echo "console e2e $case_name: $*"; }
fail() {
    echo "console e2e $case_name: FAILED: $*" >&2
    for f in out.txt err.txt emulator.log; do
        [ -f "$work/$f" ] && { echo "--- $f" >&2; cat "$work/$f" >&2; }
    done
    exit 1
}

run_log="$work/run.log"
mode=4 emulator_options=() updater_options=(--console --log "$(winpath "$run_log")") want_exit=0
want_images=2
case $case_name in
    mode4) ;;
    mode5) mode=5 want_images=3 ;;
    unplug) want_exit=1 want_images=1 ;;  # the option needs the image's size: below
    nodevice) emulator_options=(--unplugged) updater_options+=(--wait 2) want_exit=3
              want_images=0 ;;
    ctrlc) emulator_options=(--slow 20) want_exit=130 want_images=1 ;;
    pausestop) want_exit=130 want_images=1 ;;
    stall) mode=3 emulator_options=(--stall-after 100000) updater_options+=(--stall-timeout 2)
           want_exit=1 want_images=1 ;;
    unpackstop) want_exit=130 want_images=0 ;;
    *) echo "console e2e: unknown case '$case_name'" >&2; exit 2 ;;
esac

# --- the update executable -------------------------------------------------------------------
images=()
while IFS=$'\t' read -r role value; do
    case $role in
        image) images+=("$value") ;;
        codec) codec=$value ;;
        language) language=$value ;;
        logo) logo=$value ;;
        label) label=$value ;;
    esac
done < <("$make_samples" "$work/samples" --mode "$mode")
if [ "$case_name" = unpackstop ]; then
    # A sparse file: only its first bytes take room here, and they compress to little.
    long_image="$work/samples/LONG_FW.hdr"
    printf '$\001' > "$long_image"
    truncate -s $((512 << 20)) "$long_image"
    images[0]=$long_image
fi
updater="$work/OrvaneUpdate-mode$mode.exe"
pack_args=(create --stub "$stub" --out "$updater" --mode "$mode")
for image in "${images[@]}"; do pack_args+=(--image "$image"); done
pack_args+=(--library "$kavousb" --file "$codec" --language "$language" --logo "$logo"
            --label "$label")
# The long image is zeros, no image of the detector's (no header can record 512 MiB): the
# image checks would refuse it.
[ "$case_name" = unpackstop ] && pack_args+=(--no-checks)
"$pack" "${pack_args[@]}" > "$work/pack.log" || fail "orvane-pack create"
if [ "$case_name" = unplug ]; then
    emulator_options=(--unplug-after $(( $(stat -c %s "${images[0]}") / 2 )))
fi

# --- the emulated detector ---------------------------------------------------------------------
export ORVANE_DEVICE_SOCKET="\\\\.\\pipe\\orvane-console-$case_name-$$"
start_emulator ${emulator_options[@]+"${emulator_options[@]}"}

# --- run ---------------------------------------------------------------------------------------
setsid "$wine_run" "$(winpath "$updater")" "${updater_options[@]}" \
    > "$work/out.txt" 2> "$work/err.txt" &
updater_pid=$!
cleanup() {
    kill -- "-$updater_pid" 2>/dev/null || true
    control quit > /dev/null 2>&1 || kill -- "-$emulator_pid" 2>/dev/null || true
}
trap cleanup EXIT
started=$SECONDS

# The Windows process under Wine (the shell's child is Wine's loader).
exe_process() {
    pgrep -g "$updater_pid" -f "OrvaneUpdate-mode$mode.exe" | grep -v "^$updater_pid$" |
        head -n 1 || true
}
now_ms() { date +%s%3N; }
first="$work/received/transfer-001.bin"
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }

if [ "$case_name" = ctrlc ]; then
    # Ctrl+C once the first image is under way (its bytes reach the detector; the output
    # itself arrives only at the end, through wine-run.sh's filter): the Windows process under
    # Wine gets SIGINT.
    for _ in $(seq 300); do
        [ "$(size_of "$first")" -gt 10000 ] && break
        sleep 0.1
    done
    [ "$(size_of "$first")" -gt 10000 ] || fail "no transfer to stop"
    exe_pid=$(exe_process)
    [ -n "$exe_pid" ] || fail "the updater's process is not found"
    kill -INT "$exe_pid"
fi

if [ "$case_name" = unpackstop ]; then
    # Ctrl+C once the start-up has written part of the long entry into the temp folder.
    temp_unix=$("$wine_run" winepath -u "$("$wine_run" cmd /c echo %TEMP% | tr -d '\r')" |
                tr -d '\r')
    for _ in $(seq 1200); do
        [ "$(size_of "$temp_unix/LONG_FW.hdr")" -gt $((8 << 20)) ] && break
        sleep 0.02
    done
    [ "$(size_of "$temp_unix/LONG_FW.hdr")" -gt $((8 << 20)) ] || fail "no unpacking to stop"
    exe_pid=$(exe_process)
    [ -n "$exe_pid" ] || fail "the updater's process is not found"
    kill -INT "$exe_pid"
    signalled=$(now_ms)
    signalled_where="inside the unpacking of a 512 MiB entry"
fi

if [ "$case_name" = pausestop ]; then
    # The firmware image has arrived whole: the updater pauses 4000 ms before the next one.
    whole=$(( 20 + $(stat -c %s "${images[0]}") - 1024 ))
    for _ in $(seq 600); do [ "$(size_of "$first")" -ge "$whole" ] && break; sleep 0.1; done
    [ "$(size_of "$first")" -ge "$whole" ] || fail "the firmware image did not arrive"
    sleep 1
    exe_pid=$(exe_process)
    [ -n "$exe_pid" ] || fail "the updater's process is not found"
    kill -INT "$exe_pid"
    signalled=$(now_ms)
    signalled_where="in the pause"
fi
if [ "$case_name" = stall ]; then
    for _ in $(seq 600); do [ "$(size_of "$first")" -ge 100020 ] && break; sleep 0.1; done
    [ "$(size_of "$first")" -ge 100020 ] || fail "the detector did not get to its stall"
    stalled=$(now_ms)
fi

# A hang guard only.
for _ in $(seq 1200); do kill -0 "$updater_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$updater_pid" 2>/dev/null && fail "the updater did not end within 120 s"
status=0
wait "$updater_pid" || status=$?
log "exit code $status after $((SECONDS - started)) s"
[ -n "${signalled:-}" ] && log "ended $(( $(now_ms) - signalled )) ms after Ctrl+C $signalled_where"
[ -n "${stalled:-}" ] &&
    log "ended $(( $(now_ms) - stalled )) ms after the detector stopped reading"
[ "$status" -eq "$want_exit" ] || fail "exit code $status, not $want_exit"

# stderr comes straight from Wine, with the carriage returns of a Windows program.
err_line() { tr -d '\r' < "$work/err.txt" | grep -qx "$1"; }
case $case_name in
    mode4|mode5)
        [ ! -s "$work/err.txt" ] || fail "messages on stderr"
        grep -q ': 100%$' "$work/out.txt" || fail "no progress lines" ;;
    unplug) err_line 'USB download failed!' || fail "no failure message" ;;
    nodevice) err_line 'USB disconnect!' || fail "no device message" ;;
    ctrlc | pausestop | unpackstop) err_line 'Stopped: .*' || fail "no word of the stop" ;;
    stall) err_line 'USB download failed!' || fail "no failure message" ;;
esac

# Every transfer has ended at the detector before it is stopped.
for _ in $(seq 100); do
    [ "$(grep -c '^transfer ' "$work/report.txt" 2>/dev/null || true)" -ge "$want_images" ] && break
    sleep 0.1
done
control quit > /dev/null || fail "the emulator does not stop"
wait "$emulator_pid" || fail "the emulator ended with status $?"
trap - EXIT

# --- the history of the run --------------------------------------------------------------------
# Its lines end in CR LF, as Windows' text files do.
history_has() { tr -d '\r' < "$run_log" | grep -q -- "$1" || fail "no history line with '$1'"; }
history_has '] start: OrvaneUpdate .*; mode '"$mode"'; temp folder ready$'
history_has "] result: exit $want_exit "
case $case_name in
    mode4|mode5) history_has "] image $want_images finished: .*; completed$" ;;
    unplug) history_has '] image 1 finished: .*; failed: the device was unplugged$' ;;
    nodevice) history_has '] USB status: not connected$' ;;
    ctrlc) history_has '] image 1 finished: .*; stopped: ' ;;
    pausestop) history_has '] image 1 finished: .*; completed$' ;;
    unpackstop)
        history_has '] end: by signal; clean-up: '
        # The program's own end, not the watchdog's, and only one of them.
        ends=$(tr -d '\r' < "$run_log" | grep -c '] end: ' || true)
        [ "$ends" -eq 1 ] || fail "$ends end lines" ;;
    stall) history_has '] image 1 finished: .*; failed: the device stopped taking bytes (stall)$' ;;
esac
# The same lines went to the user's own history.
local_app=$("$wine_run" cmd /c echo %LOCALAPPDATA% | tr -d '\r')
user_history="$("$wine_run" winepath -u "$local_app" | tr -d '\r')/OrvaneUpdate/history.log"
while IFS= read -r line; do
    tr -d '\r' < "$user_history" | grep -qxF -- "$line" || fail "the user's history lacks: $line"
done < <(tr -d '\r' < "$run_log")

# --- what the device received ----------------------------------------------------------------
mapfile -t reports < <(grep '^transfer ' "$work/report.txt" 2>/dev/null || true)
[ ${#reports[@]} -eq "$want_images" ] ||
    fail "the detector reports ${#reports[@]} transfers, not $want_images"
for i in "${!reports[@]}"; do
    n=$((i + 1))
    got=$(printf '%s/transfer-%03d.bin' "$work/received" "$n")
    expected() { head -c 20 "${images[$i]}"; tail -c +1025 "${images[$i]}"; }
    if [ "$want_exit" -eq 0 ] || [ "$case_name" = pausestop ]; then
        [[ ${reports[$i]} == *" length=ok "* ]] || fail "transfer $n: ${reports[$i]}"
        expected | cmp -s - "$got" || fail "image $n arrived changed"
    else
        # Broken off: what arrived is the start of the image and no more.
        [[ ${reports[$i]} != *" length=ok "* ]] || fail "transfer $n was not broken off"
        size=$(stat -c %s "$got")
        cmp -s <(expected | head -c "$size") "$got" || fail "image $n arrived changed"
    fi
done

# --- the temp folder is clean again ----------------------------------------------------------
check_temp_clean
log "passed"
