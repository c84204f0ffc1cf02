#!/usr/bin/env bash
# Installs with apt what a fresh Debian 12 machine lacks for the given package groups.
#   scripts/install-deps.sh linux      build, tests and demo on Linux
#   scripts/install-deps.sh tests      what the Linux tests use besides (Windows DLL fixtures)
#   scripts/install-deps.sh build      compilers and build tools, for builds without Qt
#   scripts/install-deps.sh windows    the 32-bit Windows cross build
#   scripts/install-deps.sh wine       running the Windows build's tests under Wine
#   scripts/install-deps.sh fuzz       the libFuzzer targets (clang)
set -euo pipefail

# fonts-liberation: Liberation Sans, the window's font on Linux (and what orvane-pack's fit
# check measures with). dbus-daemon, dbus-session-bus-common, at-spi2-core, python3-dbus: the
# accessibility bus on which a test reads the window as a screen reader does.
linux=(build-essential cmake ninja-build pkg-config zlib1g-dev libgtest-dev libgmock-dev
       libbenchmark-dev qt6-base-dev qt6-qpa-plugins libgl-dev xvfb xauth xdotool imagemagick
       fonts-dejavu-core fonts-liberation python3 osslsigncode openssl
       dbus-daemon dbus-session-bus-common at-spi2-core python3-dbus)
tests=(gcc-mingw-w64-i686-posix)
build=(build-essential cmake ninja-build pkg-config zlib1g-dev)
windows=(g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 libz-mingw-w64-dev googletest osslsigncode
         openssl)
wine=(wine wine32:i386 xvfb xauth xdotool imagemagick fonts-liberation)
fuzz=(clang libclang-rt-14-dev)

want=()
for group in "$@"; do
    case "$group" in
        linux) want+=("${linux[@]}") ;;
        tests) want+=("${tests[@]}") ;;
        build) want+=("${build[@]}") ;;
        windows) want+=("${windows[@]}") ;;
        wine) want+=("${wine[@]}") ;;
        fuzz) want+=("${fuzz[@]}") ;;
        *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages: ${missing[*]}" >&2
    echo "install-deps: run as root, or install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
for p in "${missing[@]}"; do
    if [[ "$p" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
done
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
