#!/usr/bin/env bash
# Runs every fuzz target under AddressSanitizer and UndefinedBehaviorSanitizer, with a memory
# limit and a time limit: in a campaign, libFuzzer's per-input limit; in the fixed run, a
# limit on the processor time of the whole replay, since libFuzzer's counts the time on the
# clock, and a busy machine would then fail an input that an idle one passes. Any crash, leak, sanitizer report, timeout or
# out-of-memory fails the run; the input that caused it is left in
# BUILD/fuzz-artifacts/TARGET/ and belongs in tests/fuzz-regressions/TARGET/.
#
#   run-fuzz.sh BUILD SECONDS [TARGET...]   a campaign: random seeds, SECONDS per target,
#                                            starting from the regression inputs, the
#                                            committed seeds and the real files when they
#                                            are there; new inputs kept in BUILD/fuzz-work/
#   run-fuzz.sh BUILD fixed [TARGET...]      the test run: every regression input and every
#                                            committed seed run once, in name order, and
#                                            nothing else, so one commit gives one result
#                                            every time
#
# The seeds: FCS files (tests/fuzz-seeds/) for open, decode and save; the shipped profiles
# (share/profiles/) for profile; supplemental TEXTs (tests/fuzz-seeds-stext/) for stext.
set -uo pipefail
usage="usage: run-fuzz.sh BUILD SECONDS|fixed [TARGET...]"
build=${1:?$usage}
mode=${2:?$usage}
shift 2
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(open decode save profile stext)
top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${TOLVINK_CORPUS_DIR:-$top/../shared/fcs-corpus}
seedsOf() {
  case "$1" in
    profile) echo "$top/share/profiles" ;;
    stext) echo "$top/tests/fuzz-seeds-stext" ;;
    *) echo "$top/tests/fuzz-seeds" ;;
  esac
}
# The processor time one target's replay may take: the slowest input takes a few seconds
# under the sanitizers, so this is reached only by a hang.
fixedCpuSeconds=300

status=0
for target in "${targets[@]}"; do
  binary="$build/fuzz/fuzz_$target"
  [ -x "$binary" ] || { echo "fuzz: no $binary"; status=1; continue; }
  seeds=$(seedsOf "$target")
  if [ -z "$(ls -A "$seeds" 2>/dev/null)" ]; then
    echo "fuzz: $target has no seed inputs in $seeds"
    status=1
    continue
  fi
  regressions="$top/tests/fuzz-regressions/$target"
  if [ -z "$(ls -A "$regressions" 2>/dev/null)" ]; then
    echo "fuzz: $target has no regression inputs in $regressions"
    status=1
    continue
  fi
  artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$artifacts"
  if [ "$mode" = fixed ]; then
    # Given files rather than folders, libFuzzer runs each once and explores nothing.
    inputs=()
    while IFS= read -r -d '' input; do inputs+=("$input"); done \
      < <(find "$regressions" "$seeds" -maxdepth 1 -type f -print0 | LC_ALL=C sort -z)
    # A fixed seed too: replaying given files explores nothing, but libFuzzer still draws
    # a seed for what it does around them.
    run=("${inputs[@]}" -timeout=0 -seed=1)
    cpuSeconds=$fixedCpuSeconds
    echo "fuzz: $target replays ${#inputs[@]} inputs"
  else
    work="$build/fuzz-work/$target"
    mkdir -p "$work"
    run=("$work" "$regressions" "$seeds")
    [ "$seeds" = "$top/tests/fuzz-seeds" ] && [ -d "$corpus" ] && run+=("$corpus")
    run+=(-max_total_time="$mode" -timeout=20 -print_final_stats=1)
    cpuSeconds=unlimited
    echo "fuzz: $target for ${mode}s"
  fi
  (
    ulimit -t "$cpuSeconds"
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 exec \
      "$binary" "${run[@]}" -rss_limit_mb=2048 -malloc_limit_mb=2048 \
      -max_len=262144 -artifact_prefix="$artifacts/"
  ) >"$build/fuzz-$target.log" 2>&1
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
