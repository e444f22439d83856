#!/usr/bin/env bash
# Starts the application from a release build folder.
set -euo pipefail
build=${1:-build/release}
if [[ -x $build/src/app/lumaread ]]; then
  exec "$build/src/app/lumaread" "${@:2}"
fi
exec "$build/src/core/lumaread-core" "${@:2}"
