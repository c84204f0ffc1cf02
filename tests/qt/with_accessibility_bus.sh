#!/usr/bin/env bash
# Runs a Qt test program where a screen reader would find it: on a session bus of its own (with
# the accessibility bus that at-spi2-core starts on it) and an X display of its own, with Qt's
# accessibility bridge on. Exits 77 (ctest's skip) with the reason when the machine lacks a part
# (scripts/install-deps.sh linux installs them all).
#   with_accessibility_bus.sh PROGRAM [ARGS...]
set -u
need() { echo "with_accessibility_bus: skipped: $1 (scripts/install-deps.sh linux)"; exit 77; }
command -v dbus-run-session > /dev/null || need "no dbus-run-session (package dbus)"
command -v Xvfb > /dev/null || need "no Xvfb (package xvfb)"
[ -x /usr/libexec/at-spi-bus-launcher ] || need "no accessibility bus (package at-spi2-core)"
/usr/bin/python3 -c 'import dbus' 2> /dev/null || need "no D-Bus for Python (package python3-dbus)"

if [ "${1:-}" != "--inside" ]; then
    exec dbus-run-session -- "$0" --inside "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
fi
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-a11y-XXXXXX") || exit 1
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2> /dev/null && wait "$xvfb" 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3> "$work/display" 2> "$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb" 2> /dev/null || break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "with_accessibility_bus: Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$@"
