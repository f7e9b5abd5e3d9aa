#!/usr/bin/env bash
# Builds the unit tests with ThreadSanitizer (preset tsan, in build-tsan)
# and runs the ones that start threads: the listings (one to five
# formatting threads), the block pipeline, the I/O failure runs, whose
# failures stop the workers part way, and the beam-table cache asked by
# several threads at once. Any report of a data race or a
# deadlock fails the run. The first argument, when given, replaces the
# GoogleTest filter.
set -euo pipefail
cd "$(dirname "$0")/.."
filter="${1:-Listing*:IoFailure*:*Pipeline*:BeamTableCache*}"
bash scripts/install-deps.sh build test tsan
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target scanlist_tests -j "$(nproc)"
echo "tsan: scanlist_tests --gtest_filter=$filter" >&2
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1:exitcode=66" \
  build-tsan/tests/scanlist_tests --gtest_filter="$filter" --gtest_brief=1
