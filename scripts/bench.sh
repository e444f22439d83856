#!/usr/bin/env bash
# Runs every benchmark program of a release build, then the comparison scripts.
set -euo pipefail
build=${1:-build/release}
shopt -s nullglob
for b in "$build"/bench/*/bench_*; do
  [[ -x $b ]] || continue
  echo "== $b"
  "$b"
done
for s in bench/*/compare*.sh; do
  echo "== $s"
  bash "$s" "$build"
done
if [[ -f frontend/package.json ]]; then (cd frontend && npm run --silent bench); fi
