#!/usr/bin/env bash
# Builds the fuzz preset and runs its libFuzzer targets in parallel, each
# on its corpus (build/fuzz/run/TARGET/corpus, seeded from the seeds the
# build writes and from fuzz/corpus/TARGET). Stops with an error when a
# target found anything; what it found is left in build/fuzz/run/TARGET/.
#
# Usage: tools/fuzz.sh [--no-build] [--regress] [TARGET|all] [SECONDS]
#   --regress  replay the seeds and the corpus once instead of fuzzing
#   TARGET     one of the fuzz_* programs the build made (default: all)
#   SECONDS    how long each target runs (default: 60)
# PELMORA_FUZZ_JOBS sets the worker processes per target (default: 1);
# PELMORA_FUZZ_BUILD_DIR the build directory (default: build/fuzz).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
build=${PELMORA_FUZZ_BUILD_DIR:-$root/build/fuzz}
work=$build/run

do_build=1
regress=0
targets=()
seconds=60
for arg in "$@"; do
  case $arg in
    --no-build) do_build=0 ;;
    --regress) regress=1 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    all) targets=() ;;
    fuzz_*) targets+=("$arg") ;;
    *[!0-9]*) echo "fuzz.sh: unknown argument '$arg'" >&2; exit 2 ;;
    *) seconds=$arg ;;
  esac
done
jobs=${PELMORA_FUZZ_JOBS:-1}

if [ "$do_build" = 1 ]; then
  cmake --preset fuzz -B "$build"
  cmake --build "$build" -j "$(nproc)"
fi
# Every target the build made, when none is named.
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(cd "$build/bin" && ls fuzz_* 2>/dev/null)
  [ ${#targets[@]} -gt 0 ] || { echo "fuzz.sh: no fuzz targets in $build/bin" >&2; exit 1; }
fi

# Leak checking needs ptrace; where the sandbox forbids it, go without.
leaks=1
probe=$(ASAN_OPTIONS=detect_leaks=1 "$build/bin/fuzz_text" -runs=1 "$build/fuzz/seeds/fuzz_text" 2>&1 || true)
if grep -q 'LeakSanitizer has encountered a fatal error' <<<"$probe"; then
  echo "WARNING: LeakSanitizer cannot run here; fuzzing with -detect_leaks=0" >&2
  leaks=0
fi
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

pids=()
for t in "${targets[@]}"; do
  dir=$work/$t
  mkdir -p "$dir/corpus"
  cp -n "$build/fuzz/seeds/$t"/* "$dir/corpus/" 2>/dev/null || true
  [ -d "fuzz/corpus/$t" ] && cp -n "fuzz/corpus/$t"/* "$dir/corpus/" 2>/dev/null || true
  rm -f "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir"/slow-unit-*
  if [ "$regress" = 1 ]; then
    args=(-runs=0)
  else
    args=(-max_total_time="$seconds" -print_final_stats=1)
    [ "$jobs" -le 1 ] || args+=(-fork="$jobs" -ignore_crashes=1)
  fi
  (
    cd "$dir"
    "$build/bin/$t" "${args[@]}" -detect_leaks="$leaks" -timeout=25 -rss_limit_mb=4096 \
      -artifact_prefix="$dir/" corpus > log.txt 2>&1
  ) &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  log=$work/$t/log.txt
  found=$(ls "$work/$t" | grep -E '^(crash|leak|timeout|oom)-' || true)
  summary=$(grep -E '^#[0-9]+.*(DONE|cov:)' "$log" | tail -n 1 || true)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  printf '%-16s %s%s\n' "$t" "${summary:-no summary}" "${execs:+ (executions: $execs)}"
  if [ "$rc" -ne 0 ] || [ -n "$found" ]; then
    failed=1
    echo "fuzz.sh: $t failed (exit $rc); see $log" >&2
    [ -z "$found" ] || printf '  found: %s\n' $found >&2
    grep -E 'check failed|ERROR:|SUMMARY:' "$log" | head -n 5 >&2 || true
  fi
done
exit "$failed"
