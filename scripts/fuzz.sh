#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs them all at once, side by side.
#   scripts/fuzz.sh [SECONDS]          every target for SECONDS (default 60)
#   scripts/fuzz.sh --long [SECONDS]   every target for SECONDS (default 3600: an hour)
# One process a target: libFuzzer's workers (-fork) ran each target slower on a shared machine,
# restarting and merging their jobs.
# A target's dictionary of tokens, fuzz/NAME.dict, is given to it when there is one. Each
# target's line gives the inputs it ran, its rate, and that rate beside the logo target's
# (fuzz_bmp), which ran at the same time on the same machine.
set -euo pipefail
cd "$(dirname "$0")/.."
long=0
if [ "${1:-}" = --long ]; then
    long=1
    shift
fi
seconds=${1:-$([ $long = 1 ] && echo 3600 || echo 60)}
scripts/install-deps.sh build fuzz
cmake --preset fuzz
cmake --build --preset fuzz
targets=()
for target in build/fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] && [ -f "$target" ] && targets+=("$target")
done
mkdir -p build/fuzz/artifacts
declare -A pids
for target in "${targets[@]}"; do
    name=$(basename "$target")
    corpus=build/fuzz/corpus/$name
    mkdir -p "$corpus"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
             -artifact_prefix=build/fuzz/artifacts/"$name"-)
    [ -f fuzz/"$name".dict ] && options+=(-dict=fuzz/"$name".dict)
    "$target" "${options[@]}" "$corpus" >build/fuzz/"$name".log 2>&1 &
    pids[$name]=$!
done
echo "-- ${#targets[@]} targets at once for $seconds s"

# Inputs run and seconds taken, from a log's last line "Done N runs in S second(s)".
inputs_and_seconds() {
    grep -E "^Done [0-9]+ runs in [0-9]+ second" "$1" | tail -1 | awk '{print $2, $5}'
}

status=0
for target in "${targets[@]}"; do
    name=$(basename "$target")
    if ! wait "${pids[$name]}"; then
        echo "$name found a fault; see build/fuzz/$name.log and build/fuzz/artifacts/" >&2
        tail -40 build/fuzz/"$name".log >&2
        status=1
    fi
done
read -r bmp_inputs bmp_seconds < <(inputs_and_seconds build/fuzz/fuzz_bmp.log || true) || true
for target in "${targets[@]}"; do
    name=$(basename "$target")
    read -r inputs taken < <(inputs_and_seconds build/fuzz/"$name".log || true) || true
    if [ -z "${inputs:-}" ] || [ "${taken:-0}" = 0 ]; then
        echo "$name: no rate in build/fuzz/$name.log"
        continue
    fi
    awk -v n="$name" -v i="$inputs" -v s="$taken" -v bi="${bmp_inputs:-0}" -v bs="${bmp_seconds:-0}" \
        'BEGIN { r = i / s; line = sprintf("%s: %d inputs in %d s, %.0f/s, %.2g an hour", n, i, s, r, r * 3600);
                 if (bi > 0 && bs > 0) line = line sprintf(", %.2f of fuzz_bmp", r / (bi / bs));
                 print line }'
done
exit $status
