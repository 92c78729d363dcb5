#!/usr/bin/env bash
# Runs every fuzz target for the given number of seconds under AddressSanitizer and
# UndefinedBehaviorSanitizer, with a memory limit and a per-input time limit. Any crash,
# leak, sanitizer report, timeout or out-of-memory fails the run; the input that caused it
# is left in BUILD/fuzz-artifacts/TARGET/ and belongs in tests/fuzz-regressions/TARGET/.
set -uo pipefail
build=${1:?usage: run-fuzz.sh BUILD SECONDS [TARGET...]}
seconds=${2:?usage: run-fuzz.sh BUILD SECONDS [TARGET...]}
shift 2
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(open decode save)
top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${TOLVINK_CORPUS_DIR:-$top/../shared/fcs-corpus}

seeds="$build/fuzz-seeds"
rm -rf "$seeds" && mkdir -p "$seeds"
"$build/fuzz/fuzz_make_seeds" "$seeds" || exit 1

status=0
for target in "${targets[@]}"; do
  binary="$build/fuzz/fuzz_$target"
  [ -x "$binary" ] || { echo "fuzz: no $binary"; status=1; continue; }
  work="$build/fuzz-work/$target"
  artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$work" "$artifacts"
  regressions="$top/tests/fuzz-regressions/$target"
  dirs=("$work" "$seeds" "$corpus")
  [ -d "$regressions" ] && dirs+=("$regressions")
  echo "fuzz: $target for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
    "$binary" "${dirs[@]}" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=20 \
    -max_len=262144 -artifact_prefix="$artifacts/" -print_final_stats=1 \
    >"$build/fuzz-$target.log" 2>&1
  result=$?
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$build/fuzz-$target.log" | sed "s/^/fuzz: $target /"
  if [ "$result" -ne 0 ]; then
    echo "fuzz: $target FAILED (exit $result); the last lines of its log:"
    tail -n 60 "$build/fuzz-$target.log"
    ls -l "$artifacts"
    status=1
  fi
done
exit $status
