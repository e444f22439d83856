#!/usr/bin/env bash
# Opening a library video in the player window until its first frame is
# painted, against the minimal WebKitGTK program opening the same media URL of
# the same running bridge in a <video> of a second window.
#
# Each run starts the application under Xvfb with a home folder of its own
# whose library holds one short H.264/AAC MP4 (with a cover and an English
# caption file, as a download leaves them), found by the library folder's
# reconciliation at start. Once the main window has rendered and settled:
#   application: the browser extension's "open in the app" request for the
#                video (POST /v1/extension/download with the video's page, a
#                video already in the library opens in the player window);
#   reference:   the minimal program, already showing its own trivial page,
#                is sent SIGUSR1 and opens a second window whose page holds
#                only <video autoplay src="<bridge>/v1/media/<id>">; the
#                second view starts a web process of its own, as a second
#                view does by default. A second reference (--related) shares
#                the first view's web process, as the application's player
#                does with its main window.
# Both pages mark their first painted frame with requestVideoFrameCallback and
# print the wall-clock time of it; the figure is that time minus the time the
# request was sent. Application and reference alternate which goes first.
#
# VOCAB_WORDS=N gives the home a vocabulary of N saved words with review
# histories (vocabulary.py), written after an untimed first start of the
# application has created the database: both windows load it.
#
# Usage: compare_player.sh <release build folder>   (RUNS, default 7; KEEP_WORK=1
# keeps the logs; MINIMAL=<program> uses an already built minimal program; VOCAB_WORDS)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$(realpath "${1:-build/release}/src/app/lumaread")
runs=${RUNS:-7}
settle=${SETTLE_SECONDS:-3}
id=benchvideo1
page_url="https://www.youtube.com/watch?v=$id"
work=$(mktemp -d)
cleanup() {
  [[ -n ${session:-} ]] && kill -- -"$session" 2>/dev/null
  [[ -n ${refsession:-} ]] && kill -- -"$refsession" 2>/dev/null
  [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null
  [[ -n ${KEEP_WORK:-} ]] && echo "work kept in $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

minimal=${MINIMAL:-$work/minimal_webkit}
if [[ -z ${MINIMAL:-} ]]; then
  cc -O2 "$here/minimal_webkit.c" -o "$minimal" $(pkg-config --cflags --libs webkit2gtk-4.1)
fi

Xvfb -displayfd 9 -screen 0 1400x900x24 -nolisten tcp 9>"$work/display" >/dev/null 2>&1 &
xvfb=$!
while [[ ! -s $work/display ]]; do sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")" LUMAREAD_WEB_CONSOLE=1

# The library every run starts from: one folder as the application writes it.
template=$work/home
folder="$template/Movies/视频.lumaread/Test pattern [$id]"
mkdir -p "$folder"
ffmpeg -loglevel error -f lavfi -i testsrc=size=1280x720:rate=30 -f lavfi -i sine=frequency=440 -t 4 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac "$folder/video.mp4"
ffmpeg -loglevel error -ss 1 -i "$folder/video.mp4" -frames:v 1 -q:v 3 "$folder/cover.jpg"
printf '1\n00:00:00,000 --> 00:00:04,000\nLook up any word you hear\n' >"$folder/video.en.srt"
cat >"$folder/item.json" <<JSON
{"videoId":"$id","sourceUrl":"$page_url","title":"Test pattern","channel":"","durationSec":4,
 "thumbnailUrl":"","folderPath":"","mediaPath":"","mediaSize":$(stat -c %s "$folder/video.mp4"),
 "videoCodec":"h264","audioCodec":"aac","subtitles":[{"language":"en","fileName":"video.en.srt","format":"srt"}],
 "createdAt":1,"updatedAt":1}
JSON

# Per-user caches as a returning user has them (the media framework's plugin
# registry above all, which a first use builds for about a second): the
# minimal program plays the file once with the template as its home.
printf '<!doctype html><video autoplay muted src="video.mp4"></video>' >"$folder/.warm.html"
HOME=$template XDG_CONFIG_HOME=$template/.config timeout 60 dbus-run-session -- \
  "$minimal" --url "file://$folder/.warm.html" >"$work/warm.log" 2>&1 &
warm=$!
registry=$template/.cache/gstreamer-1.0/registry.x86_64.bin
until [[ -s $registry ]]; do
  kill -0 "$warm" 2>/dev/null || { echo "warm-up ended without a media registry" >&2; exit 1; }
  sleep 0.1
done
sleep 1
kill -TERM "$warm" 2>/dev/null || true
wait "$warm" 2>/dev/null || true
rm -f "$folder/.warm.html"

now_ms() { date +%s%3N; }
# wait_line FILE REGEX SECONDS -> prints the first matching line
wait_line() {
  local until=$((SECONDS + $3)) line
  while ((SECONDS < until)); do
    line=$(grep -a -m1 -E "$2" "$1" 2>/dev/null || true)
    [[ -n $line ]] && { echo "$line"; return 0; }
    sleep 0.02
  done
  echo "timed out waiting for /$2/ in $1" >&2
  return 1
}

if ((${VOCAB_WORDS:-0} > 0)); then
  HOME=$template XDG_CONFIG_HOME=$template/.config setsid dbus-run-session -- "$app" >"$work/first.log" 2>&1 &
  session=$!
  wait_line "$work/first.log" "lumaread: native ready" 90 >/dev/null
  sleep 2
  kill -- -"$session" 2>/dev/null || true
  wait "$session" 2>/dev/null || true
  session=
  python3 "$here/vocabulary.py" db "$(find "$template" -name lumaread.db | head -n1)" "$VOCAB_WORDS"
fi

measure_app() {  # LOG -> ms
  local t0 line
  t0=$(now_ms)
  curl -fsS -o /dev/null -H 'Origin: chrome-extension://lumaread-bench' -H 'Content-Type: application/json' \
    -d "{\"url\":\"$page_url\"}" "$bridge/v1/extension/download"
  line=$(wait_line "$1" "lumaread: player first frame $id [0-9]+" 60)
  echo $(($(awk '{print $NF}' <<<"$line") - t0))
}

measure_ref() {  # RUN HOME [--related] -> ms
  local log=$work/ref-$1${3:-}.log t0 line pid
  HOME=$2 XDG_CONFIG_HOME=$2/.config setsid dbus-run-session -- \
    "$minimal" --then-video "$bridge/v1/media/$id" ${3:-} >"$log" 2>&1 &
  refsession=$!
  wait_line "$log" "minimal: painted" 60 >/dev/null
  sleep "$settle"
  pid=$(pgrep -f -n -x "$minimal --then-video .*")
  t0=$(now_ms)
  kill -USR1 "$pid"
  line=$(wait_line "$log" "minimal: second frame [0-9]+" 60)
  echo $(($(awk '{print $NF}' <<<"$line") - t0))
  kill -- -"$refsession" 2>/dev/null || true
  wait "$refsession" 2>/dev/null || true
  refsession=
}

app_times=()
ref_times=()
rel_times=()
for i in $(seq 1 "$runs"); do
  home=$work/home-$i
  cp -a "$template" "$home"
  log=$work/app-$i.log
  HOME=$home XDG_CONFIG_HOME=$home/.config setsid dbus-run-session -- "$app" >"$log" 2>&1 &
  session=$!
  ready=$(wait_line "$log" "lumaread: native ready" 90)
  bridge=$(grep -o 'http://[0-9.:]*' <<<"$ready" | head -n1)
  sleep "$settle"
  if ((i % 2)); then
    ref_times+=("$(measure_ref "$i" "$home")")
    rel_times+=("$(measure_ref "$i" "$home" --related)")
    app_times+=("$(measure_app "$log")")
  else
    app_times+=("$(measure_app "$log")")
    sleep 5  # the player plays the whole video before the references run
    rel_times+=("$(measure_ref "$i" "$home" --related)")
    ref_times+=("$(measure_ref "$i" "$home")")
  fi
  echo "run $i: application ${app_times[-1]} ms, reference ${ref_times[-1]} ms, shared-process reference ${rel_times[-1]} ms" >&2
  kill -- -"$session" 2>/dev/null || true
  wait "$session" 2>/dev/null || true
  session=
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
app_med=$(median "${app_times[@]}")
ref_med=$(median "${ref_times[@]}")
rel_med=$(median "${rel_times[@]}")
echo "open a library video to its first painted frame (ms): application ${app_times[*]}; median $app_med"
echo "minimal program, second window with the same media URL (ms): ${ref_times[*]}; median $ref_med"
echo "minimal program, second window sharing the first one's web process (ms): ${rel_times[*]}; median $rel_med"
awk -v a="$app_med" -v r="$ref_med" -v s="$rel_med" \
  'BEGIN {printf "ratio %.2f against the minimal program, %.2f against its shared-process variant\n", a / r, a / s}'
# The machine's load drifts between runs: the ratios of each run's own pair, too.
ref_ratios=() rel_ratios=()
for k in "${!app_times[@]}"; do
  ref_ratios+=("$(awk -v a="${app_times[$k]}" -v r="${ref_times[$k]}" 'BEGIN {printf "%.3f", a / r}')")
  rel_ratios+=("$(awk -v a="${app_times[$k]}" -v r="${rel_times[$k]}" 'BEGIN {printf "%.3f", a / r}')")
done
echo "median of the runs' own ratios: $(median "${ref_ratios[@]}") against the minimal program, $(median "${rel_ratios[@]}") against its shared-process variant"
