#!/usr/bin/env bash
# The one comparison of the platforms' outputs, Linux against Windows
# included: holds every platform's output to the same bytes. The range and
# point listings and scanview's SVG of a set of inputs, made by the builds
# for Linux x86-64 (preset linux, the reference), Linux aarch64 (under
# qemu-user), 64-bit Windows and 32-bit Windows (under Wine), must be
# identical, messages and exit statuses included. Any difference fails the
# run.
#
# The inputs: the bundled example as it is (180 / 0.5 / unit 100), under a
# name with a space, and its listings in part too (-pt 100 149, -rng 290
# 400); the same records under units 16, 1, 0.01 and 0.001 (coordinates up
# to 30 km, where the last decimal depends on the last bit of every sine
# and cosine), and the same bytes read under wider fans (270 / 0.25,
# 240 / 0.36).
#
# And scantool's MCAP export of the example, of the 270-degree fan and of
# the example's records eight times over (several chunks), with
# every compression at its default and other levels and with stamps that
# need rounding, with /cloud, and its ROS 1 bag of every compression, on
# every platform whose build has it (Linux x86-64 and both Windows builds,
# whose zstd, LZ4 and bzip2 are built from Debian's sources by
# scripts/mingw-compressors.sh). And scantool view's HTML pages of the
# example, the 270-degree fan and the eight-fold example, whole and in part
# with --max-range and --rate, wherever the build has zlib. The reference's
# MCAP files are walked by the tests' own reader (mcap_walk).
#
# Last, each build's beam table (every sine and cosine, beam_table_dump)
# against the reference's: the differences are printed, and fail the run
# only with SCANLIST_STRICT_BEAM_TABLE=1 (the listings above are what must
# agree).
#
# Builds what is missing of build-lin, build-arm64, build-win and
# build-win32 (the programs and beam_table_dump; mcap_walk in build-lin);
# the outputs are left in build-lin/cross-compare/PLATFORM/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/install-deps.sh build test windows windows32 arm64

echo "== zstd, LZ4 and bzip2 for MinGW (once per build tree)"
bash scripts/mingw-compressors.sh x86_64-w64-mingw32 build-win
bash scripts/mingw-compressors.sh i686-w64-mingw32 build-win32

echo "== builds"
for preset in linux aarch64 windows-x64 windows-x86; do
  targets=(scanlist scanview scantool beam_table_dump)
  [ "$preset" != linux ] || targets+=(mcap_walk)
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target "${targets[@]}" -j "$jobs" >/dev/null
  echo "  $preset"
done

# Each Windows build runs in its own prefix (made by scripts/windows.sh, or
# here), 64-bit programs through wine64: once 32-bit Wine is installed too,
# `wine` may pick the 32-bit loader, which cannot start a prefix made by
# 64-bit Wine alone.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
prefix64=$root/build-win/wineprefix
prefix32=$root/build-win32/wineprefix
stop_wine() {
  WINEPREFIX=$prefix64 wineserver -k 2>/dev/null || true
  WINEPREFIX=$prefix32 wineserver -k 2>/dev/null || true
}
trap stop_wine EXIT
mkdir -p "$prefix64" "$prefix32"
# A server for the whole run, and Wine's services started with no pipe of
# ours open (the prefix is made when missing).
WINEPREFIX=$prefix64 wineserver -p 2>/dev/null || true
WINEPREFIX=$prefix64 WINELOADER=$wine64 "$wine64" wineboot -i >/dev/null 2>&1
WINEPREFIX=$prefix32 wineserver -p 2>/dev/null || true
WINEPREFIX=$prefix32 wine wineboot -i >/dev/null 2>&1

# PLATFORM|command prefix|program folder|program suffix (Wine through
# scripts/wine-retry.sh: now and then it ends a loaded run silently)
platforms=(
  "linux-x86_64||build-lin|"
  "linux-aarch64|qemu-aarch64 -L /usr/aarch64-linux-gnu|build-arm64|"
  "windows-x64|env WINEPREFIX=$prefix64 WINELOADER=$wine64 bash $root/scripts/wine-retry.sh $wine64|build-win|.exe"
  "windows-x86|env WINEPREFIX=$prefix32 bash $root/scripts/wine-retry.sh wine|build-win32|.exe"
)

work=$root/build-lin/cross-compare
rm -rf "$work"
mkdir -p "$work/inputs"

# Header fields as little-endian float bytes.
declare -A float_bytes=(
  [180]='\x00\x00\x34\x43' [270]='\x00\x00\x87\x43' [240]='\x00\x00\x70\x43'
  [0.5]='\x00\x00\x00\x3f' [0.25]='\x00\x00\x80\x3e' [0.36]='\xec\x51\xb8\x3e'
  [100]='\x00\x00\xc8\x42' [16]='\x00\x00\x80\x41' [1]='\x00\x00\x80\x3f'
  [0.01]='\x0a\xd7\x23\x3c' [0.001]='\x6f\x12\x83\x3a'
)
make_input() {  # make_input NAME RANGE RESOLUTION UNIT: the example's records under that header
  {
    printf "${float_bytes[$2]}${float_bytes[$3]}${float_bytes[$4]}"
    tail -c +13 examples/freiburg-079.scan
  } >"$work/inputs/$1.scan"
}
example="freiburg 079"  # a name with a space, as Wine must pass it
inputs=("$example" unit16 unit1 unit0.01 unit0.001 fan270-unit0.001 fan240-unit0.01)
cp examples/freiburg-079.scan "$work/inputs/$example.scan"
cmp -s <(head -c 12 examples/freiburg-079.scan) <(printf '\x00\x00\x34\x43\x00\x00\x00\x3f\x00\x00\xc8\x42') ||
  { echo "FAIL: the example's header is not 180 / 0.5 / 100" >&2; exit 1; }
make_input unit16 180 0.5 16
make_input unit1 180 0.5 1
make_input unit0.01 180 0.5 0.01
make_input unit0.001 180 0.5 0.001
make_input fan270-unit0.001 270 0.25 0.001
make_input fan240-unit0.01 240 0.36 0.01
# Each input's outputs: FORM and scanlist's options for it (svg: scanview).
declare -A form_options=([rng]=-rng [pt]=-pt [pt-part]="-pt 100 149" [rng-clipped]="-rng 290 400")
forms_of() {  # forms_of INPUT: the forms made of it
  forms=(rng pt svg)
  [ "$1" != "$example" ] || forms+=(pt-part rng-clipped)
}

echo "== outputs"
for entry in "${platforms[@]}"; do
  IFS='|' read -r platform runner folder suffix <<<"$entry"
  read -r -a prefix <<<"$runner"
  dir=$work/$platform
  mkdir -p "$dir"
  cp "$work"/inputs/*.scan "$dir/"
  for input in "${inputs[@]}"; do
    forms_of "$input"
    for form in "${forms[@]}"; do
      if [ "$form" = svg ]; then
        command=("$root/$folder/scanview$suffix" "$input.scan" "$input.svg")
      else
        read -r -a options <<<"${form_options[$form]}"
        command=("$root/$folder/scanlist$suffix" "$input.scan" "$input.$form.txt" "${options[@]}")
      fi
      status=0
      (cd "$dir" && "${prefix[@]}" "${command[@]}" 2>"$input.$form.err") || status=$?
      # The programs always say something; a run that said nothing never
      # started (a Wine start-up hiccup seen once in a fresh chroot): once more.
      if [ ! -s "$dir/$input.$form.err" ]; then
        echo "  $platform: $input.$form said nothing (status $status): run again" >&2
        status=0
        (cd "$dir" && "${prefix[@]}" "${command[@]}" 2>"$input.$form.err") || status=$?
      fi
      echo "$status" >"$dir/$input.$form.status"
    done
  done
  rm -f "$dir"/*.scan
  echo "  $platform: $(ls "$dir" | wc -l) files"
done

echo "== against linux-x86_64"
reference=$work/linux-x86_64
passed=0
failed=0
for input in "${inputs[@]}"; do
  forms_of "$input"
  for form in "${forms[@]}"; do
    output=$input.$form.txt
    [ "$form" = svg ] && output=$input.svg
    if ! grep -qx 'Succeeded.' "$reference/$input.$form.err"; then
      echo "  FAIL  $output: the reference build did not succeed: $(tr '\n' ' ' <"$reference/$input.$form.err")"
      failed=$((failed + 1))
      continue
    fi
    differ=()
    for entry in "${platforms[@]:1}"; do
      platform=${entry%%|*}
      for file in "$output" "$input.$form.err" "$input.$form.status"; do
        cmp -s "$reference/$file" "$work/$platform/$file" || { differ+=("$platform:$file"); break; }
      done
    done
    if [ ${#differ[@]} -eq 0 ]; then
      echo "  ok    $output ($(wc -c <"$reference/$output") bytes, $(sha256sum "$reference/$output" | cut -c1-16)): identical on all"
      passed=$((passed + 1))
    else
      echo "  FAIL  $output differs: ${differ[*]}"
      for d in "${differ[@]}"; do
        platform=${d%%:*}
        file=${d#*:}
        cmp "$reference/$file" "$work/$platform/$file" 2>&1 | sed 's/^/          /' || true
        # The first differing items (SVG paths split at each point).
        diff <(tr ',M' '\n\n' <"$reference/$file") <(tr ',M' '\n\n' <"$work/$platform/$file") |
          head -8 | cut -c1-160 | sed 's/^/          /' || true
      done
      failed=$((failed + 1))
    fi
  done
done
echo "== MCAP exports against linux-x86_64"
# NAME|options: each export of each MCAP input.
mcap_runs=(
  "none|--compression none" "zstd|--compression zstd" "zstd-1|--compression-level 1"
  "zstd-9|--compression-level 9" "zstd-19|--compression-level 19" "lz4|--compression lz4"
  "lz4-2|--compression lz4 --compression-level 2" "lz4-9|--compression lz4 --compression-level 9"
  "lz4-12|--compression lz4 --compression-level 12"
  "stamps|--rate 37.5 --start-time 1700000000.123456789 --max-range 3000 --from 17 --to 250"
  # /tf_static's rotation from correctly rounded sines: the same bits everywhere.
  "frames|--parent-frame base_footprint --laser-pose 0.2,-0.1,0.3,0.01,-0.02,2.5 --start-time 2023-11-14T22:13:20.5Z"
  # The clouds' points from correctly rounded cosines and sines too.
  "cloud|--cloud --compression lz4"
  # The ROS 1 bag (a run named bag-*: NAME.bag) of each compression.
  "bag-none|--compression none --cloud" "bag-bz2|--compression bz2" "bag-lz4|--compression lz4 --cloud"
)
# The file a run writes.
file_of() { case "$2" in bag-*) echo "$1.$2.bag" ;; *) echo "$1.$2.mcap" ;; esac; }
# And the example's records eight times over: files of several chunks,
# compressed on several threads.
{
  head -c 12 examples/freiburg-079.scan
  for copy in 1 2 3 4 5 6 7 8; do tail -c +13 examples/freiburg-079.scan; done
} >"$work/inputs/example-x8.scan"
mcap_inputs=("$example" fan270-unit0.001 example-x8)
mcap_platforms=()
for entry in "${platforms[@]}"; do
  IFS='|' read -r platform runner folder suffix <<<"$entry"
  read -r -a prefix <<<"$runner"
  help=$("${prefix[@]}" "$root/$folder/scantool$suffix" export --help 2>&1 || true)
  if ! grep -q -- --compression-level <<<"$help"; then
    case "$platform" in
      linux-x86_64 | windows-*)
        echo "  FAIL  $platform: its scantool has no mcap export"
        failed=$((failed + 1))
        ;;
      *) echo "  $platform: its scantool has no mcap export (no zstd and LZ4 for it)" ;;
    esac
    continue
  fi
  mcap_platforms+=("$platform")
  dir=$work/$platform/mcap
  mkdir -p "$dir"
  for input in "${mcap_inputs[@]}"; do
    cp "$work/inputs/$input.scan" "$dir/"
    for run in "${mcap_runs[@]}"; do
      name=$input.${run%%|*}
      read -r -a options <<<"${run#*|}"
      status=0
      (cd "$dir" && "${prefix[@]}" "$root/$folder/scantool$suffix" export "$input.scan" -o "$(file_of "$input" "${run%%|*}")" \
        "${options[@]}" --quiet 2>"$name.err") || status=$?
      echo "$status" >"$dir/$name.status"
    done
    rm -f "$dir/$input.scan"
  done
done
reference=$work/linux-x86_64/mcap
for input in "${mcap_inputs[@]}"; do
  for run in "${mcap_runs[@]}"; do
    name=$input.${run%%|*}
    file=$(file_of "$input" "${run%%|*}")
    if [ "$(cat "$reference/$name.status")" != 0 ]; then
      echo "  FAIL  $file: the reference build did not write it: $(tr '\n' ' ' <"$reference/$name.err")"
      failed=$((failed + 1))
      continue
    fi
    differ=()
    for platform in "${mcap_platforms[@]:1}"; do
      for output in "$file" "$name.err" "$name.status"; do
        cmp -s "$reference/$output" "$work/$platform/mcap/$output" || { differ+=("$platform:$output"); break; }
      done
    done
    if [ ${#differ[@]} -eq 0 ]; then
      echo "  ok    $file (${run#*|}; $(wc -c <"$reference/$file") bytes, $(sha256sum "$reference/$file" | cut -c1-16)): identical on ${mcap_platforms[*]}"
      passed=$((passed + 1))
    else
      echo "  FAIL  $file differs: ${differ[*]}"
      for d in "${differ[@]}"; do
        cmp "$reference/${d#*:}" "$work/${d%%:*}/mcap/${d#*:}" 2>&1 | sed 's/^/          /' || true
      done
      failed=$((failed + 1))
    fi
  done
done
echo "== the reference's MCAP files walked by the tests' own reader"
status=0
walked=("$reference"/*.mcap)
build-lin/mcap_walk "${walked[@]}" >"$work/mcap_walk.txt" || status=$?
sed "s|^$reference/|  |" "$work/mcap_walk.txt"
if [ "$status" -eq 0 ]; then
  passed=$((passed + 1))
else
  echo "  FAIL  a reference MCAP file is not well formed"
  failed=$((failed + 1))
fi
echo "== scantool view's HTML pages against linux-x86_64"
# NAME|options: each page of each input (the ranges are compressed by
# zlib, which must pack them the same everywhere).
html_runs=("all|" "part|--from 17 --to 250 --max-range 3000 --rate 4.5")
html_inputs=("$example" fan270-unit0.001 example-x8)
html_platforms=()
for entry in "${platforms[@]}"; do
  IFS='|' read -r platform runner folder suffix <<<"$entry"
  read -r -a prefix <<<"$runner"
  help=$("${prefix[@]}" "$root/$folder/scantool$suffix" view --help 2>&1 || true)
  if ! grep -q -- 'svg|html' <<<"$help"; then
    case "$platform" in
      linux-x86_64 | windows-*)
        echo "  FAIL  $platform: its scantool has no html view"
        failed=$((failed + 1))
        ;;
      *) echo "  $platform: its scantool has no html view (no zlib for it)" ;;
    esac
    continue
  fi
  html_platforms+=("$platform")
  dir=$work/$platform/html
  mkdir -p "$dir"
  for input in "${html_inputs[@]}"; do
    cp "$work/inputs/$input.scan" "$dir/"
    for run in "${html_runs[@]}"; do
      name=$input.${run%%|*}
      read -r -a options <<<"${run#*|}"
      status=0
      (cd "$dir" && "${prefix[@]}" "$root/$folder/scantool$suffix" view "$input.scan" -o "$name.html" \
        "${options[@]}" 2>"$name.err") || status=$?
      echo "$status" >"$dir/$name.status"
    done
    rm -f "$dir/$input.scan"
  done
done
reference=$work/linux-x86_64/html
for input in "${html_inputs[@]}"; do
  for run in "${html_runs[@]}"; do
    name=$input.${run%%|*}
    if [ "$(cat "$reference/$name.status")" != 0 ]; then
      echo "  FAIL  $name.html: the reference build did not write it: $(tr '\n' ' ' <"$reference/$name.err")"
      failed=$((failed + 1))
      continue
    fi
    differ=()
    for platform in "${html_platforms[@]:1}"; do
      for file in "$name.html" "$name.err" "$name.status"; do
        cmp -s "$reference/$file" "$work/$platform/html/$file" || { differ+=("$platform:$file"); break; }
      done
    done
    if [ ${#differ[@]} -eq 0 ]; then
      echo "  ok    $name.html (${run#*|}; $(wc -c <"$reference/$name.html") bytes): identical on ${html_platforms[*]}"
      passed=$((passed + 1))
    else
      echo "  FAIL  $name.html differs: ${differ[*]}"
      for d in "${differ[@]}"; do
        cmp "$reference/${d#*:}" "$work/${d%%:*}/html/${d#*:}" 2>&1 | sed 's/^/          /' || true
      done
      failed=$((failed + 1))
    fi
  done
done
echo "== beam tables against linux-x86_64"
# Each build's beam_table_dump is linked against its own scanlist_core, so
# the sines and cosines come from the same code, flags and maths library as
# the listings.
build-lin/beam_table_dump >"$work/linux-x86_64/beam_table.txt"
for entry in "${platforms[@]:1}"; do
  IFS='|' read -r platform runner folder suffix <<<"$entry"
  read -r -a prefix <<<"$runner"
  table=$work/$platform/beam_table.txt
  differences=$work/$platform/beam_table_diff.txt
  if ! "${prefix[@]}" "$root/$folder/beam_table_dump$suffix" >"$table"; then
    echo "  FAIL  $platform: its beam_table_dump failed"
    failed=$((failed + 1))
    continue
  fi
  status=0
  build-lin/beam_table_dump --compare "$table" >"$differences" || status=$?
  case "$status" in
    0) echo "  ok    $platform: $(tail -n 1 "$differences")" ;;
    1)
      echo "  $platform (here: linux-x86_64, there: $platform): $(tail -n 1 "$differences")"
      grep "range 180 resolution 0.5 " "$differences" | sed 's/^/          /' || true
      echo "          (every difference: $differences)"
      if [ "${SCANLIST_STRICT_BEAM_TABLE:-0}" = 1 ]; then
        echo "  FAIL  $platform: the beam tables differ"
        failed=$((failed + 1))
      else
        echo "          NOTE: not fatal; SCANLIST_STRICT_BEAM_TABLE=1 makes it so"
      fi
      ;;
    *)
      echo "  FAIL  $platform: the beam tables cannot be compared (status $status)"
      failed=$((failed + 1))
      ;;
  esac
done
echo "cross-compare: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
