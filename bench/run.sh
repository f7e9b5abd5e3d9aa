#!/usr/bin/env bash
# The scanlist benchmark: builds what it needs (Release), makes two large
# inputs, times scanlist's listings against two I/O floors and a plain
# fprintf listing, measures scanlist's peak memory, checks every listing
# byte for byte against exact_listing, times scantool's exports against
# floors of their own sizes and its HTML page against its zstd MCAP
# export, and prints a Markdown report.
#
#   bash bench/run.sh [BUILD_DIR] [--strict] [--runs N] [--mib N]
#                     [--logs DIR] [--scanlist PATH]
#
#   BUILD_DIR  build folder (default build-bench); the inputs and listings
#              go to BUILD_DIR/bench-scratch (the inputs are kept), the
#              report to BUILD_DIR/bench-report.md and every single timing
#              to BUILD_DIR/bench-times.tsv
#   --strict   also fail when a target is missed
#   --runs N   timed runs of each program (default 5); the median counts
#   --mib N    size of each input in MiB (default 100)
#   --logs DIR make the inputs from the text laser logs freiburg-079.log.gz
#              and intel.log.gz in DIR (public logs of the Robotics Data
#              Set Repository); by default the bundled example is repeated
#   --scanlist PATH  time and check this scanlist program instead of the
#              one built (another build, or a candidate change)
#   --baseline DIR   also time DIR/scanlist and DIR/scantool (another
#              build, e.g. an earlier commit's) in the same runs, each
#              case of theirs beside this build's in the shuffled order,
#              their listings checked as this build's are, and add a table
#              of the two builds' medians and their ratio
#
# Exit status: 0 all listings identical (and, with --strict, all targets
# met); 1 a listing differs (or, with --strict, a target is missed);
# 2 the benchmark itself could not run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
strict=0
runs=5
mib=100
data=
use_example=1
scanlist_override=
baseline=
while [ $# -gt 0 ]; do
  case "$1" in
    --strict) strict=1 ;;
    --runs) runs=${2:?--runs needs a number}; shift ;;
    --mib) mib=${2:?--mib needs a number}; shift ;;
    --logs | --data) data=${2:?$1 needs a folder}; use_example=0; shift ;;
    --example) use_example=1 ;;
    --scanlist) scanlist_override=${2:?--scanlist needs a program}; shift ;;
    --baseline) baseline=${2:?--baseline needs a build folder}; shift ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1 ;;
  esac
  shift
done
case "$runs$mib" in *[!0-9]*) echo "run.sh: --runs and --mib take whole numbers" >&2; exit 2 ;; esac
[ "$runs" -ge 1 ] && [ "$mib" -ge 1 ] || { echo "run.sh: --runs and --mib must be at least 1" >&2; exit 2; }
mkdir -p "$build"
build=$(cd "$build" && pwd)

say() { echo "bench: $*" >&2; }
die() { echo "bench: $*" >&2; exit 2; }
started=$SECONDS

# --- Build ------------------------------------------------------------------
configure=(-DCMAKE_BUILD_TYPE=Release -DSCANLIST_BENCH=ON)
if [ ! -f "$build/CMakeCache.txt" ]; then
  # A fresh folder: only what the benchmark needs, with Ninja when present.
  configure+=(-DSCANLIST_TESTS=OFF)
  command -v ninja >/dev/null && configure+=(-G Ninja)
fi
say "building in $build (Release)"
build_log="$build/bench-build.log"
{ cmake -S "$root" -B "$build" "${configure[@]}" &&
  cmake --build "$build" -j "$(nproc)" --target scanlist scantool scangen peak_rss replicate_scans \
    write_floor fprintf_listing exact_listing; } >"$build_log" 2>&1 ||
  { tail -30 "$build_log" >&2; die "the build failed (all of it in $build_log)"; }
scanlist=${scanlist_override:-$build/scanlist}
[ -x "$scanlist" ] || die "$scanlist is not a program"
scangen="$build/scangen"
scantool="$build/scantool"
if [ -n "$baseline" ]; then
  baseline=$(cd "$baseline" && pwd) || die "--baseline: no folder $baseline"
  for program in scanlist scantool; do
    [ -x "$baseline/$program" ] || die "--baseline: $baseline/$program is not a program"
  done
fi
for tool in peak_rss replicate_scans write_floor fprintf_listing exact_listing; do
  declare "$tool=$build/bench/$tool"
done

# --- Scratch folder and disk space ------------------------------------------
scratch="$build/bench-scratch"
rm -rf "$scratch"
mkdir -p "$scratch"
# Two inputs, their six reference listings (the pt one is about 7.5 times
# the input) and one listing being timed, with room to spare.
need_kib=$(( (35 * mib + 256) * 1024 ))
free_kib=$(df -Pk "$scratch" | awk 'NR == 2 { print $4 }')
[ "$free_kib" -ge "$need_kib" ] ||
  die "$scratch has $((free_kib / 1024)) MiB free, needs $((need_kib / 1024)) MiB (try --mib)"

# --- Inputs -----------------------------------------------------------------
min_bytes=$((mib * 1048576))
inputs=(b361 b181)
if [ "$use_example" = 0 ]; then
  [ -f "$data/freiburg-079.log.gz" ] && [ -f "$data/intel.log.gz" ] ||
    die "--logs $data: needs freiburg-079.log.gz and intel.log.gz there"
  source_note="real ranges from the freiburg-079 (361 beams, 180 / 0.5 / 100) and intel (181 beams, 180 / 1 / 100) laser logs, repeated"
  say "making inputs from $data"
  gzip -dc "$data/freiburg-079.log.gz" | "$scangen" 180 0.5 100 "$scratch/b361.scan" "$min_bytes" ||
    die "scangen failed on freiburg-079.log.gz"
  gzip -dc "$data/intel.log.gz" | "$scangen" 180 1 100 "$scratch/b181.scan" "$min_bytes" ||
    die "scangen failed on intel.log.gz"
else
  source_note="the bundled examples/freiburg-079.scan repeated (361 beams, 180 / 0.5 / 100), and with every second beam (181 beams, 180 / 1 / 100)"
  say "making inputs from the bundled example"
  "$replicate_scans" "$root/examples/freiburg-079.scan" "$scratch/b361.scan" "$min_bytes" 1 ||
    die "replicate_scans failed"
  "$replicate_scans" "$root/examples/freiburg-079.scan" "$scratch/b181.scan" "$min_bytes" 2 ||
    die "replicate_scans failed"
fi
declare -A label=([b361]="361 beams" [b181]="181 beams")
declare -A input_bytes
for in in "${inputs[@]}"; do input_bytes[$in]=$(stat -c %s "$scratch/$in.scan"); done

# --- Reference listings -----------------------------------------------------
# Written once, all at the same time: the exact number rules are slow.
say "writing the reference listings with exact_listing"
declare -A ref_pid
# Should the benchmark stop here, the other reference writers stop too.
stop_references() { for pid in "${ref_pid[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_references EXIT
for in in "${inputs[@]}"; do
  for form in rng pt load; do
    args=(-rng)
    [ "$form" = pt ] && args=(-pt)
    [ "$form" = load ] && args=(-rng 0 0)
    "$exact_listing" "$scratch/$in.scan" "$scratch/$in.$form.ref" "${args[@]}" \
      2>"$scratch/$in.$form.ref.log" &
    ref_pid[$in.$form]=$!
  done
done
for key in "${!ref_pid[@]}"; do
  wait "${ref_pid[$key]}" || { cat "$scratch/$key.ref.log" >&2; die "exact_listing failed for $key"; }
  unset "ref_pid[$key]"
done
trap - EXIT
declare -A listing_bytes
for in in "${inputs[@]}"; do
  for form in rng pt load; do listing_bytes[$in.$form]=$(stat -c %s "$scratch/$in.$form.ref"); done
done
# The inputs and references were just written: flush them now, untimed, so
# their writeback does not land in the middle of the first timed runs.
sync -f "$scratch/b361.scan" 2>/dev/null || sync

# --- scantool's cases ----------------------------------------------------------
# Its two listings (the same bytes as scanlist's, so the same floors and
# references) and its exports, each against a floor of its own size: run
# once untimed here for that size.
tool_cases=(list_rng list_pt csv npy npy_points ply pcd mcap_none mcap_zstd mcap_lz4)
tool_command() {  # input case out -> the command in the array `cmd`
  local scan="$scratch/$1.scan"
  case $2 in
    list_rng) cmd=("$scantool" list "$scan" -o "$3" --quiet) ;;
    list_pt) cmd=("$scantool" list "$scan" -o "$3" --pt --quiet) ;;
    csv) cmd=("$scantool" export "$scan" -o "$3" --format csv --quiet) ;;
    npy) cmd=("$scantool" export "$scan" -o "$3" --format npy --quiet) ;;
    npy_points) cmd=("$scantool" export "$scan" -o "$3" --format npy --points --quiet) ;;
    ply) cmd=("$scantool" export "$scan" -o "$3" --format ply --quiet) ;;
    pcd) cmd=("$scantool" export "$scan" -o "$3" --format pcd --quiet) ;;
    mcap_*) cmd=("$scantool" export "$scan" -o "$3" --format mcap --compression "${2#mcap_}" --quiet) ;;
    view_html) cmd=("$scantool" view "$scan" -o "$3" --format html --quiet) ;;
  esac
}
declare -A tool_bytes
for in in "${inputs[@]}"; do
  for c in "${tool_cases[@]}"; do
    tool_command "$in" "$c" "$scratch/tool.out"
    "${cmd[@]}" || die "${cmd[*]} failed"
    tool_bytes[$in.$c]=$(stat -c %s "$scratch/tool.out")
    rm -f "$scratch/tool.out"
  done
done
# The page, timed against the zstd MCAP export of the same input (mostly
# compression both) rather than a floor.
for in in "${inputs[@]}"; do
  tool_command "$in" view_html "$scratch/tool.out"
  "${cmd[@]}" || die "${cmd[*]} failed"
  tool_bytes[$in.view_html]=$(stat -c %s "$scratch/tool.out")
  rm -f "$scratch/tool.out"
done

# --- Timed runs ---------------------------------------------------------------
# Each case: what it runs, and for scanlist the reference it must equal.
cases=(floor_load load floor_rng overlap_rng rng fprintf_rng floor_pt overlap_pt pt fprintf_pt)
for c in "${tool_cases[@]}"; do
  cases+=("tool_$c")
  case $c in list_*) ;; *) cases+=("floor_tool_$c" "overlap_tool_$c") ;; esac
done
cases+=(tool_view_html)
# The baseline's programs, beside this build's: its listings and exports.
compared=(load rng pt)
for c in "${tool_cases[@]}" view_html; do compared+=("tool_$c"); done
if [ -n "$baseline" ]; then
  for c in "${compared[@]}"; do cases+=("base_$c"); done
fi
command_for() {  # input case -> the command in the array `cmd`
  local in=$1 scan="$scratch/$1.scan" out="$scratch/out.txt"
  case $2 in
    floor_load) cmd=("$write_floor" "$scan" "$out" 0) ;;
    floor_rng) cmd=("$write_floor" "$scan" "$out" "${listing_bytes[$in.rng]}") ;;
    floor_pt) cmd=("$write_floor" "$scan" "$out" "${listing_bytes[$in.pt]}") ;;
    overlap_rng) cmd=("$write_floor" "$scan" "$out" "${listing_bytes[$in.rng]}" overlapped) ;;
    overlap_pt) cmd=("$write_floor" "$scan" "$out" "${listing_bytes[$in.pt]}" overlapped) ;;
    load) cmd=("$scanlist" "$scan" "$out" -rng 0 0) ;;
    rng) cmd=("$scanlist" "$scan" "$out" -rng) ;;
    pt) cmd=("$scanlist" "$scan" "$out" -pt) ;;
    fprintf_rng) cmd=("$fprintf_listing" "$scan" "$out" -rng) ;;
    fprintf_pt) cmd=("$fprintf_listing" "$scan" "$out" -pt) ;;
    tool_*) tool_command "$in" "${2#tool_}" "$out" ;;
    floor_tool_*) cmd=("$write_floor" "$scan" "$out" "${tool_bytes[$in.${2#floor_tool_}]}") ;;
    overlap_tool_*)
      cmd=("$write_floor" "$scan" "$out" "${tool_bytes[$in.${2#overlap_tool_}]}" overlapped) ;;
    base_*)
      local scanlist="$baseline/scanlist" scantool="$baseline/scantool"
      command_for "$in" "${2#base_}" ;;
  esac
}

# Shows where a listing first differs from its reference, both sides.
show_difference() {  # out ref
  local at
  at=$(cmp "$1" "$2" 2>&1 | head -1) || true
  echo "    $at" >&2
  local byte line
  byte=$(printf '%s\n' "$at" | sed -n 's/.*byte \([0-9]*\).*/\1/p')
  line=$(printf '%s\n' "$at" | sed -n 's/.*line \([0-9]*\).*/\1/p')
  # Three header lines, then two lines per scan from scan 0.
  if [ -n "$line" ]; then
    if [ "$line" -le 3 ]; then echo "    in the header block" >&2
    else echo "    in scan #$(((line - 4) / 2))" >&2; fi
  fi
  if [ -n "$byte" ]; then
    local from=$((byte > 60 ? byte - 60 : 1))
    echo "    scanlist:      ...$(tail -c +"$from" "$1" | head -c 120 | tr '\r\n' '~|')..." >&2
    echo "    exact_listing: ...$(tail -c +"$from" "$2" | head -c 120 | tr '\r\n' '~|')..." >&2
  fi
}

declare -A times rss
failures=0
# Every run, for a closer look: input, case, run, seconds, peak RSS KiB.
raw="$build/bench-times.tsv"
printf "input\tcase\trun\tseconds\tpeak_rss_kib\n" >"$raw"
checks=0
out="$scratch/out.txt"
shuffles=0
for ((run = 1; run <= runs; run++)); do
  say "run $run of $runs"
  for in in "${inputs[@]}"; do
    # A new order each run (the same each time the benchmark runs), so no
    # program always follows the same one.
    order=("${cases[@]}")
    shuffles=$((shuffles + 1))
    RANDOM=$shuffles
    for ((j = ${#order[@]} - 1; j > 0; j--)); do
      k=$((RANDOM % (j + 1)))
      swap=${order[j]}
      order[j]=${order[k]}
      order[k]=$swap
    done
    for case_name in "${order[@]}"; do
      command_for "$in" "$case_name"
      rm -f "$out"
      # Each run starts with the page cache's dirty pages written out, so no
      # run pays for the writeback of another.
      sync
      result=$("$peak_rss" "${cmd[@]}" 2>"$scratch/stderr.txt") ||
        { cat "$scratch/stderr.txt" >&2; die "cannot run ${cmd[*]}"; }
      read -r wall peak status <<<"$result"
      times[$in.$case_name]+="$wall "
      printf "%s\t%s\t%s\t%s\t%s\n" "$in" "$case_name" "$run" "$wall" "$peak" >>"$raw"
      case $case_name in
        base_load | base_rng | base_pt)
          checks=$((checks + 1))
          if ! cmp -s "$out" "$scratch/$in.${case_name#base_}.ref"; then
            failures=$((failures + 1))
            echo "bench: FAIL: the baseline's ${cmd[*]} on ${label[$in]} (run $run) differs from exact_listing" >&2
            cat "$scratch/stderr.txt" >&2
          fi
          ;;
        base_tool_*)
          [ "$status" = 0 ] || { cat "$scratch/stderr.txt" >&2; die "${cmd[*]} failed ($status)"; }
          ;;
        load | rng | pt)
          rss[$in.$case_name]+="$peak "
          checks=$((checks + 1))
          if ! cmp -s "$out" "$scratch/$in.$case_name.ref"; then
            failures=$((failures + 1))
            echo "bench: FAIL: scanlist ${cmd[*]:3} on ${label[$in]} (run $run) differs from exact_listing" >&2
            sed 's/^/    scanlist says: /' "$scratch/stderr.txt" >&2
            if [ -f "$out" ]; then show_difference "$out" "$scratch/$in.$case_name.ref"; fi
          fi
          ;;
        tool_list_rng | tool_list_pt)
          rss[$in.$case_name]+="$peak "
          checks=$((checks + 1))
          if [ "$status" != 0 ] || ! cmp -s "$out" "$scratch/$in.${case_name#tool_list_}.ref"; then
            failures=$((failures + 1))
            echo "bench: FAIL: ${cmd[*]} on ${label[$in]} (run $run) differs from exact_listing" >&2
            cat "$scratch/stderr.txt" >&2
          fi
          ;;
        tool_*)
          rss[$in.$case_name]+="$peak "
          [ "$status" = 0 ] || { cat "$scratch/stderr.txt" >&2; die "${cmd[*]} failed ($status)"; }
          ;;
        *)
          [ "$status" = 0 ] || { cat "$scratch/stderr.txt" >&2; die "${cmd[*]} failed ($status)"; }
          ;;
      esac
      rm -f "$out"
    done
  done
done

# --- Report -------------------------------------------------------------------
median() { printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { printf '%s\n' $1 | sort -g | tail -1; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
verdict() { [ "$(awk "BEGIN { print ($1) ? 1 : 0 }")" = 1 ] && echo met || echo missed; }

commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$root" diff --quiet HEAD 2>/dev/null || commit="$commit + local changes"
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)

declare -A target_row
report="$build/bench-report.md"
{
  echo "### scanlist benchmark"
  echo
  echo "Inputs: ${mib} MiB each, ${source_note}."
  echo "Median wall time of ${runs} alternating runs, page cache warm, a sync before each run and none inside it; MB = 10^6 bytes."
  echo "Floor: read the input into fresh memory, write the same number of bytes in 1 MiB writes."
  echo "Overlapped floor: the same read on one thread while another writes those bytes into a fresh file, its room set aside first (fallocate)."
  echo "fprintf: one fprintf per item (\"%d,\" and \"(%.3f,%.3f),\")."
  echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores; commit ${commit}; $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo
  echo "| input | listing | MB | scanlist s | MB/s | floor s | time ÷ floor | overlapped floor s | time ÷ overlapped floor | fprintf s | time ÷ fprintf |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for in in "${inputs[@]}"; do
    for form in rng pt load; do
      t=$(median "${times[$in.$form]}")
      f=$(median "${times[$in.floor_$form]}")
      ratio=$(calc %.2f "$t / $f")
      if [ "$form" = load ]; then
        # The load reads the input and writes almost nothing.
        bytes=${input_bytes[$in]}
        name="load (\`-rng 0 0\`), MB read"
        base="—"
        base_ratio="—"
        overlap="—"
        overlap_ratio="—"
        target_row[$in.$form]="$ratio $(verdict "$t <= 1.3 * $f")"
      else
        bytes=${listing_bytes[$in.$form]}
        name=$form
        b=$(median "${times[$in.fprintf_$form]}")
        base=$(calc %.3f "$b")
        base_ratio=$(calc %.2f "$t / $b")
        o=$(median "${times[$in.overlap_$form]}")
        overlap=$(calc %.3f "$o")
        overlap_ratio=$(calc %.2f "$t / $o")
        target_row[$in.$form]="$ratio $(verdict "$t <= 1.5 * $f")"
      fi
      echo "| ${label[$in]} | $name | $(calc %.1f "$bytes / 1e6") | $(calc %.3f "$t") | $(calc %.0f "$bytes / 1e6 / $t") | $(calc %.3f "$f") | $ratio | $overlap | $overlap_ratio | $base | $base_ratio |"
    done
  done
  echo
  echo "| input | input MB | rng peak RSS MB | pt peak RSS MB | load peak RSS MB | largest RSS − input, MiB |"
  echo "|---|---:|---:|---:|---:|---:|"
  for in in "${inputs[@]}"; do
    top=$(maximum "${rss[$in.rng]} ${rss[$in.pt]} ${rss[$in.load]}")
    over=$(calc %.1f "($top * 1024 - ${input_bytes[$in]}) / 1048576")
    target_row[$in.rss]="$over $(verdict "$top * 1024 <= ${input_bytes[$in]} + 64 * 1048576")"
    echo "| ${label[$in]} | $(calc %.1f "${input_bytes[$in]} / 1e6") | $(for form in rng pt load; do calc '%.1f | ' "$(maximum "${rss[$in.$form]}") * 1024 / 1e6"; done)$over |"
  done
  echo
  echo "| target | ${label[b361]} | ${label[b181]} |"
  echo "|---|---|---|"
  row() {  # title key unit
    printf '| %s |' "$1"
    for in in "${inputs[@]}"; do
      read -r value state <<<"${target_row[$in.$2]}"
      printf ' %s%s: %s |' "$value" "$3" "$state"
    done
    echo
  }
  row "rng listing ≤ 1.5 × floor" rng "×"
  row "pt listing ≤ 1.5 × floor" pt "×"
  row "load ≤ 1.3 × floor read" load "×"
  row "peak RSS ≤ input + 64 MiB" rss " MiB over"
  echo
  echo "scantool, beside the listings (its listings against the same floors and references):"
  echo
  echo "| input | scantool | MB | s | MB/s | floor s | time ÷ floor | ≤ 1.5 × floor | overlapped floor s | time ÷ overlapped floor | peak RSS MB | RSS − input, MiB | ≤ input + 64 MiB |"
  echo "|---|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---|"
  for in in "${inputs[@]}"; do
    for c in "${tool_cases[@]}"; do
      t=$(median "${times[$in.tool_$c]}")
      case $c in
        list_*)
          f=$(median "${times[$in.floor_${c#list_}]}")
          o=$(median "${times[$in.overlap_${c#list_}]}")
          ;;
        *)
          f=$(median "${times[$in.floor_tool_$c]}")
          o=$(median "${times[$in.overlap_tool_$c]}")
          ;;
      esac
      top=$(maximum "${rss[$in.tool_$c]}")
      over=$(calc %.1f "($top * 1024 - ${input_bytes[$in]}) / 1048576")
      echo "| ${label[$in]} | ${c/_/ } | $(calc %.1f "${tool_bytes[$in.$c]} / 1e6") | $(calc %.3f "$t") | $(calc %.0f "${tool_bytes[$in.$c]} / 1e6 / $t") | $(calc %.3f "$f") | $(calc %.2f "$t / $f") | $(verdict "$t <= 1.5 * $f") | $(calc %.3f "$o") | $(calc %.2f "$t / $o") | $(calc %.1f "$top * 1024 / 1e6") | $over | $(verdict "$top * 1024 <= ${input_bytes[$in]} + 64 * 1048576") |"
    done
  done
  echo
  echo "scantool list beside scanlist, the same bytes in the same runs (scantool ÷ scanlist ≤ 1: no slower):"
  echo
  echo "| input | listing | scanlist s | scantool list s | scantool ÷ scanlist | ≤ 1 |"
  echo "|---|---|---:|---:|---:|---|"
  for in in "${inputs[@]}"; do
    for form in rng pt; do
      t=$(median "${times[$in.$form]}")
      l=$(median "${times[$in.tool_list_$form]}")
      echo "| ${label[$in]} | $form | $(calc %.3f "$t") | $(calc %.3f "$l") | $(calc %.2f "$l / $t") | $(verdict "$l <= $t") |"
    done
  done
  echo
  echo "The page (\`scantool view --format html\`) beside the zstd MCAP export of the same input (the same runs; for 2 cores, the whole benchmark under \`taskset -c 0,1\`):"
  echo
  echo "| input | page MB | page s | MCAP zstd s | page ÷ MCAP | ≤ 1.5 × MCAP | page peak RSS MB |"
  echo "|---|---:|---:|---:|---:|---|---:|"
  for in in "${inputs[@]}"; do
    t=$(median "${times[$in.tool_view_html]}")
    m=$(median "${times[$in.tool_mcap_zstd]}")
    echo "| ${label[$in]} | $(calc %.1f "${tool_bytes[$in.view_html]} / 1e6") | $(calc %.3f "$t") | $(calc %.3f "$m") | $(calc %.2f "$t / $m") | $(verdict "$t <= 1.5 * $m") | $(calc %.1f "$(maximum "${rss[$in.tool_view_html]}") * 1024 / 1e6") |"
  done
  if [ -n "$baseline" ]; then
    echo
    echo "Against the baseline $baseline (the same runs, each case of the two builds in the shuffled order):"
    echo
    echo "| input | case | baseline s | this build s | this ÷ baseline |"
    echo "|---|---|---:|---:|---:|"
    for in in "${inputs[@]}"; do
      for c in "${compared[@]}"; do
        t=$(median "${times[$in.$c]}")
        b=$(median "${times[$in.base_$c]}")
        case $c in tool_*) name="scantool ${c#tool_}" ;; *) name="scanlist $c" ;; esac
        echo "| ${label[$in]} | ${name//_/ } | $(calc %.3f "$b") | $(calc %.3f "$t") | $(calc %.2f "$t / $b") |"
      done
    done
  fi
  echo
  if [ "$failures" = 0 ]; then
    echo "Check: all ${checks} scanlist and scantool listings are byte-identical to exact_listing's: passed."
  else
    echo "Check: ${failures} of ${checks} scanlist listings differ from exact_listing's: FAILED."
  fi
} >"$report"
missed=$( { grep -o ": missed" "$report" || true; } | wc -l)
cat "$report"
say "report saved to $report, every run in $raw; $((SECONDS - started)) s in all"

rm -f "$scratch"/*.ref "$scratch"/*.ref.log "$scratch/stderr.txt"
[ "$failures" = 0 ] || exit 1
if [ "$strict" = 1 ] && [ "$missed" -gt 0 ]; then
  say "--strict: $missed target(s) missed"
  exit 1
fi
exit 0
