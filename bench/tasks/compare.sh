#!/usr/bin/env bash
# Times one 50 MB H.264/AAC download through the whole task job against the
# same yt-dlp command and the same ffmpeg remux run by hand, over loopback.
# Usage: bench/tasks/compare.sh <release build folder> [runs]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-3}
bench="$build/bench/tasks/bench_tasks"
[ -x "$bench" ] || { echo "missing $bench" >&2; exit 1; }

work=$(mktemp -d /tmp/lumaread-bench-tasks.XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

site="$work/site"
mkdir -p "$site/media"
echo "generating a 50 MB H.264/AAC clip..." >&2
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "sine=frequency=440" \
  -t 40 -vf "noise=alls=30:allf=t" -c:v libx264 -preset ultrafast -b:v 10M -maxrate 10M -bufsize 20M \
  -pix_fmt yuv420p -c:a aac -b:a 128k -shortest "$site/media/clip.mp4"
ffmpeg -v error -y -f lavfi -i testsrc=size=320x180 -frames:v 1 "$site/media/poster.jpg"
size=$(stat -c %s "$site/media/clip.mp4")
cat > "$site/page.html" <<HTML
<!DOCTYPE html><html><head><title>Bench Clip</title></head><body>
<video controls poster="/media/poster.jpg"><source src="/media/clip.mp4" type="video/mp4"></video>
</body></html>
HTML

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$site" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server_pid=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/page.html" >/dev/null && break; sleep 0.1; done
url="http://127.0.0.1:$port/page.html"

by_hand() {
  local out="$work/hand"
  rm -rf "$out" && mkdir -p "$out"
  local t0=$(date +%s.%N)
  yt-dlp --no-playlist --progress --newline --no-color --write-info-json --write-thumbnail \
    --convert-thumbnails jpg --ffmpeg-location /usr/bin \
    -f 'bv*[vcodec^=avc1]+ba[acodec^=mp4a]/b[ext=mp4]/bv*+ba/b' --merge-output-format mp4 \
    --progress-template 'download:LRDPROG:%(progress._percent_str)s|%(progress._speed_str)s|%(progress._eta_str)s' \
    -o "$out/source.%(ext)s" -- "$url" >/dev/null 2>&1
  ffmpeg -v error -y -i "$out/source.mp4" -c copy -movflags +faststart "$out/video.mp4"
  local t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }'
}

job() {
  "$bench" job "$url" "$work/job" | awk '/job_seconds/ {print $2}'
}

echo "clip: $size bytes; $runs runs each (alternating)" >&2
hand_times=()
job_times=()
for i in $(seq "$runs"); do
  hand_times+=("$(by_hand)")
  job_times+=("$(job)")
  echo "run $i: by hand ${hand_times[-1]} s, job ${job_times[-1]} s" >&2
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
h=$(median "${hand_times[@]}")
j=$(median "${job_times[@]}")
ratio=$(awk -v a="$j" -v b="$h" 'BEGIN { printf "%.3f", a / b }')
echo "median by hand: $h s"
echo "median job:     $j s"
echo "ratio job/hand: $ratio (target <= 1.2)"
