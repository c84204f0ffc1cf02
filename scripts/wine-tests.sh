#!/usr/bin/env bash
# Builds the 32-bit Windows program (the `windows` preset) and runs its tests under Wine on a
# virtual X display: the core's unit tests, the Windows platform checks, the two cross-checks
# against Wine's own profile lookup and bitmap drawing, the import table check, orvane-pack.exe
# against the native orvane-pack and the end-to-end runs of OrvaneUpdate.exe in update modes
# 3, 4 and 5. The update executables of the
# end-to-end runs are made with the native orvane-pack, built here first in build/win-native.
#   scripts/wine-tests.sh            everything
#   scripts/wine-tests.sh -R Dib     only the tests whose names match (ctest -R)
# Screenshots of the end-to-end runs: build/windows/e2e/mode*/mode*-{ready,done}.png
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
jobs=$(nproc)

scripts/install-deps.sh build windows wine

echo "== native tools for the packages of the end-to-end tests"
cmake -S . -B build/win-native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_QT=OFF \
      -DORVANE_TESTS=OFF -DORVANE_WERROR=ON > /dev/null
cmake --build build/win-native --target orvane-pack orvane-make-samples

echo "== 32-bit Windows build"
cmake --preset windows -DORVANE_NATIVE_TOOLS="$PWD/build/win-native" > /dev/null
cmake --build --preset windows

exe=build/windows/app/OrvaneUpdate.exe
echo "OrvaneUpdate.exe: $(stat -c %s "$exe") bytes; imports:" \
     $(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')

echo "== Wine prefixes and their servers"
export WINEDEBUG=-all
export WINEPREFIX="$PWD/build/windows/wineprefix"
# The prefixes of the tests (tests/win32/wine-prefix.sh): the tests' own settings (a virtual
# desktop of 1024 x 768 and a dialog font 15 pixels high, as on Windows), and untouched ones at
# 96, 120 and 144 DPI. Each gets one persistent wineserver for the whole suite.
source tests/win32/wine-session.sh
xvfb_pid=
finish() {
    wine_session_end
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2> /dev/null || true
}
trap finish EXIT
run=build/windows/wine-run.sh
wine_session_start "$run" "$WINEPREFIX"
wine_session_start "$run" "$WINEPREFIX-untouched" ORVANE_WINE_UNTOUCHED=1
for dpi in 120 144; do
    wine_session_start "$run" "$WINEPREFIX-dpi$dpi" ORVANE_WINE_UNTOUCHED=1 ORVANE_WINE_DPI=$dpi
done
echo "prefixes ready in $((SECONDS - start)) s"

echo "== tests under Wine"
# A display of the run's own. Xvfb picks a free display number itself (-displayfd), so that runs
# side by side (several clones on one machine) never take the same one, as they may with the
# lock files that xvfb-run -a looks at. The screen holds the largest virtual desktop of the test
# prefixes (144 DPI: 1536 x 1152).
display=$(mktemp)
Xvfb -displayfd 3 -screen 0 1536x1152x24 -nolisten tcp 3> "$display" 2> build/windows/xvfb.log &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display" ] && break; sleep 0.1; done
[ -s "$display" ] || { cat build/windows/xvfb.log >&2; echo "wine-tests: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$display")
rm -f "$display"
status=0
timeout 1500 ctest --test-dir build/windows -j"$jobs" --timeout 240 --output-on-failure "$@" ||
    status=$?
finish
xvfb_pid=
ls build/windows/e2e/mode*/*.png 2>/dev/null || true
echo "== done in $((SECONDS - start)) s"
exit $status
