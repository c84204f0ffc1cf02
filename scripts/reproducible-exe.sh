#!/usr/bin/env bash
# Builds the shipped OrvaneUpdate.exe of the `windows` preset twice, from two copies of the
# sources in two folders of different names, and checks that both are the same bytes and that
# neither folder's path is inside, and that it stays within its size budget. Only the
# OrvaneUpdate target is built.
#   scripts/reproducible-exe.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh build windows

work=$root/build/reproducible
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
exes=()
for tree in one "second copy elsewhere"; do
    src="$work/$tree/src"
    mkdir -p "$src"
    # The tracked files and the new ones not yet committed, as they are in the working tree.
    git ls-files -z --cached --others --exclude-standard |
        tar --null -T - -cf - | tar -xf - -C "$src"
    cmake -S "$src" --preset windows -DORVANE_TESTS=OFF > "$work/configure.log" ||
        { cat "$work/configure.log"; exit 1; }
    cmake --build "$src/build/windows" --parallel 8 --target OrvaneUpdate > "$work/build.log" ||
        { cat "$work/build.log"; exit 1; }
    exes+=("$src/build/windows/app/OrvaneUpdate.exe")
done
size=$(stat -c %s "${exes[0]}")
cmp "${exes[0]}" "${exes[1]}" || { echo "reproducible: the two builds differ" >&2; exit 1; }
for tree in one "second copy elsewhere"; do
    if strings -a "${exes[0]}" | grep -F -e "$work/$tree" -e "$root" > /dev/null; then
        echo "reproducible: a build folder is named inside OrvaneUpdate.exe:" >&2
        strings -a "${exes[0]}" | grep -F -e "$work" -e "$root" >&2
        exit 1
    fi
done
# What users download: a budget, so that a change that drags a large part of the runtime in
# (the C++ streams did once, 800 KB) is seen here rather than by the users.
budget=$((400 * 1024))
if [ "$size" -ge "$budget" ]; then
    echo "reproducible: OrvaneUpdate.exe is $size bytes, over its budget of $budget" >&2
    exit 1
fi
echo "reproducible: OrvaneUpdate.exe is the same $size bytes from both folders" \
     "(budget $budget; sha256 $(sha256sum < "${exes[0]}" | cut -c1-16)), no build path inside"
