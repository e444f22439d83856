#!/usr/bin/env bash
# A 256 MiB speech-model download against curl fetching the same file from the
# same loopback server; alternating runs, medians; peak memory growth.
# Usage: bench/asr/compare_download.sh <release build folder> [MiB] [runs]
set -euo pipefail
build=${1:-build/release}
"$build/bench/asr/model_download_compare" "${2:-256}" "${3:-5}"
