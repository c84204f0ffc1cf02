#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for a bounded time.
#   scripts/fuzz.sh [SECONDS]      default 60 s per target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh build fuzz
cmake --preset fuzz
cmake --build --preset fuzz
status=0
for target in build/fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=build/fuzz/corpus/$name
    mkdir -p "$corpus" build/fuzz/artifacts
    echo "-- $name for $seconds s"
    if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix=build/fuzz/artifacts/"$name"- "$corpus" 2>build/fuzz/"$name".log; then
        echo "$name found a fault; see build/fuzz/$name.log and build/fuzz/artifacts/" >&2
        tail -40 build/fuzz/"$name".log >&2
        status=1
    fi
    grep -E "^(#[0-9]+\s+DONE|Done [0-9]+ runs)" build/fuzz/"$name".log | tail -1 || true
done
exit $status
