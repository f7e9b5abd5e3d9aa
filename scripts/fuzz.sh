#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (default 60 s, or the first argument) on a scratch copy of the seed corpus,
# with one worker, or as many as the second argument says (libFuzzer's
# -jobs and -workers, every worker for the whole time); the third, when
# given, names the targets to run (every one otherwise). Ends with each
# target's executions and executions a second per worker. Fails on any
# finding; the input that caused it is left in build-fuzz/.
#   bash scripts/fuzz.sh 600 4 "convert export mcap"   # ten minutes, four workers each
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
workers="${2:-1}"
targets="${3:-}"  # empty: every target
bash scripts/install-deps.sh build fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_targets -j "$(nproc)"
summary=()
# The targets fuzz/CMakeLists.txt lists, each with its seeds in
# fuzz/corpus/NAME; only those asked for.
while read -r name; do
  target=${name#fuzz_}
  if [ -n "$targets" ]; then
    case " $targets " in *" $target "*) ;; *) continue ;; esac
  fi
  work="build-fuzz/corpus-$target"
  run="build-fuzz/run-$target"  # the workers' logs, fuzz-N.log
  mkdir -p "$work" "$run"
  rm -f "$run"/fuzz-*.log
  echo "fuzz_$target: ${seconds}s, $workers worker(s)" >&2
  status=0
  parallel=()
  [ "$workers" -gt 1 ] && parallel=(-jobs="$workers" -workers="$workers")
  ( cd "$run" && "../fuzz/fuzz_$target" "${parallel[@]}" -max_total_time="$seconds" \
      -print_final_stats=1 -timeout=10 -rss_limit_mb=4096 -artifact_prefix=../ \
      "../corpus-$target" "../../fuzz/corpus/$target" ) \
      </dev/null >"build-fuzz/fuzz_$target.log" 2>&1 || status=$?
  logs=("build-fuzz/fuzz_$target.log")
  [ "$workers" -gt 1 ] && logs=("$run"/fuzz-*.log)
  grep -hE "^Done" "${logs[@]}" >&2 || true
  # Executions summed over the workers; the rate is each worker's own,
  # averaged.
  summary+=("$(awk -v t="fuzz_$target" '
      /stat::number_of_executed_units:/ { runs += $2 }
      /stat::average_exec_per_sec:/ { rate += $2; n++ }
      END { printf "%-13s %12d %10d %8d\n", t, runs, n ? rate / n : 0, n }' "${logs[@]}")")
  if [ "$status" -ne 0 ]; then
    for log in "${logs[@]}"; do
      if grep -qE "ERROR|deadly signal|Test unit written" "$log"; then tail -40 "$log" >&2; fi
    done
    tail -5 "build-fuzz/fuzz_$target.log" >&2
    echo "fuzz_$target: finding (exit $status), input saved in build-fuzz/" >&2
    exit 1
  fi
done <build-fuzz/fuzz/targets.txt
echo "fuzzing: ${seconds}s a target, $workers worker(s) each" >&2
printf '%-13s %12s %10s %8s\n' target executions "exec/s" workers >&2
printf '%s\n' "${summary[@]}" >&2
