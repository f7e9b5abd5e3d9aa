#!/usr/bin/env bash
# Builds scanlist and converts the bundled example into both listings.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target scanlist -j "$(nproc)"
mkdir -p out
./build/scanlist examples/freiburg-079.scan out/freiburg-079.rng.txt -rng
./build/scanlist examples/freiburg-079.scan out/freiburg-079.pt.txt -pt
ls -l out/freiburg-079.rng.txt out/freiburg-079.pt.txt
