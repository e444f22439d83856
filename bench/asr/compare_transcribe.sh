#!/usr/bin/env bash
# Times one whole transcription of a 10-minute speech clip against the same
# ffmpeg and whisper-cli commands run by hand with the same model (a
# random-weight tiny-shaped model: no real weights can be fetched here) and
# the thread count that is fastest by hand (found by a sweep first). Also
# prints the real-time factor (run time / audio time) of the app's run.
# Usage: bench/asr/compare_transcribe.sh <release build folder> [runs] [seconds]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-2}
seconds=${3:-600}
bench="$build/bench/asr/bench_asr"
cli="$build/src/app/whisper/whisper-cli"
for f in "$bench" "$cli"; do [ -x "$f" ] || { echo "missing $f" >&2; exit 1; }; done

work=$(mktemp -d /tmp/lumaread-bench-asr.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "generating a ${seconds}-second speech clip..." >&2
for i in $(seq $((seconds / 8 + 1))); do
  echo "Hello there. This is sentence number $i of a longer test, spoken slowly so that it fills the clip."
done >"$work/text.txt"
espeak-ng -s 120 -f "$work/text.txt" -w "$work/speech.wav"
ffmpeg -v error -y -f lavfi -i color=c=black:s=320x180:r=25 -i "$work/speech.wav" -t "$seconds" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$work/clip.mp4"
"$bench" model "$work/model.bin"

# Wall time and CPU time (user + system, children included) of one command.
TIMEFORMAT='%R %U %S'
timed() {
  local t
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1) || true  # a stopped command still has its time
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$t"
}

recognise() {  # <threads> <audio> <output base>
  GGML_BACKEND_PATH=$(dirname "$cli") "$cli" -m "$work/model.bin" -f "$2" -l en -t "$1" -pp -osrt -ojf \
    -nfa -dtw tiny -of "$3"
}

by_hand() {
  local out="$work/hand"
  rm -rf "$out" && mkdir -p "$out"
  ffmpeg -y -i "$work/clip.mp4" -vn -ar 16000 -ac 1 -c:a pcm_s16le "$out/audio.wav" &&
    recognise "$best" "$out/audio.wav" "$out/transcript"
}

# The fastest thread count by hand: each count once on the extracted audio.
mkdir -p "$work/sweep"
ffmpeg -v error -y -i "$work/clip.mp4" -vn -ar 16000 -ac 1 -c:a pcm_s16le "$work/sweep/audio.wav"
n=$(nproc)
counts=$(for c in 1 2 4 6 8 12 16 24 32 48 64 $((n - 1)) "$n"; do [ "$c" -ge 1 ] && [ "$c" -le "$n" ] && echo "$c"; done | sort -nu)
# A count that takes three times the best so far is stopped: on a busy machine
# too many threads can be slower by orders of magnitude.
best=1 best_s=
for c in $counts; do
  limit=$(awk -v b="${best_s:-0}" 'BEGIN { print (b > 0) ? int(3 * b + 5) : 100000 }')
  read -r s _ < <(timed timeout "$limit" bash -c "$(declare -f recognise); cli='$cli' work='$work' recognise $c '$work/sweep/audio.wav' '$work/sweep/t'")
  if awk -v a="$s" -v l="$limit" 'BEGIN { exit !(a >= l - 0.5) }'; then
    echo "by hand, $c threads: stopped after $limit s" >&2
    continue
  fi
  echo "by hand, $c threads: $s s" >&2
  if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then best=$c best_s=$s; fi
done
echo "fastest by hand: $best threads ($best_s s); the app picks its own count" >&2

whole_run() {
  "$bench" transcribe "$work/run" "$work/clip.mp4" "$work/model.bin" |
    awk -v f="$work/own.txt" -v g="$work/first.txt" -v h="$work/pieces.txt" \
      '/own_ms/ { print $2 >> f } /first_cues_seconds/ { print $2 >> g } /^pieces/ { print $2 >> h }'
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# The machine may be shared: wall times swing with other load, CPU times much
# less, so both are reported.
echo "$runs runs each (alternating)" >&2
hw=() hc=() ww=() wc=()
for i in $(seq "$runs"); do
  read -r a b < <(timed by_hand)
  read -r c d < <(timed whole_run)
  hw+=("$a") hc+=("$b") ww+=("$c") wc+=("$d")
  echo "run $i: by hand ${a} s (cpu ${b} s), whole run ${c} s (cpu ${d} s)" >&2
done
m() { printf '%s\n' "$@" | median; }
awk -v hw="$(m "${hw[@]}")" -v ww="$(m "${ww[@]}")" -v hc="$(m "${hc[@]}")" -v wc="$(m "${wc[@]}")" \
  -v sec="$seconds" -v best="$best" 'BEGIN {
  printf "transcription %d s clip: wall by hand (%d threads) %.2f s, whole run %.2f s, ratio %.3f (target <= 1.05); cpu by hand %.2f s, whole run %.2f s\n", sec, best, hw, ww, ww / hw, hc, wc
  printf "real-time factor (random-weight tiny-shaped model): whole run %.4f, by hand %.4f\n", ww / sec, hw / sec }'
echo "in-process work around the two programs (median): $(median <"$work/own.txt") ms"
# A long video goes in pieces: its first cues are announced when the first
# piece is done, long before the whole run ends.
awk -v first="$(median <"$work/first.txt")" -v ww="$(m "${ww[@]}")" -v pieces="$(median <"$work/pieces.txt")" 'BEGIN {
  printf "first cues announced after %.2f s of a %.2f s run (%d pieces): %.3f of the run\n", first, ww, pieces, first / ww }'
