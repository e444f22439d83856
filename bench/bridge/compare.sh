#!/usr/bin/env bash
# Media throughput of the bridge against nginx serving the same 200 MB file
# (1 MiB range requests over 4 connections), connect times of a connection
# burst against both, then the event fan-out figures. The media figure is
# taken in alternating rounds (nginx, bridge, bridge, nginx, ...) and each
# side's median is compared, since the machine may be shared.
# Usage: bench/bridge/compare.sh <release build folder>
#   BENCH_SECONDS  seconds per media run (10)   MEDIA_ROUNDS  runs per side (3)
#   CORES=N        run everything on the first N cores (taskset), to see a small machine
set -euo pipefail
build=${1:-build/release}
bench="$build/bench/bridge/bench_bridge"
[[ -x $bench ]] || { echo "missing $bench" >&2; exit 1; }
seconds=${BENCH_SECONDS:-10}
media_rounds=${MEDIA_ROUNDS:-3}
if [[ -n ${CORES:-} && -z ${BRIDGE_BENCH_PINNED:-} ]]; then
  BRIDGE_BENCH_PINNED=1 exec taskset -c "0-$((CORES - 1))" "$0" "$@"
fi

work=$(mktemp -d)
nginx_pid=""
bridge_pid=""
cleanup() {
  [[ -n $bridge_pid ]] && kill "$bridge_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/nginx/logs" "$work/bridge"
size=$((200 * 1024 * 1024))
head -c "$size" /dev/urandom >"$work/www/video.mp4"
# nginx's workers drop to an unprivileged user when started as root.
chmod 755 "$work" "$work/www"
chmod 644 "$work/www/video.mp4"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!

# The bridge runs until its standard input closes.
exec 3> >("$bench" serve "$work/bridge" "$work/www/video.mp4" >"$work/bridge.url")
bridge_pid=$!
for _ in $(seq 100); do [[ -s $work/bridge.url ]] && break; sleep 0.1; done
sleep 0.5
bridge_url=$(head -n1 "$work/bridge.url")

echo "media, 1 MiB ranges, 4 connections, ${seconds}s each, $media_rounds rounds per side in alternating order${CORES:+, on $CORES cores}:"
nginx_runs=()
bridge_runs=()
media_run() {  # name url -> appends the MiB/s figure
  local out
  out=$("$bench" media "$2" "$size" "$seconds" 4 || true)
  printf '  %-7s %s\n' "$1:" "$out"
  if [[ $1 == nginx ]]; then nginx_runs+=("${out%% *}"); else bridge_runs+=("${out%% *}"); fi
}
for ((r = 0; r < media_rounds; r++)); do
  if ((r % 2 == 0)); then
    media_run nginx "http://127.0.0.1:$port/video.mp4"
    media_run bridge "$bridge_url"
  else
    media_run bridge "$bridge_url"
    media_run nginx "http://127.0.0.1:$port/video.mp4"
  fi
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
nginx_med=$(median "${nginx_runs[@]}")
bridge_med=$(median "${bridge_runs[@]}")
awk -v n="$nginx_med" -v b="$bridge_med" 'BEGIN {printf "  median: nginx %.1f MiB/s, bridge %.1f MiB/s, bridge/nginx %.2fx\n", n, b, (n > 0 ? b / n : 0)}'
bridge_port=${bridge_url#http://127.0.0.1:}
bridge_port=${bridge_port%%/*}
rounds=${BURST_ROUNDS:-7}
echo "burst, 100 connections opened back to back while 50 stay open, $rounds rounds in turn:"
"$bench" burst "$rounds" "nginx=$port" "bridge=$bridge_port" || true
exec 3>&-
echo "events:"
"$bench" events 200
