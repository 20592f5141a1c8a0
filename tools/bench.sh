#!/usr/bin/env bash
# Builds the bench preset and runs every benchmark program, printing one
# table: each row the library's figure, its baseline's measured in the same
# run, and their ratio. Progress goes to stderr, the table to stdout.
#
# Usage: tools/bench.sh [--brief] [--repetitions N] [--build-dir DIR] [PROGRAM...]
#   --brief          each benchmark once, at small sizes: a check that they run
#   --repetitions N  runs of each benchmark; a figure is the least (default 5)
#   --build-dir DIR  build there instead of the preset's build/bench
#   PROGRAM          notify collection record memory dump socket (default: all)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

brief=0
repetitions=5
dir=build/bench
programs=()
while [ $# -gt 0 ]; do
  case $1 in
    --brief) brief=1 ;;
    --repetitions) repetitions=$2; shift ;;
    --build-dir) dir=$2; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) programs+=("$1") ;;
  esac
  shift
done
[ ${#programs[@]} -gt 0 ] || programs=(notify collection record memory dump socket)

cmake --preset bench -B "$dir" >&2
cmake --build "$dir" -j "$(nproc)" >&2

args=(--rows)
if [ "$brief" = 1 ]; then
  args+=(--brief)
else
  args+=("--benchmark_repetitions=$repetitions")
fi

[ "$brief" = 0 ] || echo "A brief run: each benchmark once, small; the figures mean nothing."
echo "| operation | library | baseline | ratio | target | met |"
echo "|---|---|---|---|---|---|"
for p in "${programs[@]}"; do
  exe=$dir/bin/pelmora_${p}_bench
  [ -x "$exe" ] || { echo "bench: no program $exe" >&2; exit 1; }
  # The memory rows read mallinfo2, which counts the allocator's per-thread
  # cache as in use: that program runs with the cache off.
  if [ "$p" = memory ]; then
    GLIBC_TUNABLES=glibc.malloc.tcache_count=0 "$exe" "${args[@]}"
  else
    "$exe" "${args[@]}"
  fi
done
