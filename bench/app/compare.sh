#!/usr/bin/env bash
# Cold start of the application under Xvfb until the page has rendered and the
# native side answered (median of 5), and resident memory after 30 s idle with
# the main window open (the application and its WebKit processes).
# Usage: compare.sh <release build folder>
set -euo pipefail
app=$(realpath "${1:-build/release}/src/app/lumaread")
runs=${RUNS:-5}
idle=${IDLE_SECONDS:-30}
work=$(mktemp -d)
Xvfb -displayfd 9 -screen 0 1400x900x24 -nolisten tcp 9>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
while [[ ! -s $work/display ]]; do sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")" LUMAREAD_WEB_CONSOLE=1

start_app() {  # start_app HOME LOG -> prints the session pid
  HOME=$1 XDG_CONFIG_HOME=$1/.config setsid dbus-run-session -- "$app" >"$2" 2>&1 &
  echo $!
}

times=()
for i in $(seq 1 "$runs"); do
  home=$work/home-$i
  mkdir -p "$home"
  t0=$(date +%s%N)
  pid=$(start_app "$home" "$work/log-$i")
  until grep -q "lumaread: native ready" "$work/log-$i" 2>/dev/null; do sleep 0.01; done
  t1=$(date +%s%N)
  times+=($(((t1 - t0) / 1000000)))
  pkill -TERM -f -x "$app" || true
  wait "$pid" 2>/dev/null || true
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "cold start to rendered page with native answer (ms): ${times[*]}; median ${sorted[$((runs / 2))]}"

home=$work/home-idle
mkdir -p "$home"
pid=$(start_app "$home" "$work/log-idle")
until grep -q "lumaread: native ready" "$work/log-idle" 2>/dev/null; do sleep 0.05; done
sleep "$idle"
main=$(pgrep -f -x "$app" | head -n1)
rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
app_kb=$(rss "$main")
web_kb=0
for p in $(pgrep -f 'WebKitWebProcess|WebKitNetworkProcess|WebKitGPUProcess'); do
  # Only the children of this application.
  if [[ $(ps -o ppid= -p "$p" | tr -d ' ') == "$main" ]]; then web_kb=$((web_kb + $(rss "$p"))); fi
done
echo "resident memory after ${idle}s idle: application $((app_kb / 1024)) MiB, WebKit processes $((web_kb / 1024)) MiB"
pkill -TERM -f -x "$app" || true
wait "$pid" 2>/dev/null || true
