#!/usr/bin/env bash
# The real application under Xvfb with its own home folder: it starts, the page
# reaches the native side through the real transport, the bridge answers, a
# second launch hands its deep link to the first and exits, a screenshot is
# kept, and quitting leaves no process behind and a closed database.
# Usage: app_e2e.sh <lumaread binary> <artifact dir>
set -uo pipefail
app=$1
artifacts=$2
mkdir -p "$artifacts"
work=$(mktemp -d)
. "$(dirname "$0")/xvfb_lib.sh"
start_xvfb

export ASAN_OPTIONS=detect_leaks=0
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config LUMAREAD_WEB_CONSOLE=1
mkdir -p "$HOME"
# A library video with an English caption from the first frame on.
lib="$HOME/Movies/视频.lumaread"
folder="$lib/Test pattern [abcd1234]"
mkdir -p "$folder"
ffmpeg -loglevel error -f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i sine=frequency=440 -t 6 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac "$folder/video.mp4"
printf '1\n00:00:00,000 --> 00:00:06,000\nLook up any word you hear\n' >"$folder/video.en.srt"
cat >"$folder/item.json" <<JSON
{"videoId":"abcd1234","sourceUrl":"https://example.com/v","title":"Test pattern","channel":"","durationSec":6,
 "thumbnailUrl":"","folderPath":"$folder","mediaPath":"$folder/video.mp4","mediaSize":$(stat -c %s "$folder/video.mp4"),
 "videoCodec":"h264","audioCodec":"aac","subtitles":[{"language":"en","fileName":"video.en.srt","path":"$folder/video.en.srt","format":"srt"}],
 "createdAt":1,"updatedAt":1}
JSON
log=$work/app.log
# One session bus for both launches, so the second finds the first.
setsid dbus-run-session -- bash -c '
  "$1" >"$2" 2>&1 &
  first=$!
  while [[ ! -f $3 ]]; do sleep 0.2; done
  "$1" "LUMAREAD://open?videoId=abcd1234" >"$2.second" 2>&1
  echo $? >"$3.second-exit"
  wait $first
  echo $? >"$3.first-exit"
' _ "$app" "$log" "$work/go-second" &
session_pid=$!

check "page reaches the native side through the transport" wait_for 90 grep -q "lumaread: native ready linux/" "$log"
bridge=$(grep -o "lumaread: native ready linux/[a-z0-9]* http://[0-9.:]*" "$log" | head -n1 | awk '{print $5}')
check "bridge answers /v1/health" wait_for 10 bash -c "curl -fsS '$bridge/v1/health' | grep -q '\"ok\":true'"

curl -sN "$bridge/v1/events" >"$work/events" 2>/dev/null &
events_pid=$!
sleep 1
sleep 2  # let the page settle before the picture
ffmpeg -loglevel error -y -f x11grab -video_size 1400x900 -i "$DISPLAY" -frames:v 1 "$artifacts/main-window.png"
check "screenshot of the main window" test -s "$artifacts/main-window.png"

touch "$work/go-second"
check "second launch exits at once" wait_for 30 test -f "$work/go-second.second-exit"
check "second launch exit status 0" grep -qx 0 "$work/go-second.second-exit"
check "first instance handled the deep link" wait_for 15 grep -q '"type":"app.open_video".*abcd1234' "$work/events"

check "the player window shows the video" wait_for 30 grep -q "CONSOLE INFO lumaread: player ready abcd1234" "$log"
sleep 2
ffmpeg -loglevel error -y -f x11grab -video_size 1400x900 -i "$DISPLAY" -frames:v 1 "$artifacts/player-window.png"
check "screenshot of the player window" test -s "$artifacts/player-window.png"

pid=$(pgrep -f -n -x "$app" || true)
[[ -n $pid ]] && kill -TERM "$pid"
check "quit ends the application" wait_for 20 test -f "$work/go-second.first-exit"
check "no application process left" bash -c "! pgrep -f -x '$app' >/dev/null"
check "database closed (no write-ahead log left)" test ! -e "$HOME/.config/Lumaread/lumaread.db-wal"
cp "$log" "$artifacts/app.log" 2>/dev/null

echo "$pass passed, $fail failed"
((fail == 0))
