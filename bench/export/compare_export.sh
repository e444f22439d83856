#!/usr/bin/env bash
# Times an Anki export of N words with clips and frames (the exporter: cue
# lookup, ffmpeg cuts, collection and zip) against the same ffmpeg cuts run by
# hand one after another from the shell. The video is one long H.264/AAC file
# with N two-second lines. Runs alternate (hand, export with one cut at a
# time, export with the default two at once); figures are medians.
# Usage: bench/export/compare_export.sh <release build folder> [n] [runs]
set -euo pipefail
build=$(cd "$1" && pwd)
n=${2:-500}
runs=${3:-3}
bench="$build/bench/export/bench_export"
[ -x "$bench" ] || { echo "missing $bench" >&2; exit 1; }
work=$(mktemp -d /tmp/lumaread-bench-export.XXXXXX)
trap 'rm -rf "$work"' EXIT

secs=$((n * 2 + 2))
mkdir -p "$work/media"
echo "generating a ${secs}s H.264/AAC video with $n lines..." >&2
ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=25" -f lavfi -i "sine=frequency=440" -t "$secs" \
  -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p -c:a aac -b:a 96k -shortest "$work/media/video.mp4"
for i in $(seq 0 $((n - 1))); do
  s=$((i * 2)); e=$((i * 2 + 1))
  printf '%d\n%02d:%02d:%02d,200 --> %02d:%02d:%02d,900\nThis is line %d with word%d.\n\n' \
    $((i + 1)) $((s / 3600)) $((s / 60 % 60)) $((s % 60)) $((e / 3600)) $((e / 60 % 60)) $((e % 60)) "$i" "$i"
done > "$work/media/video.en.srt"
"$bench" prepare "$work" "$work/media/video.mp4" "$work/media/video.en.srt" "$n"
"$bench" commands "$work" "$n" > "$work/commands.txt"
[ "$(wc -l < "$work/commands.txt")" -eq "$n" ] || { echo "expected $n cuts" >&2; exit 1; }

hand() {
  rm -rf "$work/hand"; mkdir -p "$work/hand"
  local t0 t1 line
  t0=$(date +%s.%N)
  while IFS= read -r line; do
    IFS=$'\x1f' read -ra argv <<< "$line"
    "${argv[@]}"
  done < "$work/commands.txt"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

: > "$work/hand.t"; : > "$work/one.t"; : > "$work/two.t"
for r in $(seq 1 "$runs"); do
  h=$(hand); echo "$h" >> "$work/hand.t"
  o=$("$bench" export "$work" 1); echo "$o" | cut -d' ' -f1 >> "$work/one.t"
  w=$("$bench" export "$work" 2); echo "$w" | cut -d' ' -f1 >> "$work/two.t"
  echo "run $r: hand ${h}s, export (1 at a time) $(echo "$o" | cut -d' ' -f1)s, export (2 at once) $(echo "$w" | cut -d' ' -f1)s; cards/clips/frames: $(echo "$w" | cut -d' ' -f2-)" >&2
done
H=$(median < "$work/hand.t"); O=$(median < "$work/one.t"); W=$(median < "$work/two.t")
echo "$n cards: hand ${H}s; export one cut at a time ${O}s (ratio $(echo "scale=3; $O / $H" | bc)); export two at once ${W}s (ratio $(echo "scale=3; $W / $H" | bc))"
