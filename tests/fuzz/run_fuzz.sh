#!/bin/sh
# run_fuzz.sh FUZZER SEEDS SECONDS: fuzzes from the seeds for SECONDS; new
# inputs go to a scratch corpus that is removed afterwards, findings to
# crash-* files in the current directory. Prints the execution count.
set -eu
fuzzer=$1 seeds=$2 seconds=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-corpus-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir "$scratch/corpus"
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=1024 \
  "$scratch/corpus" "$seeds" 2>&1 | tee "$scratch/log" | grep -E '^(==|SUMMARY|stat::number_of_executed_units|.*ERROR)' || true
grep -q '^stat::number_of_executed_units' "$scratch/log" || { cat "$scratch/log"; exit 1; }
! grep -q -E 'ERROR: |SUMMARY: |deadly signal' "$scratch/log"
