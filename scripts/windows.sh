#!/usr/bin/env bash
# Cross-builds scanlist.exe for 64-bit Windows with MinGW-w64 (build-win)
# and tests it under Wine against the native build (build-lin):
#   1. scanlist.exe needs no DLL beyond the system's own;
#   2. the end-to-end suite (tests/e2e) drives scanlist.exe through wine,
#      the input past 4 GiB included (SCANLIST_SKIP_HUGE=1 leaves it out);
#   3. the bundled example converted by both builds gives the same
#      listings, byte for byte, and the same messages;
#   4. the beam tables (every sine and cosine) of both builds are compared
#      and the differences printed; they fail the run only with
#      SCANLIST_STRICT_BEAM_TABLE=1, as the two maths libraries are known to
#      differ in the last bits (see tests/packaging/beam_table_dump.cpp).
# Installs the Debian packages it needs when they are missing. Exits
# non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/install-deps.sh build test
bash scripts/install-packages.sh g++-mingw-w64-x86-64-posix wine wine64 binutils-mingw-w64-x86-64

echo "== native build (build-lin)"
cmake -S . -B build-lin -DCMAKE_BUILD_TYPE=Release -DSCANLIST_TESTS=ON -DSCANLIST_BENCH=OFF >/dev/null
cmake --build build-lin --target scanlist scanlist_e2e -j "$jobs" >/dev/null

echo "== Windows cross build (build-win)"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DSCANLIST_TESTS=OFF -DSCANLIST_BENCH=OFF >/dev/null
cmake --build build-win --target scanlist -j "$jobs" >/dev/null
exe=$root/build-win/scanlist.exe

echo "== DLLs scanlist.exe imports"
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "$dlls" | sed 's/^/  /'
# Only DLLs every Windows has: no MinGW runtime (libstdc++, libgcc,
# libwinpthread) may be left to find at run time.
if echo "$dlls" | grep -viqE '^(kernel32|msvcrt|shell32|user32|advapi32|ntdll)\.dll$'; then
  echo "FAIL: scanlist.exe needs a DLL that Windows does not ship" >&2
  exit 1
fi

# Wine: its own prefix in the build folder, made once and reused; no debug
# chatter and no offer to install Mono or Gecko. Wine turns the Linux
# side's bytes (arguments, file names) into UTF-16 through the locale's
# character set, so it runs in a UTF-8 locale: the name the test passes is
# then the name the program opens and prints.
export WINEPREFIX=$root/build-win/wineprefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
# One wine server for the whole run, started here: a server started by the
# first test would inherit that test's output pipes and hold it up.
wineserver -p 2>/dev/null || true  # already running: reused
trap 'wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== preparing the Wine prefix (once)"
  wineboot -i >/dev/null 2>&1
fi

echo "== end-to-end tests against scanlist.exe under wine"
labels='^e2e$'
[ -n "${SCANLIST_SKIP_HUGE:-}" ] || labels='^(e2e|slow)$'
SCANLIST_RUNNER=wine SCANLIST_BINARY=$exe \
  ctest --test-dir build-lin -L "$labels" -j "$jobs" --output-on-failure

echo "== bundled example: both builds, byte for byte"
cmp_dir=$root/build-win/compare
rm -rf "$cmp_dir"
mkdir -p "$cmp_dir"
cp examples/freiburg-079.scan "$cmp_dir/freiburg 079.scan"
failed=0
# Runs one build in the comparison folder: its messages to NAME.err, its
# exit status checked (1 on every path).
convert() {
  local name=$1
  shift
  local status=0
  (cd "$cmp_dir" && "$@" 2>"$name.err") || status=$?
  if [ "$status" -ne 1 ]; then
    echo "FAIL: $name: exit status $status, not 1" >&2
    failed=1
  fi
}
for run in "rng|-rng" "pt|-pt" "pt-part|-pt 100 149" "rng-clipped|-rng 290 400"; do
  tag=${run%%|*}
  read -r -a options <<<"${run#*|}"
  convert "lin-$tag" "$root/build-lin/scanlist" "freiburg 079.scan" "lin $tag.txt" "${options[@]}"
  convert "win-$tag" wine "$exe" "freiburg 079.scan" "win $tag.txt" "${options[@]}"
  if cmp -s "$cmp_dir/lin $tag.txt" "$cmp_dir/win $tag.txt" &&
     cmp -s "$cmp_dir/lin-$tag.err" "$cmp_dir/win-$tag.err" &&
     grep -qx "Succeeded." "$cmp_dir/lin-$tag.err"; then
    echo "  ${run#*|}: same listing ($(wc -c <"$cmp_dir/lin $tag.txt") bytes) and messages"
  else
    echo "FAIL: ${run#*|}: the builds differ (see $cmp_dir)" >&2
    cmp "$cmp_dir/lin $tag.txt" "$cmp_dir/win $tag.txt" >&2 || true
    diff "$cmp_dir/lin-$tag.err" "$cmp_dir/win-$tag.err" >&2 || true
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1

echo "== beam tables of both builds"
# Linked against each build's own scanlist_core, so the sines and cosines
# come from the same code, flags and maths library as the listings.
dump_flags=(-std=c++20 -O2 -Wall -Wextra -Werror -I"$root/src")
g++ "${dump_flags[@]}" -pthread tests/packaging/beam_table_dump.cpp \
  build-lin/libscanlist_core.a -o build-lin/beam_table_dump
x86_64-w64-mingw32-g++-posix "${dump_flags[@]}" -static tests/packaging/beam_table_dump.cpp \
  build-win/libscanlist_core.a -o build-win/beam_table_dump.exe
wine build-win/beam_table_dump.exe >build-win/beam_table.txt
status=0
build-lin/beam_table_dump --compare build-win/beam_table.txt >build-win/beam_table_diff.txt ||
  status=$?
echo "  (here: the Linux build, there: the Windows build)"
tail -n 1 build-win/beam_table_diff.txt
if [ "$status" -eq 1 ]; then
  grep "range 180 resolution 0.5 " build-win/beam_table_diff.txt | sed 's/^/  /' || true
  echo "  (every difference: build-win/beam_table_diff.txt)"
  if [ "${SCANLIST_STRICT_BEAM_TABLE:-0}" = 1 ]; then
    echo "FAIL: the beam tables differ" >&2
    exit 1
  fi
  echo "  NOTE: not fatal; SCANLIST_STRICT_BEAM_TABLE=1 makes it so"
elif [ "$status" -ne 0 ]; then
  echo "FAIL: the beam tables cannot be compared" >&2
  exit 1
fi

echo "windows: all checks passed"
