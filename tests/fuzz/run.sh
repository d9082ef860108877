#!/usr/bin/env bash
# Builds the fuzz target (build.sh) and runs it for a bounded time over the
# seed corpus, every input through every kernel set this processor runs. A
# finding is saved in the findings folder and fails the run. Inputs stay
# within 2 KiB, a few dozen rows: enough for layouts to be learned and used,
# small enough for thousands of inputs a second.
#   tests/fuzz/run.sh WORK_DIR [SECONDS] [COMPILER_FLAGS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1 seconds=${2:-180}
mkdir -p "$work/corpus" "$work/findings"
LOXBAR_FUZZ_FLAGS="${3:-}" "$here/build.sh" "$work/fuzz_reader"
cd "$work/findings"
status=0
"$work/fuzz_reader" -max_total_time="$seconds" -max_len=2048 -print_final_stats=1 -dict="$here/sts.dict" \
  -artifact_prefix="$work/findings/" "$work/corpus" "$here/corpus" > "$work/fuzz.log" 2>&1 || status=$?
grep -E "^(stat::|Done)" "$work/fuzz.log" || true
if [ $status -ne 0 ]; then
  echo "the fuzzer found a fault (exit $status); the input it saved:" >&2
  ls "$work/findings" >&2
  tail -60 "$work/fuzz.log" >&2
fi
exit $status
