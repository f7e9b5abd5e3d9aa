#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (default 60 s, or the first argument) on a scratch copy of the seed corpus.
# Fails on any finding; the input that caused it is left in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/install-deps.sh build fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_targets -j "$(nproc)"
# The targets fuzz/CMakeLists.txt lists, each with its seeds in fuzz/corpus/NAME.
while read -r name; do
  target=${name#fuzz_}
  work="build-fuzz/corpus-$target"
  mkdir -p "$work"
  echo "fuzz_$target: ${seconds}s" >&2
  status=0
  ( cd build-fuzz && "./fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -timeout=10 -rss_limit_mb=4096 "corpus-$target" "../fuzz/corpus/$target" ) \
      </dev/null >"build-fuzz/fuzz_$target.log" 2>&1 || status=$?
  grep -E "stat::number_of_executed_units|^Done" "build-fuzz/fuzz_$target.log" >&2 || true
  if [ "$status" -ne 0 ]; then
    tail -40 "build-fuzz/fuzz_$target.log" >&2
    echo "fuzz_$target: finding (exit $status), input saved in build-fuzz/" >&2
    exit 1
  fi
done <build-fuzz/fuzz/targets.txt
