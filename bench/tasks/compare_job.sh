#!/usr/bin/env bash
# Times one whole download job with subtitles (queue, download, subtitles,
# probe, publish into the library, through the real task manager) against the
# same tool commands run by hand, over loopback:
#   hand   the job's yt-dlp media command and its ffmpeg remux;
#   full   the same, then the job's subtitle command and its ffprobe.
# The clip is a 50 MB H.264/AAC MP4 on a page with an English <track>.
# Runs alternate (hand, full, job); the figures are medians. A second build
# folder adds its job to each round, for before-and-after figures in one run.
# Usage: bench/tasks/compare_job.sh <release build folder> [runs] [other build folder]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-5}
bench="$build/bench/tasks/bench_tasks"
[ -x "$bench" ] || { echo "missing $bench" >&2; exit 1; }
other=
if [ -n "${3:-}" ]; then
  other="$(cd "$3" && pwd)/bench/tasks/bench_tasks"
  [ -x "$other" ] || { echo "missing $other" >&2; exit 1; }
fi

work=$(mktemp -d /tmp/lumaread-bench-job.XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

site="$work/site"
mkdir -p "$site/media" "$site/subs"
echo "generating a 50 MB H.264/AAC clip..." >&2
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "sine=frequency=440" \
  -t 40 -vf "noise=alls=30:allf=t" -c:v libx264 -preset ultrafast -b:v 10M -maxrate 10M -bufsize 20M \
  -pix_fmt yuv420p -c:a aac -b:a 128k -shortest "$site/media/clip.mp4"
ffmpeg -v error -y -f lavfi -i testsrc=size=320x180 -frames:v 1 "$site/media/poster.jpg"
{
  echo WEBVTT
  for i in $(seq 0 39); do
    printf '\n%02d:%02d.000 --> %02d:%02d.900\nLine number %d of the clip\n' \
      $((i / 60)) $((i % 60)) $((i / 60)) $((i % 60)) "$i"
  done
} > "$site/subs/en.vtt"
size=$(stat -c %s "$site/media/clip.mp4")
cat > "$site/page.html" <<HTML
<!DOCTYPE html><html><head><title>Bench Clip</title></head><body>
<video controls poster="/media/poster.jpg"><source src="/media/clip.mp4" type="video/mp4">
<track kind="subtitles" srclang="en" src="/subs/en.vtt"></video>
</body></html>
HTML

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$site" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server_pid=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/page.html" >/dev/null && break; sleep 0.1; done
url="http://127.0.0.1:$port/page.html"

# The job's commands, argument for argument (see BuildYtDlpArgs,
# BuildYtDlpSubtitleArgs, finalizeWebViewMP4 and probeMedia).
cat > "$work/hand.sh" <<'SH'
#!/usr/bin/env bash
# hand.sh <url> <out folder> [full]
set -euo pipefail
url=$1 out=$2
rm -rf "$out" && mkdir -p "$out/subs/write-subs"
yt-dlp --no-playlist --progress --newline --no-color --write-info-json --write-thumbnail \
  --convert-thumbnails jpg --ffmpeg-location /usr/bin \
  -f 'bv*[vcodec^=avc1]+ba[acodec^=mp4a]/b[ext=mp4]/bv*+ba/b' --merge-output-format mp4 \
  --progress-template 'download:LRDPROG:%(progress._percent_str)s|%(progress._speed_str)s|%(progress._eta_str)s' \
  -o "$out/source.%(ext)s" -- "$url" >/dev/null 2>&1
ffmpeg -v error -y -i "$out/source.mp4" -c copy -movflags +faststart "$out/video.mp4"
[ "${3:-}" = full ] || exit 0
yt-dlp --no-playlist --skip-download --write-subs --sub-langs 'en.*,en,zh-Hans,zh-CN,zh' \
  --convert-subs srt --ffmpeg-location /usr/bin -o "$out/subs/write-subs/sub.%(ext)s" \
  -- "$url" >/dev/null 2>&1
ffprobe -v error -print_format json -show_format -show_streams "$out/source.mp4" >/dev/null
[ -s "$out/subs/write-subs/sub.en.srt" ] || { echo "by hand: no English subtitles" >&2; exit 1; }
SH
chmod +x "$work/hand.sh"

# Runs a command under /usr/bin/time; prints "<wall s> <cpu s>", the CPU time
# being user + system of the command and every child it waited for. The job's
# wall time is its own figure, from Enqueue to "video.ready", without the
# program's start and the store's opening and closing.
timed() {
  local t="$work/time.txt" o="$work/out.txt"
  /usr/bin/time -o "$t" -f "%e %U %S" "$@" >"$o" || { echo "failed: $*" >&2; exit 1; }
  awk -v job="$(awk '/job_seconds/ {print $2}' "$o")" \
    '{ printf "%.2f %.2f\n", job != "" ? job : $1, $2 + $3 }' "$t"
}

echo "clip: $size bytes; $runs runs each (alternating); load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
hand_w=() hand_c=() full_w=() full_c=() job_w=() job_c=() other_w=() other_c=()
for i in $(seq "$runs"); do
  read -r w c < <(timed "$work/hand.sh" "$url" "$work/hand"); hand_w+=("$w"); hand_c+=("$c")
  read -r w c < <(timed "$work/hand.sh" "$url" "$work/full" full); full_w+=("$w"); full_c+=("$c")
  read -r w c < <(timed "$bench" job "$url" "$work/job" --subs); job_w+=("$w"); job_c+=("$c")
  extra=
  if [ -n "$other" ]; then
    read -r w c < <(timed "$other" job "$url" "$work/job" --subs); other_w+=("$w"); other_c+=("$c")
    extra=", other build's job $w/$c"
  fi
  echo "run $i (wall/cpu s): by hand ${hand_w[-1]}/${hand_c[-1]}," \
    "with subtitles and probe ${full_w[-1]}/${full_c[-1]}, job ${job_w[-1]}/${job_c[-1]}$extra" >&2
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
h=$(median "${hand_w[@]}") f=$(median "${full_w[@]}") j=$(median "${job_w[@]}")
hc=$(median "${hand_c[@]}") fc=$(median "${full_c[@]}") jc=$(median "${job_c[@]}")
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "median wall (cpu) by hand, media:              $h s ($hc s)"
echo "median wall (cpu) by hand, + subtitles, probe: $f s ($fc s)"
echo "median wall (cpu) job:                         $j s ($jc s)"
echo "ratio job/hand: $(ratio "$j" "$h") (target <= 1.2); cpu $(ratio "$jc" "$hc")"
echo "ratio job/full: $(ratio "$j" "$f") (target <= 1.05); cpu $(ratio "$jc" "$fc")"
if [ -n "$other" ]; then
  o=$(median "${other_w[@]}") oc=$(median "${other_c[@]}")
  echo "median wall (cpu) other build's job:           $o s ($oc s)"
  echo "other build: job/hand $(ratio "$o" "$h"), job/full $(ratio "$o" "$f"); cpu $(ratio "$oc" "$hc"), $(ratio "$oc" "$fc")"
fi
