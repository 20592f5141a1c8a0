#!/usr/bin/env bash
# Runs the replication example with faults put into what its two processes
# read (fault_shim.cpp): interrupted reads, a byte lost, a stream ended
# early. Each run must finish by itself (no abort, no hang) with the copy
# equal to its owner; a run whose input broke or ended must also have said
# so, and that the replica connected again for the owner to resend.
#
# Usage: replicate_faults.sh PELMORA_REPLICATE FAULT_SHIM
set -u

example=$1
shim=$2
failed=0

# run NAME RECOVERS [VAR=VALUE...]
run() {
  local name=$1 recovers=$2
  shift 2
  local out rc
  # Under AddressSanitizer the shim stands before its runtime.
  out=$(env "$@" LD_PRELOAD="$shim" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    timeout 60 "$example" --quiet 2>&1)
  rc=$?
  local why=
  if [ "$rc" -eq 124 ]; then
    why="did not finish within 60s"
  elif [ "$rc" -ne 0 ]; then
    why="exited $rc"
  elif ! grep -q '^replica matches owner' <<<"$out"; then
    why="the copy does not match its owner"
  elif [ "$recovers" = yes ] && ! grep -q 'it connects again and the owner sends everything anew' <<<"$out"; then
    why="the fault was not reported"
  elif [ "$recovers" = no ] && grep -q 'connects again' <<<"$out"; then
    why="connected again without a fault"
  fi
  if [ -n "$why" ]; then
    printf 'FAILED %s: %s\n%s\n\n' "$name" "$why" "$out"
    failed=1
  else
    printf 'ok %s\n' "$name"
    grep -E '^(replica|owner):' <<<"$out" | sed 's/^/    /'
  fi
}

# The replica is the process the example forks.
run "every third read interrupted" no PELMORA_FAULT_EINTR=3
run "every other read interrupted" no PELMORA_FAULT_EINTR=2
run "a byte lost from the root record" yes PELMORA_FAULT_IN=child PELMORA_FAULT_DROP=40
run "a byte lost in the first dump" yes PELMORA_FAULT_IN=child PELMORA_FAULT_DROP=5000
run "a byte lost in the resend" yes PELMORA_FAULT_IN=child PELMORA_FAULT_DROP=60000
run "the stream ended inside the first dump" yes PELMORA_FAULT_IN=child PELMORA_FAULT_END=3000
run "the owner's input ended" yes PELMORA_FAULT_IN=parent PELMORA_FAULT_END=20
run "interrupted reads and a byte lost" yes PELMORA_FAULT_EINTR=2 PELMORA_FAULT_IN=child \
  PELMORA_FAULT_DROP=7000
exit $failed
