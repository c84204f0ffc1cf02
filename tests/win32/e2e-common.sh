# What the end-to-end scripts of the Windows program share (sourced): a fresh work folder with
# the folders for the samples and the received images, messages that name the run, and Unix
# paths as Windows paths under Wine, and the check that the temp folder is clean again.
#   e2e_begin WORK NAME
e2e_begin() {
    work=$1 e2e_name=$2
    rm -rf "$work"
    mkdir -p "$work/samples" "$work/received"
}
log() { echo "$e2e_name: $*"; }
fail() { echo "$e2e_name: FAILED: $*" >&2; exit 1; }
winpath() { local p; p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); echo "Z:${p//\//\\}"; }
# No unpacked entry of the package $updater is left in the temp folder (needs $wine_run, $pack).
check_temp_clean() {
    local temp_win temp_unix name
    temp_win=$("$wine_run" cmd /c echo %TEMP% | tr -d '\r')
    temp_unix=$("$wine_run" winepath -u "$temp_win" | tr -d '\r')
    while IFS=$'\t' read -r _ _ _ _ name; do
        [ ! -e "$temp_unix/$name" ] || fail "unpacked file '$name' is left in the temp folder"
    done < <("$pack" list "$updater")
}
# A control command to the emulated detector ($emulator): status, quit, unplug, plug.
control() { "$wine_run" "$(winpath "$emulator")" "$1" 2>> "$work/emulator.log"; }
# Starts the emulated detector on the pipe named by $ORVANE_DEVICE_SOCKET, with its report and
# received images in $work and the given options, in a session of its own (so that its whole
# Wine process group can be stopped), and waits until it answers; sets emulator_pid.
#   start_emulator [OPTION ...]
start_emulator() {
    setsid "$wine_run" "$(winpath "$emulator")" --out "$(winpath "$work/received")" \
        --report "$(winpath "$work/report.txt")" "$@" > "$work/emulator.log" 2>&1 &
    emulator_pid=$!
    for _ in $(seq 300); do
        control status > /dev/null 2>&1 && return 0
        kill -0 "$emulator_pid" 2>/dev/null || fail "the emulator ended: $(cat "$work/emulator.log")"
        sleep 0.2
    done
    fail "the emulator does not answer"
}
