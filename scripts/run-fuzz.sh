#!/usr/bin/env bash
# Runs every fuzz target under AddressSanitizer and UndefinedBehaviorSanitizer, with a memory
# limit and a per-input time limit. Any crash, leak, sanitizer report, timeout or
# out-of-memory fails the run; the input that caused it is left in
# BUILD/fuzz-artifacts/TARGET/ and belongs in tests/fuzz-regressions/TARGET/.
#
#   run-fuzz.sh BUILD SECONDS [TARGET...]   a campaign: random seeds, SECONDS per target,
#                                            new inputs kept in BUILD/fuzz-work/ between runs
#   run-fuzz.sh BUILD fixed [TARGET...]      the test run: the regression inputs, the real
#                                            files and the fixtures, then a fixed number of
#                                            runs from a fixed seed, starting from nothing
#                                            else, so one commit gives one result every time
set -uo pipefail
usage="usage: run-fuzz.sh BUILD SECONDS|fixed [TARGET...]"
build=${1:?$usage}
mode=${2:?$usage}
shift 2
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(open decode save)
top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${TOLVINK_CORPUS_DIR:-$top/../shared/fcs-corpus}

# Runs for each target in the fixed run: about a minute each on a 2-core machine.
declare -A fixedRuns=([open]=6000 [decode]=10000 [save]=5000)
fixedSeed=20261216

seeds="$build/fuzz-seeds"
rm -rf "$seeds" && mkdir -p "$seeds"
"$build/fuzz/fuzz_make_seeds" "$seeds" || exit 1

status=0
for target in "${targets[@]}"; do
  binary="$build/fuzz/fuzz_$target"
  [ -x "$binary" ] || { echo "fuzz: no $binary"; status=1; continue; }
  regressions="$top/tests/fuzz-regressions/$target"
  if [ -z "$(ls -A "$regressions" 2>/dev/null)" ]; then
    echo "fuzz: $target has no regression inputs in $regressions"
    status=1
    continue
  fi
  work="$build/fuzz-work/$target"
  artifacts="$build/fuzz-artifacts/$target"
  if [ "$mode" = fixed ]; then
    work="$build/fuzz-fixed/$target"
    rm -rf "$work"
    limit=(-runs="${fixedRuns[$target]}" -seed="$fixedSeed")
    echo "fuzz: $target for ${fixedRuns[$target]} runs from seed $fixedSeed"
  else
    limit=(-max_total_time="$mode")
    echo "fuzz: $target for ${mode}s"
  fi
  mkdir -p "$work" "$artifacts"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
    "$binary" "$work" "$regressions" "$seeds" "$corpus" \
    "${limit[@]}" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=20 \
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
