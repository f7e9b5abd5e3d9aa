#!/usr/bin/env bash
# Cross-builds scanlist.exe and scanview.exe for Windows with MinGW-w64 and
# tests them under Wine against the native build (preset linux, build-lin).
#
#   bash scripts/windows.sh [x64|x86]
#     x64 (default)  64-bit Windows: preset windows-x64, build-win,
#                    scanlist-VERSION-win64.zip
#     x86            32-bit Windows (i686, SSE2 arithmetic): preset
#                    windows-x86, build-win32, scanlist-VERSION-win32.zip,
#                    under 32-bit Wine (Debian's wine32)
#
#   1. the programs need no DLL beyond the system's own;
#   2. the unit tests, built for Windows, pass under Wine;
#   3. the end-to-end suites (tests/e2e and scanview's) drive scanlist.exe
#      and scanview.exe through wine; the 64-bit build also reads the input
#      past 4 GiB (SCANLIST_SKIP_HUGE=1 leaves it out), the 32-bit one
#      refuses it with the input message;
#   4. a listing onto a full disk fails with the same messages as on Linux
#      (where a small tmpfs can be mounted);
#   5. names with an unpaired UTF-16 surrogate (tests/windows) are written
#      as named or refused;
#   6. the Windows zip (cpack) holds scanlist.exe and the README, and the
#      zipped program lists the example as the build's own scanlist.exe;
#   7. scantool.exe's MCAP export, with zstd and LZ4 built for MinGW from
#      Debian's sources (scripts/mingw-compressors.sh, once per build tree):
#      the writer's unit tests under Wine.
# The Windows builds' outputs against the Linux build's (listings, SVG,
# MCAP and HTML, messages and beam tables) are compared in one place,
# scripts/cross-compare.sh.
# Installs the Debian packages it needs when they are missing. Exits
# non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

width=${1:-x64}
case "$width" in
  x64) preset=windows-x64 build=build-win triplet=x86_64-w64-mingw32 group=windows zip_tag=win64 ;;
  x86) preset=windows-x86 build=build-win32 triplet=i686-w64-mingw32 group=windows32 zip_tag=win32 wine=wine ;;
  *) echo "usage: scripts/windows.sh [x64|x86]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh build test "$group"
if [ "$width" = x64 ]; then
  # The 64-bit loader itself (Debian keeps it in /usr/lib/wine), for the
  # children it starts too.
  wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
  export WINELOADER=$wine
fi

echo "== native build (build-lin)"
# Preset linux, shared with scripts/package-test.sh and cross-compare.sh.
cmake --preset linux >/dev/null
cmake --build --preset linux --target scanlist scanview scanlist_e2e scanview_tests scantool_e2e \
  scantool -j "$jobs" >/dev/null

# Wine: its own prefix in the build folder, made once and reused; no debug
# chatter and no offer to install Mono or Gecko. Wine turns the Linux
# side's bytes (arguments, file names) into UTF-16 through the locale's
# character set, so it runs in a UTF-8 locale: the name the test passes is
# then the name the program opens and prints. The unit tests are listed
# under Wine while building, so this comes first.
mkdir -p "$build"
export WINEPREFIX=$root/$build/wineprefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
# One wine server for the whole run, started here: a server started by the
# first test would inherit that test's output pipes and hold it up.
wineserver -p 2>/dev/null || true  # already running: reused
full_dir=$root/$build/full-disk  # a small file system, mounted further down
cleanup() {
  if mountpoint -q "$full_dir" 2>/dev/null; then umount "$full_dir" || umount -l "$full_dir"; fi
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== preparing the Wine prefix (once)"
fi
# Starts Wine's own services now, with no pipe of ours open: started by a
# captured run, they would hold its output open after it ended.
"$wine" wineboot -i >/dev/null 2>&1

echo "== zstd and LZ4 for $triplet (once per build tree)"
start=$SECONDS
bash scripts/mingw-compressors.sh "$triplet" "$build"
echo "  $((SECONDS - start)) s"

echo "== Windows cross build ($build, preset $preset)"
cmake --preset "$preset" >/dev/null
# The preset's targets: the programs, the unit tests, the beam table dump.
cmake --build --preset "$preset" -j "$jobs" >/dev/null
# And, where the build has them, the other programs the zip holds and the
# surrogate check.
targets=$(cmake --build "$build" --target help)
for target in scantool surrogate_names mcap_export_tests; do
  if grep -qx "\.\.\. $target" <<<"$targets"; then
    cmake --build "$build" --target "$target" -j "$jobs" >/dev/null
  fi
done
exe=$root/$build/scanlist.exe
view_exe=$root/$build/scanview.exe

echo "== DLLs the programs import"
tool_exe=$root/$build/scantool.exe
for program in "$exe" "$view_exe" "$tool_exe"; do
  dlls=$("$triplet-objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
  echo "  $(basename "$program"): $(echo "$dlls" | tr '\n' ' ')"
  # Only DLLs every Windows has: no MinGW runtime (libstdc++, libgcc,
  # libwinpthread) may be left to find at run time.
  if echo "$dlls" | grep -viqE '^(kernel32|msvcrt|shell32|user32|advapi32|ntdll)\.dll$'; then
    echo "FAIL: $(basename "$program") needs a DLL that Windows does not ship" >&2
    exit 1
  fi
done

# Wine now and then loses a loaded child's output (its status arrives, its
# messages do not: seen a few times in hundreds of runs, never on Linux or
# qemu), so a test that fails under Wine runs again, at most twice more.
# The Linux, qemu and sanitizer runs take no second try.
retry=(--repeat until-pass:3)
# The script's own runs of the programs, likewise (scripts/wine-retry.sh).
wine_run=(bash "$root/scripts/wine-retry.sh" "$wine")
echo "== unit tests under wine (the MCAP writer's too)"
ctest --preset "$preset" -j "$jobs" "${retry[@]}"

echo "== end-to-end tests against scanlist.exe and scanview.exe under wine"
labels='^e2e$'
[ -n "${SCANLIST_SKIP_HUGE:-}" ] || [ "$width" = x86 ] || labels='^(e2e|slow)$'
SCANLIST_RUNNER=$wine SCANLIST_BINARY=$exe \
  ctest --test-dir build-lin -L "$labels" -j "$jobs" --output-on-failure "${retry[@]}"
SCANVIEW_RUNNER=$wine SCANVIEW_BINARY=$view_exe \
  ctest --test-dir build-lin -L '^view$' -R '^ScanviewE2E\.' -j "$jobs" --output-on-failure "${retry[@]}"
echo "== scantool's end-to-end tests against scantool.exe under wine"
SCANTOOL_RUNNER=$wine SCANTOOL_BINARY=$tool_exe \
  ctest --test-dir build-lin -L '^tool-e2e$' -j "$jobs" --output-on-failure "${retry[@]}"

cmp_dir=$root/$build/compare
rm -rf "$cmp_dir"
mkdir -p "$cmp_dir"
cp examples/freiburg-079.scan "$cmp_dir/freiburg 079.scan"
failed=0
# Runs a program in the work folder: its messages to NAME.err, its exit
# status checked (1 on every path).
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

if [ "$width" = x86 ]; then
  echo "== an input past 4 GiB: refused by the 32-bit build"
  # A sparse file of 5.9 million records (4.3 GB) cannot be held in a
  # 32-bit address space: the input message, and no listing.
  head -c 12 examples/freiburg-079.scan >"$cmp_dir/huge.scan"
  truncate -s 4297920012 "$cmp_dir/huge.scan"
  convert huge "${wine_run[@]}" "$exe" huge.scan "huge.txt" -rng
  if [ "$(cat "$cmp_dir/huge.err")" = "Invalid input data file : huge.scan." ] &&
     [ ! -e "$cmp_dir/huge.txt" ]; then
    echo "  Invalid input data file, nothing written"
  else
    echo "FAIL: the 32-bit build on a 4.3 GB input said:" >&2
    cat "$cmp_dir/huge.err" >&2
    failed=1
  fi
  rm -f "$cmp_dir/huge.scan"
fi

echo "== full disk: a write failure reported as on Linux"
# The e2e suite writes to /dev/full only on Linux; under Wine a full file
# system takes its place, where one can be mounted (root, not in every
# container).
mkdir -p "$full_dir"
if mount -t tmpfs -o size=64k scanlist-full "$full_dir" 2>/dev/null; then
  for mode in -rng -pt; do
    rm -f "$full_dir"/*
    status=0
    (cd "$full_dir" && "$wine" "$exe" "$root/examples/freiburg-079.scan" "full $mode.txt" "$mode" \
      2>"$cmp_dir/full$mode.err") || status=$?
    expected="Load LMS data succeeded.
Write data file failure : full $mode.txtFailed in output ascii file : full $mode.txt."
    if [ "$status" -eq 1 ] && [ "$(cat "$cmp_dir/full$mode.err")" = "$expected" ]; then
      echo "  $mode: Write data file failure"
    else
      echo "FAIL: $mode onto a full disk: status $status, messages:" >&2
      cat "$cmp_dir/full$mode.err" >&2
      failed=1
    fi
  done
  umount "$full_dir"
else
  echo "  skipped: no tmpfs can be mounted here"
fi
[ "$failed" -eq 0 ] || exit 1

if [ -f "$build/surrogate_names.exe" ]; then
  echo "== names with an unpaired surrogate"
  (cd "$cmp_dir" && "$wine" "$root/$build/surrogate_names.exe" "$exe" "freiburg 079.scan") ||
    { echo "FAIL: surrogate_names" >&2; exit 1; }
fi

echo "== Windows zip"
rm -rf "$build/packages"
cpack --config "$build/CPackConfig.cmake" -B "$build/packages" >"$build/cpack.log" 2>&1 ||
  { cat "$build/cpack.log" >&2; exit 1; }
zip=$(ls "$build"/packages/*.zip)
case "$zip" in
  *-"$zip_tag".zip) ;;
  *) echo "FAIL: $zip is not named *-$zip_tag.zip" >&2; exit 1 ;;
esac
unzipped=$cmp_dir/unzipped
mkdir -p "$unzipped"
(cd "$unzipped" && cmake -E tar xf "$root/$zip")
zipped_exe=$(ls "$unzipped"/*/scanlist.exe)
ls "$unzipped"/*/README.md "$unzipped"/*/scanview.exe >/dev/null
# Every relative link of the zipped documents leads to a file in the zip.
dangling=$(cd "$unzipped"/*/ && for doc in $(find . -name '*.md'); do
  { grep -o '](\([^)#]*\)' "$doc" || true; } | sed 's/^](//' | { grep -v '^[a-z]*:' || true; } | sed '/^$/d' |
    while read -r link; do [ -e "$(dirname "$doc")/$link" ] || echo "$doc: $link"; done
done)
[ -z "$dangling" ] || { echo "FAIL: links in $zip lead nowhere:" >&2; echo "$dangling" >&2; exit 1; }
convert "exe-pt" "${wine_run[@]}" "$exe" "freiburg 079.scan" "exe pt.txt" -pt
convert "zip-pt" "${wine_run[@]}" "$zipped_exe" "freiburg 079.scan" "zip pt.txt" -pt
if cmp -s "$cmp_dir/exe pt.txt" "$cmp_dir/zip pt.txt" && grep -qx "Succeeded." "$cmp_dir/zip-pt.err"
then
  echo "  $zip: $(cd "$unzipped" && ls */* | tr '\n' ' '): lists the example as the build's scanlist.exe does"
else
  echo "FAIL: the program in $zip does not list the example as the build's scanlist.exe does" >&2
  exit 1
fi
[ "$failed" -eq 0 ] || exit 1

echo "windows ($width): all checks passed"
