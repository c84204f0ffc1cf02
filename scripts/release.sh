#!/usr/bin/env bash
# What vendors ship: the stubs and the tools of both builds, stripped, installed under PREFIX.
#   scripts/release.sh [PREFIX]      default build/dist
# PREFIX/linux from the `release` preset (the code of the tested `linux` preset, without the
# tests), PREFIX/windows from `windows-release` (the `windows` preset without the tests):
#   bin/OrvaneUpdate[.exe]                   the stub that orvane-pack puts a package on
#   bin/orvane-pack[.exe]                    the vendor's package tool
#   bin/orvane-device-emulator[.exe]         the emulated detector
#   lib/orvane-device-emulator/KavoUSB.dll   the USB access library that reaches it
# Each is `cmake --install BUILD --strip --prefix DIR` of its preset.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(realpath -m "${1:-build/dist}")

scripts/install-deps.sh linux windows
for preset in release windows-release; do
    echo "== $preset"
    cmake --preset "$preset" > /dev/null
    cmake --build --preset "$preset"
done
rm -rf "$prefix/linux" "$prefix/windows"
cmake --install build/release --strip --prefix "$prefix/linux" > /dev/null
cmake --install build/windows-release --strip --prefix "$prefix/windows" > /dev/null

echo "== $prefix"
(cd "$prefix" && find . -type f -printf '%10s  %P\n' | sort -k2)
# The newest version of each library's symbols that the Linux stub asks for: what an owner's
# machine must have at least.
newest=$(objdump -T "$prefix/linux/bin/OrvaneUpdate" | grep -oE '\b(GLIBC|GLIBCXX|Qt)_[0-9.]+' |
         sort -u -V | awk -F_ '{ newest[$1] = $0 } END { for (l in newest) print newest[l] }' |
         sort | tr '\n' ' ')
echo "Linux OrvaneUpdate needs at least: $newest(and Qt's X11 or Wayland platform plugin, and" \
     "the font Liberation Sans: fonts-liberation)"
