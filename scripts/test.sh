#!/usr/bin/env bash
# The newcomer's test command: installs what is missing, builds the Linux preset, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh linux
cmake --preset linux
cmake --build --preset linux
ctest --preset linux -j"$(nproc)"
