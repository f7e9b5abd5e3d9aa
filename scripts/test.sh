#!/usr/bin/env bash
# Builds scanlist with its tests and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSCANLIST_TESTS=ON >/dev/null
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
