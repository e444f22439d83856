#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#
#   FUZZ_SECONDS=N   seconds per target (default 60)
#   FUZZ_TARGETS="a b"  only these targets (default: every fuzz/targets/*.cpp)
#   FUZZ_MERGE=1     merge new interesting inputs into fuzz/corpus/<target>
#   FUZZ_BUILD=dir   build folder (default build/fuzz)
#   FUZZ_NO_BUILD=1  run what is already built
#   FUZZ_TIMEOUT=N   seconds one input may take (default 10; raise it on a
#                    loaded machine, where a starved run looks like a hang)
#
# New inputs grow in <build>/work/<target>/corpus; crash reproducers land in
# <build>/work/<target>/ and are listed at the end (copy a fixed one into
# fuzz/regressions/<target>/ so make test replays it). Every run appends a line
# per target to <build>/work/fuzz-log.tsv: time, target, seconds, runs,
# executions per second, cov, ft, crashes.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${FUZZ_SECONDS:-60}
BUILD=${FUZZ_BUILD:-build/fuzz}
WORK=$BUILD/work
CLANG=${FUZZ_CLANG:-clang-16}

if ! command -v "$CLANG" >/dev/null; then
  echo "fuzz: $CLANG is missing; run scripts/setup.sh" >&2
  exit 1
fi

targets=()
if [[ -n ${FUZZ_TARGETS:-} ]]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  for f in fuzz/targets/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

if [[ ${FUZZ_NO_BUILD:-0} != 1 ]]; then
  # libstdc++ 12 hides std::expected from compilers that report C++20 concepts
  # below 202002L; clang 16 implements what the header needs but still reports
  # the older value.
  CXXFLAGS_FUZZ="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -D__cpp_concepts=202002L -Wno-macro-redefined"
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER="$CLANG" -DCMAKE_CXX_COMPILER="${CLANG/clang/clang++}" \
    -DCMAKE_CXX_FLAGS="$CXXFLAGS_FUZZ" -DCMAKE_C_FLAGS="-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DLUMAREAD_FUZZ=ON -DLUMAREAD_BUILD_TESTS=OFF -DLUMAREAD_BUILD_BENCH=OFF -DLUMAREAD_BUILD_APP=OFF \
    -DLUMAREAD_BUNDLE_WHISPER=OFF >/dev/null
  cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"
fi

mkdir -p "$WORK"
log=$WORK/fuzz-log.tsv
[[ -f $log ]] || printf 'when\ttarget\tseconds\truns\texec_per_sec\tcov\tft\tcrashes\n' >"$log"
failed=()
for t in "${targets[@]}"; do
  dir=$WORK/$t
  mkdir -p "$dir/corpus"
  args=(-max_total_time="$SECONDS_PER_TARGET" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$dir/")
  [[ -f fuzz/dict/$t.dict ]] && args+=(-dict="fuzz/dict/$t.dict")
  seeds=("fuzz/corpus/$t")
  [[ -d fuzz/regressions/$t ]] && seeds+=("fuzz/regressions/$t")
  before=$(find "$dir" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  echo "fuzz: $t for ${SECONDS_PER_TARGET}s"
  started=$(date +%s)
  set +e
  nice -n 19 "$BUILD/fuzz/fuzz_$t" "${args[@]}" "$dir/corpus" "${seeds[@]}" >"$dir/last.log" 2>&1
  rc=$?
  set -e
  elapsed=$(($(date +%s) - started))
  after=$(find "$dir" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$dir/last.log" | awk '{print $2}' | tail -1)
  eps=$(grep -oE 'stat::average_exec_per_sec: *[0-9]+' "$dir/last.log" | awk '{print $2}' | tail -1)
  covft=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$dir/last.log" | tail -1 | awk '{print $2"\t"$4}')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$t" "$elapsed" "${runs:-0}" "${eps:-0}" \
    "${covft:-0	0}" "$((after - before))" >>"$log"
  tail -1 "$log"
  if ((rc != 0)); then
    failed+=("$t")
    grep -m1 -E 'ERROR: |invariant failed|runtime error' "$dir/last.log" || true
  fi
  if [[ ${FUZZ_MERGE:-0} == 1 ]]; then
    "$BUILD/fuzz/fuzz_$t" -merge=1 "fuzz/corpus/$t" "$dir/corpus" >"$dir/merge.log" 2>&1
    echo "fuzz: merged into fuzz/corpus/$t ($(ls "fuzz/corpus/$t" | wc -l) files)"
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}; reproducers in $WORK/<target>/" >&2
  exit 1
fi
