#!/usr/bin/env bash
# First sync of 20,000 words to an empty account and the no-change syncs that
# follow, against lumaread-cloud on SQLite and on a durable PostgreSQL
# cluster, alternating the two; each block is one run of bench_sync (medians
# over its RUNS accounts), with its in-run references.
# Usage: bench/sync/compare.sh <release build folder>
set -euo pipefail
build=${1:-build/release}
bench="$build/bench/sync/bench_sync"
[[ -x $bench ]] || { echo "missing $bench" >&2; exit 1; }
words=${WORDS:-20000}
runs=${RUNS:-3}
rounds=${ROUNDS:-2}
for ((i = 0; i < rounds; i++)); do
  for backend in sqlite postgres; do
    "$bench" "$backend" "$words" "$runs"
  done
done
