#!/usr/bin/env bash
# Installs a 200 MiB executable from a loopback server and compares it with
# `curl -s URL | tee FILE | sha256sum` in the same run; reports peak memory growth.
set -euo pipefail
build=${1:-build/release}
"$build/bench/toolchain/bench_toolchain" --compare 200
