#!/usr/bin/env bash
# The real application under Xvfb and the sanitizer build, stressed through
# its windows: a script in the main page keeps asking for subtitle imports
# (each opens a native file picker, answered here by typing a path or
# pressing Escape), opens the player twice at once, and imports local videos
# (a stream of task events), while this script closes the player window the
# way a window manager does. Passes when rounds keep completing, no sanitizer
# report or WebKit allocator panic appears, no Gtk-CRITICAL comes from our
# calls, there is never more than one player window, and quitting ends it.
# Usage: app_stress.sh <lumaread binary> <x_close_window helper> <seconds>
set -uo pipefail
app=$1
close_window=$2
duration=${3:-40}
work=$(mktemp -d)
. "$(dirname "$0")/xvfb_lib.sh"
start_xvfb
export ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config LUMAREAD_WEB_CONSOLE=1
mkdir -p "$HOME"

# One library video, subtitle files to import, and a video file to import.
lib="$HOME/Movies/视频.lumaread"
folder="$lib/Test pattern [abcd1234]"
mkdir -p "$folder" "$work/in"
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x180:rate=25 -f lavfi -i sine=frequency=440 -t 3 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac "$folder/video.mp4"
cp "$folder/video.mp4" "$work/in/clip.mp4"
printf '1\n00:00:00,000 --> 00:00:03,000\nLook up any word you hear\n' >"$folder/video.en.srt"
for i in 1 2 3; do printf '1\n00:00:00,000 --> 00:00:02,000\nImported line %d\n' "$i" >"$work/in/sub$i.srt"; done
cat >"$folder/item.json" <<JSON
{"videoId":"abcd1234","sourceUrl":"https://example.com/v","title":"Test pattern","channel":"","durationSec":3,
 "thumbnailUrl":"","folderPath":"$folder","mediaPath":"$folder/video.mp4","mediaSize":$(stat -c %s "$folder/video.mp4"),
 "videoCodec":"h264","audioCodec":"aac","subtitles":[{"language":"en","fileName":"video.en.srt","path":"$folder/video.en.srt","format":"srt"}],
 "createdAt":1,"updatedAt":1}
JSON

cat >"$work/stress.js" <<JS
(() => {
  if (location.search.includes('view=player')) {
    // Autoplay with sound: the player starts unmuted without a click.
    setTimeout(() => {
      const v = document.querySelector('video');
      if (v) console.info('lumaread-stress: player autoplay playing=' + !v.paused + ' muted=' + v.muted);
    }, 2500);
    return;
  }
  if (window.__lumareadStress) return;
  window.__lumareadStress = true;
  const fnv = (s) => {
    let h = 2166136261;
    for (const b of new TextEncoder().encode(s)) h = Math.imul(h ^ b, 16777619) >>> 0;
    return h >>> 0;
  };
  const call = (name, args = []) =>
    window.webkit.messageHandlers.lumaread.postMessage({ method: fnv('main.DesktopService.' + name), args });
  const until = Date.now() + ${duration} * 1000;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  (async () => {
    await sleep(1500);
    for (let round = 1; Date.now() < until; round++) {
      const results = await Promise.allSettled([
        call('ImportVideoSubtitle', ['abcd1234', 'en']),
        call('OpenPlayerWindow', ['abcd1234', true, false]),
        call('OpenPlayerWindow', ['abcd1234', false, false]),
        call('ImportLocalVideo', ['$work/in/clip.mp4']),
        call('ListVideos'),
      ]);
      const bad = results.filter((r) => r.status === 'rejected').map((r) => String(r.reason && r.reason.message));
      console.info('lumaread-stress: round ' + round + ' done; rejected: ' + JSON.stringify(bad));
    }
    console.info('lumaread-stress: finished');
  })();
})();
JS
export LUMAREAD_TEST_SCRIPT=$work/stress.js

log=$work/app.log
setsid dbus-run-session -- bash -c '"$1" >"$2" 2>&1; echo $? >"$3"' _ "$app" "$log" "$work/exit" &
session_pid=$!
check "application starts" wait_for 90 grep -q "lumaread: native ready linux/" "$log"

# The fallback file chooser of GTK (no portal here), by its window role.
find_picker() {
  local w
  for w in $(xdotool search --onlyvisible --class lumaread 2>/dev/null); do
    if xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | grep -q GtkFileChooserDialog; then
      echo "$w"
      return
    fi
  done
}

# Other dialogs (GTK's own message when a typed name does not exist).
find_other_dialog() {
  local w
  for w in $(xdotool search --onlyvisible --class lumaread 2>/dev/null); do
    if xprop -id "$w" WM_TRANSIENT_FOR 2>/dev/null | grep -q "window id" &&
      ! xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | grep -q GtkFileChooserDialog; then
      echo "$w"
      return
    fi
  done
}

# Answer pickers and close the player until the page says it is done.
max_players=0
answered=0
closed=0
until=$((SECONDS + duration + 60))
n=0
while ((SECONDS < until)) && ! grep -q "lumaread-stress: finished" "$log"; do
  n=$((n + 1))
  players=$(xdotool search --onlyvisible --name '^Test pattern$' 2>/dev/null | wc -l)
  ((players > max_players)) && max_players=$players
  other=$(find_other_dialog)
  if [[ -n $other ]]; then
    xdotool windowfocus --sync "$other" key Escape 2>/dev/null
    sleep 0.3
  fi
  dialog=$(find_picker)
  if [[ -n $dialog ]]; then
    sleep 0.8  # let it finish mapping: keys before that reach unrealized widgets
    xdotool windowfocus --sync "$dialog" 2>/dev/null
    sleep 0.3
    if ((n % 4 == 0)); then
      xdotool key Escape 2>/dev/null
    else
      xdotool key ctrl+l 2>/dev/null
      sleep 0.3
      xdotool type --delay 40 "$work/in/sub$((n % 3 + 1)).srt" 2>/dev/null
      sleep 0.3
      xdotool key Return 2>/dev/null
    fi
    answered=$((answered + 1))
    for _ in 1 2 3 4 5 6 7 8 9 10; do [[ -z $(find_picker) ]] && break; sleep 0.3; done
  fi
  if ((n % 3 == 0)) && ((players > 0)); then
    "$close_window" "Test pattern" >/dev/null && closed=$((closed + 1))
  fi
  sleep 0.4
done

rounds=$(grep -c "lumaread-stress: round" "$log")
echo "rounds $rounds, pickers answered $answered, player closes $closed, most player windows at once $max_players"
check "the page finished its rounds (no hang)" grep -q "lumaread-stress: finished" "$log"
check "several rounds completed" test "$rounds" -ge 3
check "pickers were answered" test "$answered" -ge 2
check "subtitles were imported through the picker" bash -c "ls '$folder' | grep -q 'srt' && grep -q 'Imported line' '$folder'/*.srt"
check "the player starts playing with sound, without a click" grep -q "player autoplay playing=true muted=false" "$log"
check "never more than one player window" test "$max_players" -le 1
check "the player was closed while the test ran" test "$closed" -ge 1
pid=$(pgrep -f -n -x "$app" || true)
[[ -n $pid ]] && kill -TERM "$pid"
check "quitting ends the application" wait_for 30 test -f "$work/exit"
if [[ ! -f $work/exit ]] && [[ -n $pid ]] && command -v gdb >/dev/null; then
  # A hang: where each thread waits.
  gdb -p "$pid" -batch -ex "thread apply all bt 25" 2>/dev/null | grep -E "^Thread|^#" | grep -v "in ?? ()" >"$work/hang.txt"
  grep -B1 -A25 '^Thread 1 ' "$work/hang.txt" | head -n 40
  grep -E "Shell::|Desktop::|lumaread::" "$work/hang.txt" | head -n 40
fi
check "no sanitizer report" bash -c "! grep -E 'ERROR: AddressSanitizer|runtime error:|LeakSanitizer' '$log'"
check "no WebKit allocator panic" bash -c "! grep -q 'pas panic' '$log'"
# Two criticals come from GTK's fallback file chooser being typed into, not
# from our calls (the shell uses no tree model): keys that reach it before it
# is realized (WIDGET_REALIZED_FOR_EVENT), and its location entry completing
# before its folder model exists (gtk_tree_model_get_iter_first). Any other
# critical is ours.
check "no Gtk-CRITICAL from our calls" bash -c "! grep 'Gtk-CRITICAL\|GLib-GObject-CRITICAL\|GLib-CRITICAL\|Gdk-CRITICAL\|WebKit-CRITICAL' '$log' | grep -v 'WIDGET_REALIZED_FOR_EVENT\|gtk_tree_model_get_iter_first' | grep -q ."
if ((fail > 0)); then
  grep -E "CRITICAL|ERROR|runtime error|panic|lumaread-stress" "$log" | head -n 40
  tail -n 40 "$log"
fi
echo "$pass passed, $fail failed"
((fail == 0))
