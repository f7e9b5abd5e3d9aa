#!/usr/bin/env bash
# SIGTERM trials on a FUSE mount (bindfs), a file system without O_TMPFILE,
# where every output of a batch is staged under a temporary name: a batch
# export of many inputs with -j 1, 4, 32 and 128, each run sent SIGTERM at
# a random moment of its length. Every run must end by the signal or
# succeed, leave no ".scanlist-" file, print nothing, and every output it
# left must be whole.
#
# Usage: scripts/fuse-trials.sh [TRIALS]   (50 a -j value by default)
# SCANTOOL names the program to try (default: build/scantool, built with
# preset release when missing). Needs /dev/fuse and the right to mount
# (root, as in CI).
set -euo pipefail
cd "$(dirname "$0")/.."
trials=${1:-50}
bash scripts/install-deps.sh fuse
scantool=${SCANTOOL:-build/scantool}
if [ ! -x "$scantool" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target scantool -j "$(nproc)"
fi
scantool=$(realpath "$scantool")
example=$PWD/examples/freiburg-079.scan

work=$(mktemp -d)
mounted=0
finish() {
  cd /
  if [ "$mounted" -eq 1 ]; then fusermount3 -u "$work/mnt" 2>/dev/null || umount "$work/mnt"; fi
  rm -rf "$work"
}
trap finish EXIT
mkdir "$work/back" "$work/mnt"
# A minimal root (a chroot, a container) may lack the device node the
# kernel's FUSE driver answers on.
if [ ! -e /dev/fuse ] && [ "$(id -u)" -eq 0 ]; then mknod -m 0666 /dev/fuse c 10 229; fi
bindfs "$work/back" "$work/mnt"
mounted=1
cd "$work/mnt"
# The trials mean something only where temporary files have names.
if /usr/bin/python3 -c 'import os, sys; os.open(sys.argv[1], os.O_TMPFILE | os.O_WRONLY, 0o600)' . 2>/dev/null; then
  echo "fuse-trials: this bindfs mount makes O_TMPFILE files; nothing would be staged by name" >&2
  exit 1
fi

# 160 inputs of 20 scans (738 header bytes, 726 a scan): many small
# outputs, so that with -j 128 many are created and put in place at once.
mkdir in out
head -c $((738 + 726 * 20)) "$example" > in/0.scan
for i in $(seq 1 159); do cp in/0.scan "in/$i.scan"; done
inputs=(in/*.scan)

failures=0
fail() {
  echo "fuse-trials: $*" >&2
  failures=$((failures + 1))
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Checks out/ after a run: no temporary file, and every output has the
# bytes of every other (the inputs are all the same).
check_outputs() {
  local label=$1 stray
  stray=$(find out -name '*.scanlist-*' | wc -l)
  [ "$stray" -eq 0 ] || fail "$label: $stray temporary files left: $(find out -name '*.scanlist-*' | head -3 | tr '\n' ' ')"
  if [ -n "$(ls out)" ] && [ "$(cat out/* | wc -c)" -ne $(($(ls out | wc -l) * reference_size)) ]; then
    fail "$label: an output is not whole"
  fi
  if [ -n "$(ls out)" ] && [ "$(md5sum out/* | cut -d' ' -f1 | sort -u | wc -l)" -ne 1 ]; then
    fail "$label: the outputs differ"
  fi
}

"$scantool" export in/0.scan -o reference.csv -q
reference_size=$(wc -c < reference.csv)

for jobs in 1 4 32 128; do
  rm -f out/* out/.??* 2>/dev/null || true
  start=$(now_ms)
  "$scantool" export "${inputs[@]}" -o out/ --format csv -j "$jobs" -q
  length=$(($(now_ms) - start))
  [ "$(ls out | wc -l)" -eq ${#inputs[@]} ] || fail "-j $jobs: not every output was written"
  check_outputs "-j $jobs, not interrupted"
  killed=0
  for trial in $(seq 1 "$trials"); do
    rm -f out/* out/.??* 2>/dev/null || true
    # A moment from the start to a little past the run's usual end.
    delay=$((RANDOM * length * 11 / 10 / 32768))
    "$scantool" export "${inputs[@]}" -o out/ --format csv -j "$jobs" -q 2> err &
    pid=$!
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    kill -TERM "$pid" 2>/dev/null || true
    status=0
    wait "$pid" || status=$?
    label="-j $jobs, trial $trial, SIGTERM at $delay ms"
    case $status in
      143) killed=$((killed + 1)) ;;
      0) ;;
      *) fail "$label: exit status $status" ;;
    esac
    [ ! -s err ] || fail "$label: it printed: $(head -c 300 err)"
    check_outputs "$label"
  done
  echo "-j $jobs: a run takes $length ms; $killed of $trials trials ended by SIGTERM"
done

if [ "$failures" -ne 0 ]; then
  echo "fuse-trials: $failures failures" >&2
  exit 1
fi
echo "fuse-trials: no stray file, no message, in $((4 * trials)) trials"
