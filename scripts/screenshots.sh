#!/usr/bin/env bash
# Makes the AppStream screenshots from the real application under Xvfb:
#
#   scripts/screenshots.sh [EXECUTABLE] [OUT_DIR]
#
# EXECUTABLE defaults to build/release/src/app/lumaread (make build-release),
# OUT_DIR to build/screenshots. The application runs with a throw-away home
# holding a small library of generated videos, in English, at 1280 x 800:
# library.png is the library screen, settings.png the General settings page
# (reached with the page's own shortcut, Ctrl+,). Publish both under
# https://lumaread.app/screenshots/ (the addresses in the metainfo).
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build/release/src/app/lumaread}")
out=${2:-build/screenshots}
[[ -x $exe ]] || { echo "screenshots: no executable at $exe (make build-release)" >&2; exit 1; }
for tool in xvfb-run ffmpeg xdotool jq; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is needed (scripts/setup.sh installs it)" >&2; exit 1; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# Two generated videos in the default library folder; the application's
# reconciliation at start takes them in from their item.json.
lib="$home/Movies/视频.lumaread"
n=0
for title in "Morning news in slow English" "A short talk about sleep"; do
  n=$((n + 1))
  id=vid_00000000000$n
  dir="$lib/$title [$id]"
  mkdir -p "$dir"
  ffmpeg -v error -f lavfi -i "testsrc2=size=640x360:rate=25:duration=6" -f lavfi -i "sine=frequency=$((300 * n)):duration=6" \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$dir/video.mp4"
  ffmpeg -v error -ss 2 -i "$dir/video.mp4" -frames:v 1 "$dir/cover.jpg"
  printf '1\n00:00:00,500 --> 00:00:03,000\nGood morning and welcome.\n\n2\n00:00:03,200 --> 00:00:05,800\nToday we talk about sleep.\n' \
    >"$dir/video.en.srt"
  jq -n --arg id "$id" --arg title "$title" --arg dir "$dir" --argjson size "$(stat -c %s "$dir/video.mp4")" '{
    videoId: $id, sourceUrl: ("https://example.org/talks/" + $id), title: $title, channel: "Lumaread",
    durationSec: 6, thumbnailUrl: "", coverPath: ($dir + "/cover.jpg"), folderPath: $dir,
    mediaPath: ($dir + "/video.mp4"), mediaSize: $size, videoCodec: "h264", audioCodec: "aac",
    subtitles: [{language: "en", fileName: "video.en.srt", path: ($dir + "/video.en.srt"), format: "srt"}],
    createdAt: 1765800000000, updatedAt: 1765800000000}' >"$dir/item.json"
done

# One X server for the whole run; the application and the captures share it.
cat >"$home/run.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
out=$1 exe=$2
"$exe" >"$HOME/app.log" 2>&1 &
app=$!
grab() { ffmpeg -v error -y -f x11grab -draw_mouse 0 -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$out/$1"; }
# The window and its page take a moment; a generous wait keeps the splash out.
for _ in $(seq 1 60); do
  xdotool search --onlyvisible --name Lumaread >/dev/null 2>&1 && break
  sleep 0.5
done
win=$(xdotool search --onlyvisible --name Lumaread | head -1)
xdotool windowsize "$win" 1280 800 windowmove "$win" 0 0
sleep 6
# The first start asks for the native language: English, then "Get Started"
# (the dialog is centred in the 1280 x 800 window).
xdotool mousemove 640 418 click 1
sleep 0.5
xdotool mousemove 829 534 click 1
sleep 2
grab library.png
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
xdotool key --window "$win" ctrl+comma
sleep 2
grab settings.png
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
EOF
chmod +x "$home/run.sh"
env -i PATH="$PATH" HOME="$home" LANG=en_US.UTF-8 LC_ALL=C.UTF-8 XDG_CONFIG_HOME="$home/.config" \
  LUMAREAD_UPDATE_URL= dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$home/run.sh" "$out" "$exe" ||
  { tail -20 "$home/app.log" >&2 || true; exit 1; }
for f in library.png settings.png; do
  [[ -s $out/$f ]] || { echo "screenshots: $f was not made" >&2; exit 1; }
done
echo "$out/library.png $out/settings.png"
