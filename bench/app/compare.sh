#!/usr/bin/env bash
# The application against a minimal WebKitGTK program (minimal_webkit.c: one
# window, one web view, a trivial page from a custom scheme, one native round
# trip), built here, under the same Xvfb and `dbus-run-session`. Runs alternate
# between the two programs. Each program keeps one home folder, warmed by an
# untimed first run (database, font and shader caches) after which the first-run
# dialog counts as answered, as a returning user's start is; FRESH_HOME=1 gives
# every run an empty home instead (a first start, with that dialog).
#
# - Cold start: from launch to the console line the page writes once the frame
#   with the native answer has been painted (the application: the library
#   screen after its initial native load; the minimal program: its page after
#   its one round trip). For the application also the start of the splash's
#   removal, the first moment the user sees the library screen.
# - Idle memory: proportional set size (/proc/PID/smaps_rollup) of the program
#   and all its descendants (the WebKit web and network processes), IDLE_SECONDS
#   after the paint.
#
# - LIBRARY_VIDEOS=N adds a third program in the alternation: the application
#   with a home of its own whose library folder holds N videos (item file,
#   placeholder media, a 1280x720 JPEG cover each), built here and picked up by
#   the untimed first run; it is reported against the application's empty home
#   (not with FRESH_HOME).
# - VOCAB_WORDS=N adds another: the application with a home of its own whose
#   database holds N saved words with review histories (vocabulary.py), written
#   after its untimed first run; reported against the empty home likewise.
#   VOCAB_BASE_APP=<program> runs another build with such a home of its own in
#   the same alternation (a before/after comparison).
#
# Usage: compare.sh <release build folder>    (RUNS, IDLE_SECONDS: defaults 5, 15; FRESH_HOME; LIBRARY_VIDEOS;
#        VOCAB_WORDS)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$(realpath "${1:-build/release}/src/app/lumaread")
runs=${RUNS:-5}
idle=${IDLE_SECONDS:-15}
work=$(mktemp -d)
minimal=$work/minimal_webkit
# shellcheck disable=SC2046
cc -O2 -o "$minimal" "$here/minimal_webkit.c" $(pkg-config --cflags --libs webkit2gtk-4.1)

Xvfb -displayfd 9 -screen 0 1400x900x24 -nolisten tcp 9>"$work/display" >/dev/null 2>&1 &
xvfb=$!
session=""
cleanup() {
  [[ -n $session ]] && kill -TERM -- "-$session" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
while [[ ! -s $work/display ]]; do sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")" LUMAREAD_WEB_CONSOLE=1

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Every descendant of a process, depth first.
descendants() {
  local c
  for c in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$c"
    descendants "$c"
  done
}

pss_kb() {  # the process and its descendants
  local total=0 p v
  for p in "$1" $(descendants "$1"); do
    v=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || true)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

# run_one NAME PROGRAM MARKER [SPLASH_MARKER]: sets result to "start_ms splash_ms pss_kb".
run_one() {
  local name=$1 program=$2 marker=$3 splash=${4:-} home log t0 t1=0 t2=0 pid deadline
  home=$work/home-$name
  [[ ${FRESH_HOME:-} == 1 ]] && home=$work/home-$name-$RANDOM
  log=$work/log-$name
  mkdir -p "$home"
  : >"$log"
  t0=$(now_ms)
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
    setsid dbus-run-session -- "$program" >"$log" 2>&1 &
  session=$!
  deadline=$((t0 + 60000))
  while ((t1 == 0)) || [[ -n $splash && $t2 == 0 ]]; do
    if (($(now_ms) > deadline)); then
      echo "$name: no \"$marker\" within 60 s; log:" >&2
      tail -n 20 "$log" >&2
      return 1
    fi
    ((t1 == 0)) && grep -q "$marker" "$log" && t1=$(now_ms)
    [[ -n $splash && $t2 == 0 ]] && grep -q "$splash" "$log" && t2=$(now_ms)
    sleep 0.005
  done
  sleep "$idle"
  # The program is the session's child that is not its bus daemon.
  pid=""
  for c in $(descendants "$session"); do
    if [[ $(realpath "/proc/$c/exe" 2>/dev/null) == "$(realpath "$program")" ]]; then pid=$c; break; fi
  done
  local pss=0
  [[ -n $pid ]] && pss=$(pss_kb "$pid")
  [[ -n $pid ]] && kill -TERM "$pid" 2>/dev/null
  wait "$session" 2>/dev/null || true
  kill -TERM -- "-$session" 2>/dev/null || true
  session=""
  result="$((t1 - t0)) $((t2 > 0 ? t2 - t0 : 0)) $pss"
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : int((a[NR / 2] + a[NR / 2 + 1]) / 2)}'; }

# A returning user has chosen a native language in the first-run dialog, which
# otherwise covers the library screen at every start. The page keeps that choice
# in the web view's local storage (SQLite, values in UTF-16).
answer_first_run() {
  python3 - "$1/.local/share/lumaread/localstorage/lumaread-app_app_0.localstorage" <<'PY'
import json, sqlite3, sys, time
db = sqlite3.connect(sys.argv[1])
profile = {"nativeLanguage": "zh-Hans", "learningLanguage": "en", "updatedAt": int(time.time() * 1000), "explicit": True}
db.execute("INSERT INTO ItemTable(key, value) VALUES(?, ?)",
           ("lumaread.desktop.userLanguageProfile.v1", json.dumps(profile).encode("utf-16-le")))
db.commit()
PY
}

# A library folder of N videos the way another machine's library leaves it.
fill_library() {  # home count
  mkdir -p "$1/Movies/视频.lumaread"
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=1:duration=1" -frames:v 1 -q:v 3 "$work/cover.jpg"
  python3 - "$1/Movies/视频.lumaread" "$2" "$work/cover.jpg" <<'PY'
import json, os, sys
lib, count, cover = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for i in range(count):
    vid = f"vid_{i:012d}"
    title = f"A video about something interesting number {i}"
    folder = os.path.join(lib, f"{title} [{vid}]")
    os.makedirs(folder, exist_ok=True)
    item = {"videoId": vid, "sourceUrl": f"https://www.youtube.com/watch?v={vid}", "title": title,
            "channel": "Some Channel", "durationSec": 600 + i, "thumbnailUrl": "", "folderPath": folder,
            "mediaPath": os.path.join(folder, "video.mp4"), "mediaSize": 5, "videoCodec": "h264",
            "audioCodec": "aac", "createdAt": 1700000000000 + i * 1000, "updatedAt": 1700000000000 + i * 1000}
    with open(os.path.join(folder, "item.json"), "w") as f:
        json.dump(item, f)
    with open(os.path.join(folder, "video.mp4"), "w") as f:
        f.write("media")
    os.link(cover, os.path.join(folder, "cover.jpg"))
PY
}
large=${LIBRARY_VIDEOS:-0}
words=${VOCAB_WORDS:-0}
base_app=${VOCAB_BASE_APP:+$(realpath "$VOCAB_BASE_APP")}
if ((large > 0)); then
  mkdir -p "$work/home-large"
  fill_library "$work/home-large" "$large"
fi

if [[ ${FRESH_HOME:-} != 1 ]]; then
  IDLE_SAVED=$idle idle=1
  run_one minimal "$minimal" "minimal: painted"
  run_one app "$app" "lumaread: painted with native answer" "lumaread: splash removed"
  answer_first_run "$work/home-app"
  if ((large > 0)); then
    run_one large "$app" "lumaread: painted with native answer" "lumaread: splash removed"
    echo "first start picking up $large folders: painted after $(echo "$result" | cut -d' ' -f1) ms" >&2
    answer_first_run "$work/home-large"
  fi
  if ((words > 0)); then
    run_one vocab "$app" "lumaread: painted with native answer" "lumaread: splash removed"
    answer_first_run "$work/home-vocab"
    python3 "$here/vocabulary.py" db "$(find "$work/home-vocab" -name lumaread.db | head -n1)" "$words"
    if [[ -n $base_app ]]; then
      run_one vocabbase "$base_app" "lumaread: painted with native answer" "lumaread: splash removed"
      answer_first_run "$work/home-vocabbase"
      python3 "$here/vocabulary.py" db "$(find "$work/home-vocabbase" -name lumaread.db | head -n1)" "$words"
    fi
  fi
  idle=$IDLE_SAVED
fi

app_start=() app_splash=() app_pss=() min_start=() min_pss=() large_start=() large_splash=() large_pss=()
vocab_start=() vocab_pss=() vbase_start=() vbase_pss=()
for i in $(seq 1 "$runs"); do
  run_one minimal "$minimal" "minimal: painted"
  read -r s v p <<<"$result"
  min_start+=("$s") min_pss+=("$p")
  run_one app "$app" "lumaread: painted with native answer" "lumaread: splash removed"
  read -r s v p <<<"$result"
  app_start+=("$s") app_splash+=("$v") app_pss+=("$p")
  echo "run $i: minimal ${min_start[-1]} ms ${min_pss[-1]} kB; application ${app_start[-1]} ms (splash gone ${app_splash[-1]} ms) ${app_pss[-1]} kB" >&2
  if ((large > 0)); then
    run_one large "$app" "lumaread: painted with native answer" "lumaread: splash removed"
    read -r s v p <<<"$result"
    large_start+=("$s") large_splash+=("$v") large_pss+=("$p")
    echo "run $i: application with $large videos ${large_start[-1]} ms (splash gone ${large_splash[-1]} ms) ${large_pss[-1]} kB" >&2
  fi
  if ((words > 0)); then
    run_one vocab "$app" "lumaread: painted with native answer" "lumaread: splash removed"
    read -r s v p <<<"$result"
    vocab_start+=("$s") vocab_pss+=("$p")
    echo "run $i: application with $words words ${vocab_start[-1]} ms ${vocab_pss[-1]} kB" >&2
    if [[ -n $base_app ]]; then
      run_one vocabbase "$base_app" "lumaread: painted with native answer" "lumaread: splash removed"
      read -r s v p <<<"$result"
      vbase_start+=("$s") vbase_pss+=("$p")
      echo "run $i: $base_app with $words words ${vbase_start[-1]} ms ${vbase_pss[-1]} kB" >&2
    fi
  fi
done

ms_app=$(median "${app_start[@]}") ms_splash=$(median "${app_splash[@]}") ms_min=$(median "${min_start[@]}")
kb_app=$(median "${app_pss[@]}") kb_min=$(median "${min_pss[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }
echo "cold start to the painted page with the native answer (median of $runs, ms):" \
  "application $ms_app [${app_start[*]}], minimal $ms_min [${min_start[*]}], ratio $(ratio "$ms_app" "$ms_min")"
echo "cold start to the splash's removal (the library screen visible; median, ms):" \
  "application $ms_splash [${app_splash[*]}], ratio to the minimal paint $(ratio "$ms_splash" "$ms_min")"
echo "idle memory ${idle} s after the paint, PSS of the program and its descendants (median, MiB):" \
  "application $((kb_app / 1024)) [${app_pss[*]} kB], minimal $((kb_min / 1024)) [${min_pss[*]} kB]," \
  "ratio $(ratio "$kb_app" "$kb_min")"
if ((large > 0)); then
  ms_large=$(median "${large_start[@]}") ms_large_splash=$(median "${large_splash[@]}") kb_large=$(median "${large_pss[@]}")
  echo "library of $large videos against the empty home (median of $runs):" \
    "painted $ms_large ms [${large_start[*]}], ratio $(ratio "$ms_large" "$ms_app");" \
    "splash gone $ms_large_splash ms, ratio $(ratio "$ms_large_splash" "$ms_splash");" \
    "idle PSS $((kb_large / 1024)) MiB, $(((kb_large - kb_app) / 1024)) MiB more"
fi
if ((words > 0)); then
  ms_vocab=$(median "${vocab_start[@]}") kb_vocab=$(median "${vocab_pss[@]}")
  echo "vocabulary of $words words against the empty home (median of $runs):" \
    "painted $ms_vocab ms [${vocab_start[*]}], ratio $(ratio "$ms_vocab" "$ms_app");" \
    "idle PSS $((kb_vocab / 1024)) MiB [${vocab_pss[*]} kB], $(((kb_vocab - kb_app) / 1024)) MiB more"
  if [[ -n $base_app ]]; then
    ms_vbase=$(median "${vbase_start[@]}") kb_vbase=$(median "${vbase_pss[@]}")
    echo "the same vocabulary with $base_app (median of $runs):" \
      "painted $ms_vbase ms [${vbase_start[*]}]; idle PSS $((kb_vbase / 1024)) MiB [${vbase_pss[*]} kB]," \
      "$(((kb_vbase - kb_app) / 1024)) MiB more than the empty home"
  fi
fi
