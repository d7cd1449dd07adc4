#!/bin/sh
# run.sh TARGET SEEDS WORK: runs one fuzz target for $FUZZ_SECONDS seconds
# (default 3) over its seed corpus, keeping what it finds under WORK: new
# inputs in WORK/corpus, crash inputs in WORK/artifacts. The seeds (every
# regression input among them) run first; any crash fails the run.
set -eu
target=$1 seeds=$2 work=$3
mkdir -p "$work/corpus" "$work/artifacts" "$seeds"
seconds=${FUZZ_SECONDS:-3}
# libFuzzer stops itself after $seconds; the outer limit only ends a target
# that hangs outside its inputs.
exec timeout --kill-after=10 $((seconds + 120)) \
  "$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds"
