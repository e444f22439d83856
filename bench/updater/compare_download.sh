#!/usr/bin/env bash
# A 100 MiB update downloaded and verified by the updater against curl plus
# sha256sum of the same file from the same loopback server; alternating runs,
# medians; peak memory growth.
# Usage: bench/updater/compare_download.sh <release build folder> [MiB] [runs]
set -euo pipefail
build=${1:-build/release}
"$build/bench/updater/update_download_compare" "${2:-100}" "${3:-7}"
