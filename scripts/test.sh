#!/usr/bin/env bash
# The newcomer's test command: installs what is missing, builds the Linux preset, runs every test.
# Every program that a test uses is installed first, and the configuration stops if one is
# still missing, so that no test skips for want of a package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh linux tests
cmake --preset linux -DORVANE_REQUIRE_TEST_TOOLS=ON
cmake --build --preset linux
ctest --preset linux -j"$(nproc)"
