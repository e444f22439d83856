#!/usr/bin/env bash
# Times one whole transcription of a 60-second speech clip against the same
# ffmpeg and whisper-cli commands run by hand with the same model (a
# random-weight tiny-shaped model: no real weights can be fetched here).
# Usage: bench/asr/compare_transcribe.sh <release build folder> [runs]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-2}
bench="$build/bench/asr/bench_asr"
cli="$build/src/app/whisper/whisper-cli"
for f in "$bench" "$cli"; do [ -x "$f" ] || { echo "missing $f" >&2; exit 1; }; done

work=$(mktemp -d /tmp/lumaread-bench-asr.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "generating a 60-second speech clip..." >&2
for i in 1 2 3 4 5 6 7; do
  echo "Hello there. This is sentence number $i of a longer test, spoken slowly so that it fills a whole minute of audio."
done >"$work/text.txt"
espeak-ng -s 120 -f "$work/text.txt" -w "$work/speech.wav"
ffmpeg -v error -y -f lavfi -i color=c=black:s=320x180:r=25 -i "$work/speech.wav" -t 60 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$work/clip.mp4"
"$bench" model "$work/model.bin"

by_hand() {
  local out="$work/hand"
  rm -rf "$out" && mkdir -p "$out"
  local t0=$(date +%s.%N)
  ffmpeg -y -i "$work/clip.mp4" -vn -ar 16000 -ac 1 -c:a pcm_s16le "$out/audio.wav" >/dev/null 2>&1
  GGML_BACKEND_PATH=$(dirname "$cli") "$cli" -m "$work/model.bin" -f "$out/audio.wav" -l en -pp -osrt -ojf \
    -nfa -dtw tiny -of "$out/transcript" >/dev/null 2>&1
  local t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }'
}

run() {
  "$bench" transcribe "$work/run" "$work/clip.mp4" "$work/model.bin" | awk '/run_seconds/ {print $2}'
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

echo "$runs runs each (alternating)" >&2
hand=()
whole=()
for i in $(seq "$runs"); do
  hand+=("$(by_hand)")
  whole+=("$(run)")
  echo "run $i: by hand ${hand[-1]} s, whole run ${whole[-1]} s" >&2
done
h=$(printf '%s\n' "${hand[@]}" | median)
w=$(printf '%s\n' "${whole[@]}" | median)
awk -v h="$h" -v w="$w" 'BEGIN { printf "transcription 60 s clip: by hand %.2f s, whole run %.2f s, ratio %.3f (target <= 1.1)\n", h, w, w / h }'
