#!/usr/bin/env bash
# Compares the store's vocabulary replace/read with the sqlite3 shell doing the
# same work on a copy of the same database file.
# Usage: bench/library/compare.sh <release build folder> [runs]
set -euo pipefail
build=${1:?usage: compare.sh <release build folder> [runs]}
runs=${2:-5}
bin=$build/bench/library/bench_library
[[ -x $bin ]] || { echo "missing $bin (build target bench_library)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "sqlite3 shell not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin" --prepare="$work"

ms_now() { date +%s%N; }
# Median wall time in ms of running "$@" $runs times.
median_ms() {
  local times=()
  for ((i = 0; i < runs; i++)); do
    local t0 t1
    t0=$(ms_now)
    "$@" >/dev/null
    t1=$(ms_now)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}

cp "$work/lumaread.db" "$work/shell.db"
for f in "$work"/lumaread.db-wal "$work"/lumaread.db-shm; do [[ -e $f ]] && cp "$f" "$work/shell.db${f##*lumaread.db}"; done

replace_shell=$(median_ms sqlite3 "$work/shell.db" ".read $work/replace.sql")
get_shell=$(median_ms sqlite3 "$work/shell.db" \
  "SELECT payload FROM vocabulary ORDER BY updated_at DESC, normalized_word ASC")
get_shell_json=$(median_ms sqlite3 "$work/shell.db" \
  "SELECT json_group_array(json(payload)) FROM (SELECT payload FROM vocabulary WHERE json_valid(payload) ORDER BY updated_at DESC, normalized_word ASC)")

ours=$("$bin" --benchmark_filter='VocabularyJSON' --benchmark_format=csv 2>/dev/null |
  awk -F, '/BM_/ {gsub(/"/, "", $1); printf "%s %.1f\n", $1, $3}')
replace_ours=$(awk '$1 == "BM_ReplaceVocabularyJSON/min_time:3.000" || $1 == "BM_ReplaceVocabularyJSON" {print $2}' <<<"$ours")
get_ours=$(awk '$1 == "BM_GetVocabularyJSON/min_time:3.000" || $1 == "BM_GetVocabularyJSON" {print $2}' <<<"$ours")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
echo "vocabulary, 20000 entries of ~600 bytes (median of $runs shell runs; store: benchmark mean)"
printf '  replace  store %8s ms   sqlite3 shell %8s ms   ratio %s\n' "$replace_ours" "$replace_shell" "$(ratio "$replace_ours" "$replace_shell")"
printf '  read     store %8s ms   sqlite3 shell %8s ms   ratio %s\n' "$get_ours" "$get_shell" "$(ratio "$get_ours" "$get_shell")"
printf '  read     (shell validating and compacting with json(): %s ms, ratio %s)\n' "$get_shell_json" "$(ratio "$get_ours" "$get_shell_json")"
