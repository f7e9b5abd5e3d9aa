#!/usr/bin/env bash
# Runs a Windows program under Wine, again (at most twice more) when Wine
# ends it with status 1 and no output at all: under load Wine now and then
# does that without running the program (WINEDEBUG=-all keeps it silent).
# Every program here writes a message whenever it fails, so a silent 1 is
# never the program's own answer. The output is replayed as it came: the
# standard output's bytes, then the standard error's.
#
#   bash scripts/wine-retry.sh WINE PROGRAM.exe ARGS...
# Standard input is not replayed: use it only for runs that read none.
set -uo pipefail
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
for attempt in 1 2 3; do
  status=0
  "$@" >"$out" 2>"$err" </dev/null || status=$?
  if [ "$status" -ne 1 ] || [ -s "$out" ] || [ -s "$err" ]; then break; fi
  echo "wine-retry: $(basename -- "${2:-?}") ended with status 1 and no output (try $attempt of 3)" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
