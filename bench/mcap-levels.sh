#!/usr/bin/env bash
# The MCAP export's compression levels: size, wall time and processor time
# of `scantool export --format mcap` for each method and level on one
# 361-beam input of about 100 MiB, and whether each file is the same bytes
# when written on one core (the chunks are compressed on every core the
# process may use). Prints a Markdown table.
#
#   bash bench/mcap-levels.sh [BUILD_DIR] [--runs N] [--mib N] [--logs DIR]
#
#   BUILD_DIR  build folder (default build-bench, shared with bench/run.sh)
#   --runs N   timed runs of each case, alternating (default 5); medians
#   --mib N    size of the input in MiB (default 100)
#   --logs DIR make the input from the text laser log freiburg-079.log.gz in
#              DIR (361 beams, as bench/run.sh --logs does); by default the
#              bundled example is repeated
#
# Exit status: 0 every file the same on one core as on all; 1 one differs;
# 2 the benchmark could not run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
runs=5
mib=100
logs=
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=${2:?--runs needs a number}; shift ;;
    --mib) mib=${2:?--mib needs a number}; shift ;;
    --logs) logs=${2:?--logs needs a folder}; shift ;;
    -*) echo "mcap-levels: unknown option $1" >&2; exit 2 ;;
    *) build=$1 ;;
  esac
  shift
done
case "$runs$mib" in *[!0-9]*) echo "mcap-levels: --runs and --mib take whole numbers" >&2; exit 2 ;; esac
say() { echo "mcap-levels: $*" >&2; }
die() { echo "mcap-levels: $*" >&2; exit 2; }

mkdir -p "$build"
build=$(cd "$build" && pwd)
configure=(-DCMAKE_BUILD_TYPE=Release -DSCANLIST_BENCH=ON)
[ -f "$build/CMakeCache.txt" ] || configure+=(-DSCANLIST_TESTS=OFF)
say "building in $build (Release)"
{ cmake -S "$root" -B "$build" "${configure[@]}" &&
  cmake --build "$build" -j "$(nproc)" --target scantool scangen replicate_scans; } \
  >"$build/mcap-levels-build.log" 2>&1 || { tail -30 "$build/mcap-levels-build.log" >&2; die "the build failed"; }
scantool=$build/scantool

scratch=$build/mcap-levels
rm -rf "$scratch"
mkdir -p "$scratch"
input=$scratch/b361.scan
if [ -n "$logs" ]; then
  [ -f "$logs/freiburg-079.log.gz" ] || die "--logs $logs: no freiburg-079.log.gz there"
  source_note="the freiburg-079 laser log's ranges, repeated"
  gzip -dc "$logs/freiburg-079.log.gz" | "$build/scangen" 180 0.5 100 "$input" $((mib * 1048576)) ||
    die "scangen failed"
else
  source_note="the bundled example repeated"
  "$build/bench/replicate_scans" "$root/examples/freiburg-079.scan" "$input" $((mib * 1048576)) 1 ||
    die "replicate_scans failed"
fi

# METHOD LEVEL ("-": none takes no level; "" the method's default)
cases=("none -" "zstd 1" "zstd 3" "zstd 9" "zstd 19" "lz4 1" "lz4 9")
options_of() {  # case -> the export's options in `options`
  local method=${1% *} level=${1#* }
  options=(--compression "$method")
  [ "$level" = - ] || options+=(--compression-level "$level")
}

say "one untimed run each, and the same on one core"
status=0
declare -A bytes same
for c in "${cases[@]}"; do
  options_of "$c"
  key=${c// /_}
  "$scantool" export "$input" -o "$scratch/$key.mcap" --format mcap "${options[@]}" --quiet
  taskset -c 0 "$scantool" export "$input" -o "$scratch/one-core.mcap" --format mcap "${options[@]}" --quiet
  bytes[$key]=$(stat -c %s "$scratch/$key.mcap")
  if cmp -s "$scratch/$key.mcap" "$scratch/one-core.mcap"; then same[$key]=yes; else same[$key]=NO; status=1; fi
  rm -f "$scratch/one-core.mcap"
done

say "$runs alternating runs of each"
declare -A wall cpu
TIMEFORMAT='%R %U %S'
for ((r = 0; r < runs; r++)); do
  for c in "${cases[@]}"; do
    options_of "$c"
    key=${c// /_}
    sync -f "$input" 2>/dev/null || sync
    t=$({ time "$scantool" export "$input" -o "$scratch/out.mcap" --format mcap "${options[@]}" --quiet; } 2>&1)
    read -r real user sys <<<"$t"
    wall[$key]+="$real "
    cpu[$key]+="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') "
    rm -f "$scratch/out.mcap"
  done
done
median() { printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

input_bytes=$(stat -c %s "$input")
echo "Input: $(awk -v b="$input_bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB, $source_note;" \
  "$(nproc) cores; medians of $runs alternating runs; MB = 10^6 bytes."
echo
echo "| compression | level | MB | % of none | wall s | processor s | same bytes on 1 core |"
echo "|---|---:|---:|---:|---:|---:|---|"
none=${bytes[none_-]}
for c in "${cases[@]}"; do
  key=${c// /_}
  awk -v m="${c% *}" -v l="${c#* }" -v b="${bytes[$key]}" -v n="$none" -v w="$(median "${wall[$key]}")" \
    -v p="$(median "${cpu[$key]}")" -v s="${same[$key]}" \
    'BEGIN { printf "| %s | %s | %.1f | %.1f | %.3f | %.2f | %s |\n", m, l, b / 1e6, 100 * b / n, w, p, s }'
done
exit "$status"
