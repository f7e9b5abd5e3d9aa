#!/usr/bin/env bash
# Builds the unit tests with ThreadSanitizer (preset tsan, in build-tsan)
# and runs every one that starts threads, each on more threads than the
# cores (SCANLIST_TEST_THREADS, the one thread setting, for the whole
# program; tests that set their own counts include one above the cores):
#   scanlist_tests     the listings, the ordered pipeline, the I/O failure
#                      runs (whose failures stop the workers part way), the
#                      listing made while the input loads, the beam-table
#                      cache asked by several threads at once and the
#                      greatest reading shared out over threads
#   scantool_tests     the exports written in blocks, every writing
#                      subcommand over an input that changes while it loads,
#                      the NPY export made while the input loads (every
#                      call failing in turn), the clouds' vertices counted
#                      in parts, and the page's zlib stream compressed in
#                      segments
#   mcap_export_tests  the MCAP chunk pipeline, and the export made while
#                      the input loads with every call failing in turn
#   scantool_e2e       the batches (several inputs converted at once, -j),
#                      the ThreadSanitizer build of scantool as a child, and
#                      signals ending batches of many outputs at once
# Any report of a data race or a deadlock fails the run. The first
# argument, when given, replaces every program's GoogleTest filter.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build test tsan
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target scanlist_tests scantool_tests mcap_export_tests scantool_e2e \
  -j "$(nproc)"

threads=$(($(nproc) + 2))
[ "$threads" -le 64 ] || threads=64  # platform/thread_limit.h: max_threads
export SCANLIST_TEST_THREADS=$threads
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1:exitcode=66"
run() {  # program default-filter
  local filter="${override:-$2}" start=$SECONDS
  echo "tsan: $1 --gtest_filter=$filter ($threads threads)" >&2
  "build-tsan/tests/$1" --gtest_filter="$filter" --gtest_brief=1
  echo "tsan: $1: $((SECONDS - start)) s" >&2
}
override="${1:-}"
run scanlist_tests 'Listing*:IoFailure*:*Pipeline*:OverlappedListing*:ThreadLimit*:BeamTableCache*:MappedOutput*:GreatestReading*'
run tool/scantool_tests '*Export*:ShrinkingInput*:SegmentedDeflate*:NpyWhileLoading*:CloudThreads*'
run mcap/mcap_export_tests 'McapExport*:McapTool*'
run tool/scantool_e2e 'ScantoolInputs.*Batch*:SignalCleanup.*'
