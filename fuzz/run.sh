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
# that hangs outside its inputs. Inputs that take long (a description whose
# ranges stand for thousands of entries) are picked less often, so that a
# few of them do not take most of the run.
exec timeout --kill-after=10 $((seconds + 120)) \
  "$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -entropic_scale_per_exec_time=1 -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  "$work/corpus" "$seeds"
