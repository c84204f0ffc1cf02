#!/usr/bin/env bash
# End-to-end tests of the Windows program under Wine against devices and drivers that misbehave:
# an update executable made with orvane-pack from the real OrvaneUpdate.exe, driven with the
# test driver, in one of these cases:
#   short    a driver whose handle does not wait, so that a write the device is not ready for
#            moves nothing (the emulator's library with ORVANE_DEVICE_NO_WAIT=1): the image
#            must arrive whole and be called completed
#   unplug   the emulated detector pulled out in the last 32 KiB of the image: "USB download
#            failed!" and no completion text
#   stall    a device that never reads its pipe (the misbehaving library): closing the window
#            must end the program within the bound, with the unpacked files gone
#   stall-emulator  the emulated detector stops reading after 20,000 bytes: the same
#   dropped-file  started with a path on its command line, as when a file is dropped on it: the
#            window opens all the same, the image arrives whole, and the history's start line
#            counts the argument without naming it
#   second-copy  two copies started together: one ends at once (exit 0), and the other's
#            window stays; a start with --console ends with exit 2 and says why; with the
#            window minimised, another start restores it and brings it to the front; the
#            window's update then completes, its files all in place
#
#   e2e-faults.sh CASE ORVANE_PACK MAKE_SAMPLES ORVANE_UPDATE_EXE DRIVER_EXE EMULATOR_EXE
#                 EMULATOR_KAVOUSB MISBEHAVING_KAVOUSB WINE_RUN WORKDIR
#
# Needs an X display (xvfb-run) for Wine.
set -euo pipefail
case=$1 pack=$2 make_samples=$3 stub=$4 driver=$5 emulator=$6 emulator_dll=$7
misbehaving_dll=$8 wine_run=$9 workroot=${10}

. "$(dirname "$0")/e2e-common.sh"
e2e_begin "$workroot/faults-$case" "e2e $case"

# How long the program may take to end after its window closed; the bound it keeps is 2 s, this
# only tells a slow machine from a program that does not end.
end_guard_s=5
# The voice image's data part is 199,680 bytes; the detector is pulled out 16 KiB before its end.
unplug_after=183296

# --- the update executable: mode 3, the voice image ------------------------------------------
mapfile -t lines < <("$make_samples" "$work/samples" --mode 3)
for line in "${lines[@]}"; do
    role=${line%%$'\t'*} value=${line#*$'\t'}
    case $role in
        image) image=$value ;;
        logo) logo=$value ;;
    esac
done
language="$work/samples/Language.ini"
printf '%s\r\n' "[VOICEMAIN]" "0=E2E Faults" "4=USB : unplugged" "5=USB : plugged" \
    "13=Voice image" "14=Voice sent" > "$language"
case $case in
    stall) library=$misbehaving_dll ;;
    short | unplug | stall-emulator | dropped-file | second-copy) library=$emulator_dll ;;
    *) fail "unknown case" ;;
esac
updater="$work/OrvaneUpdate-$case.exe"
"$pack" create --stub "$stub" --out "$updater" --mode 3 --image "$image" --library "$library" \
    --language "$language" --logo "$logo" --label " E2E" > "$work/pack.log" || fail "orvane-pack"

# --- the device ----------------------------------------------------------------------------------
export WINEDEBUG=-all
emulator_pid=
case $case in
    stall)
        export ORVANE_FAKE_DEVICE=present ORVANE_FAKE_DRIVER=$case ;;
    short | unplug | stall-emulator | dropped-file | second-copy)
        export ORVANE_DEVICE_SOCKET="\\\\.\\pipe\\orvane-e2e-$case-$$"
        fault=()
        [ "$case" = short ] && export ORVANE_DEVICE_NO_WAIT=1
        [ "$case" = unplug ] && fault=(--unplug-after "$unplug_after")
        [ "$case" = stall-emulator ] && fault=(--stall-after 20000)
        start_emulator ${fault[@]+"${fault[@]}"} ;;
esac
# The variables pass through Wine to the updater and its library.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

args=()
[ "$case" = dropped-file ] && args=('C:\some\file')
setsid "$wine_run" "$(winpath "$updater")" ${args[@]+"${args[@]}"} > "$work/updater.log" 2>&1 &
updater_pid=$!
second_pid=
if [ "$case" = second-copy ]; then
    setsid "$wine_run" "$(winpath "$updater")" > "$work/second.log" 2>&1 &
    second_pid=$!
fi
cleanup() {
    kill -- "-$updater_pid" 2>/dev/null || true
    [ -z "$second_pid" ] || kill -- "-$second_pid" 2>/dev/null || true
    if [ -n "$emulator_pid" ]; then
        control quit > /dev/null 2>&1 || kill -- "-$emulator_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT
drive() { "$wine_run" "$(winpath "$driver")" --timeout 60000 window "E2E Faults" "$@" \
              >> "$work/driver.log" 2>&1 || { cat "$work/driver.log" >&2; fail "driver: $*"; }; }

# Waits until the process ends, within the guard; its exit status in `status`.
#   wait_end PID
wait_end() {
    for _ in $(seq 600); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$1" 2>/dev/null && fail "process $1 still runs after 60 s"
    status=0
    wait "$1" || status=$?
}

if [ "$case" = second-copy ]; then
    log "two copies started together: one of them ends, the other one's window stays"
    ended=
    for _ in $(seq 600); do
        kill -0 "$updater_pid" 2>/dev/null || { ended=$updater_pid; break; }
        kill -0 "$second_pid" 2>/dev/null || { ended=$second_pid; break; }
        sleep 0.1
    done
    [ -n "$ended" ] || fail "neither copy ended"
    # The one left runs the update; the test follows it under the name of the first.
    [ "$ended" = "$second_pid" ] || { updater_pid=$second_pid; }
    second_pid=
    wait_end "$ended"
    [ "$status" -eq 0 ] || fail "the copy that gave way ended with status $status"
    kill -0 "$updater_pid" 2>/dev/null || fail "both copies ended"
    drive text 1000 "USB : plugged"

    log "a start with --console while the window runs: exit 2, and why"
    status=0
    "$wine_run" "$(winpath "$updater")" --console --wait 1 > "$work/console.out" \
        2> "$work/console.err" || status=$?
    [ "$status" -eq 2 ] || fail "--console beside a running update ended with status $status"
    grep -q "^OrvaneUpdate: Another update is running\." "$work/console.err" ||
        fail "--console did not say why: $(cat "$work/console.err")"

    log "the window minimised: another start restores it and brings it to the front"
    drive minimise
    "$wine_run" "$(winpath "$updater")" > "$work/third.log" 2>&1 ||
        fail "the third start ended with status $?"
    drive front
fi

drive text 1000 "USB : plugged" enabled 1010 1
case $case in
    dropped-file | second-copy)
        log "Start Update: the voice image arrives whole"
        drive click 1010 pos 1004 100 text 1001 "Voice sent" enabled 1010 1 close ;;
    short)
        log "Start Update: the voice image must arrive whole through the short writes"
        drive click 1010 pos 1004 100 text 1001 "Voice sent" enabled 1010 1 close ;;
    unplug)
        log "Start Update: pulled out in the last 32 KiB"
        drive click 1010 message OrvaneUpdate 'USB download failed!\n\nCheck USB!' \
            text 1001 "Voice image" close ;;
    stall | stall-emulator)
        log "Start Update, then the window closed while the device takes nothing"
        drive click 1010
        sleep 2
        drive print 1001
        if tail -n 2 "$work/driver.log" | grep -q 'Voice sent'; then
            fail "the stalled transfer was called completed"
        fi
        drive key escape gone ;;
esac
closed=$SECONDS
ended=
for _ in $(seq $((end_guard_s * 10))); do
    kill -0 "$updater_pid" 2>/dev/null || { ended=yes; break; }
    sleep 0.1
done
[ -n "$ended" ] || fail "the program still runs ${end_guard_s} s after its window closed"
wait "$updater_pid" || fail "the updater ended with status $?"
log "the program ended within $((SECONDS - closed)) s of the close"

# --- what the device received ----------------------------------------------------------------
case $case in
    short | unplug | stall-emulator | dropped-file | second-copy)
        for _ in $(seq 100); do
            grep -q '^transfer ' "$work/report.txt" 2>/dev/null && break
            sleep 0.1
        done
        report=$(grep '^transfer 1 ' "$work/report.txt" || true)
        log "detector: $report"
        control quit > /dev/null || fail "the emulator does not stop"
        wait "$emulator_pid" || true
        emulator_pid=
        ;;
esac
case $case in
    short | dropped-file | second-copy)
        [[ $report == "transfer 1 end=closed "* && $report == *" length=ok "* ]] ||
            fail "the image did not arrive whole: $report"
        { head -c 20 "$image"; tail -c +1025 "$image"; } |
            cmp -s - "$work/received/transfer-001.bin" || fail "the image arrived changed" ;;
    unplug | stall-emulator)
        [[ $report == *" length=MISMATCH "* ]] || fail "the detector got the whole image: $report"
        if [ "$case" = stall-emulator ]; then
            [[ $report == "transfer 1 end=closed "* ]] || fail "the pipe was not closed: $report"
        fi ;;
esac

if [ "$case" = dropped-file ]; then
    appdata=$("$wine_run" cmd /c echo %LOCALAPPDATA% | tr -d '\r')
    history=$("$wine_run" winepath -u "$appdata\OrvaneUpdate\history.log" | tr -d '\r')
    start_line=$(grep -a '\] start: ' "$history" | tail -n 1 | tr -d '\r')
    log "history: $start_line"
    [[ $start_line == *"; temp folder ready; 1 argument ignored" ]] ||
        fail "the start line does not count the ignored argument: $start_line"
    ! grep -aqF 'some\file' "$history" || fail "the history names the ignored argument"
fi
check_temp_clean
log "passed"
